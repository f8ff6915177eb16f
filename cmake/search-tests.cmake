# search: tests
velkor_test(commands_search_test SOURCES commands/search_test.cpp DEPS velkor_commands_search)
velkor_test(commands_search_remote_test SOURCES commands/search_remote_test.cpp DEPS velkor_core velkor_sshd_fixture)
