# launch: tests
