# secrets: tests
