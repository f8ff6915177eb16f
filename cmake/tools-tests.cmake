# tools: tests
