# menu: tests
