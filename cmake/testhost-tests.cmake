# testhost: tests
