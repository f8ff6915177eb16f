# cli_tools: tests, against one fake CLI in a fake home
set(VELKOR_FAKE_CLI_DEF VELKOR_FAKE_CLI="${CMAKE_SOURCE_DIR}/tests/fixtures/cli_tools/fake-cli")
velkor_test(commands_cli_tools_test
  SOURCES commands/cli_tools_probe_test.cpp commands/cli_tools_status_test.cpp commands/cli_tools_install_test.cpp
  DEPS velkor_commands_cli_tools
  DEFS ${VELKOR_FAKE_CLI_DEF}
       VELKOR_INSTALL_GOLDEN="${CMAKE_SOURCE_DIR}/tests/fixtures/cli_tools/install_commands.golden")

# The status check as a page of the interface sees it, through the test host.
velkor_test(commands_cli_tools_testhost_test
  SOURCES commands/cli_tools_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_cli_tools velkor_platform_process SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS ${VELKOR_FAKE_CLI_DEF} VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_cli_tools_testhost_test velkor-testhost)

# The registry commands through the dispatcher, on a real settings database.
velkor_test(commands_cli_tools_registry_test SOURCES commands/cli_tools_registry_test.cpp
  DEPS velkor_commands_cli_tools velkor_db SQLite::SQLite3)
