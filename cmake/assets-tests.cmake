# assets: tests
