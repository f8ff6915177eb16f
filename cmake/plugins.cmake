# plugins: modules and programs
