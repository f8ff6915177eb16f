# launch: modules
