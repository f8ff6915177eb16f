# testhost: modules and programs
