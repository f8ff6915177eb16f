# tools: tests
velkor_test(bin_resolver_test SOURCES bin_resolver/bin_resolver_test.cpp DEPS velkor_bin_resolver)
velkor_test(commands_engine_bin_test SOURCES commands/engine_bin_test.cpp DEPS velkor_commands_engine_bin)
velkor_test(commands_http_client_test SOURCES commands/http_client_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_http_client velkor_platform_process SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_HTTP_TEST_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/http_client_server.py"
       VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_http_client_test velkor-testhost)
