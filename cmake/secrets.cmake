# secrets: modules
