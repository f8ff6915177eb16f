# plugins: tests
