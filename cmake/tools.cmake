# tools: modules
