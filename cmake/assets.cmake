# assets: modules and programs
