# search: tests
velkor_test(commands_search_test SOURCES commands/search_test.cpp DEPS velkor_commands_search)
