# mcp: the registration with OpenCode and the client installer (a stand-in installer under a
# temporary resource folder); the marketplace against a catalogue served on 127.0.0.1 and
# stand-in agent CLIs.
find_program(VELKOR_NODE_BIN node REQUIRED)
velkor_test(commands_mcp_test
  SOURCES commands/mcp_test.cpp
  DEPS velkor_commands_mcp fmt::fmt
  DEFS VELKOR_FAKE_SETUP="${CMAKE_SOURCE_DIR}/tests/fixtures/mcp/setup.mjs" VELKOR_NODE_BIN="${VELKOR_NODE_BIN}")

velkor_test(commands_marketplace_test
  SOURCES commands/marketplace_test.cpp
  DEPS velkor_commands_marketplace velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_FAKE_MP_CLI="${CMAKE_SOURCE_DIR}/tests/fixtures/marketplace/fake-cli"
       VELKOR_MP_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/marketplace_server.py")

# tarnix-mcp over its standard input and output, with the real core behind it: the settings
# database and loopback bridge of an application started in the test, sshd and the fake panel.
velkor_test(tarnix_mcp_test
  SOURCES commands/tarnix_mcp_test.cpp cp_ipc/bridge_support.cpp
  DEPS velkor_core velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_FAKE_PANEL="${CMAKE_SOURCE_DIR}/tests/support/fake_panel.py" VELKOR_NODE_BIN="${VELKOR_NODE_BIN}"
       VELKOR_TARNIX_MCP="${CMAKE_SOURCE_DIR}/resources/mcp/tarnix-mcp/index.mjs")
set_tests_properties(tarnix_mcp_test PROPERTIES
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/tarnix-mcp-home"
  ENVIRONMENT_MODIFICATION
    "DBUS_SESSION_BUS_ADDRESS=unset:;http_proxy=unset:;https_proxy=unset:;HTTP_PROXY=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;ALL_PROXY=unset:")

# The real installer with the real CLIs that scripts/setup-deps.sh pins under <build>/agents.
velkor_test(mcp_clients_real_test
  SOURCES commands/mcp_clients_real_test.cpp
  DEPS velkor_commands_mcp velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_AGENTS_DIR="${CMAKE_BINARY_DIR}/agents" VELKOR_RESOURCES="${CMAKE_BINARY_DIR}/resources"
       VELKOR_NODE_BIN="${VELKOR_NODE_BIN}")

# The marketplace's listing and actions with the real Claude Code and Gemini CLI, offline.
velkor_test(marketplace_real_test
  SOURCES commands/marketplace_real_test.cpp
  DEPS velkor_commands_marketplace velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_AGENTS_DIR="${CMAKE_BINARY_DIR}/agents" VELKOR_NODE_BIN="${VELKOR_NODE_BIN}")

# The scripts themselves (node:test): the client installer in temporary homes, pandrel-mcp
# against a stand-in panel, the servers' shared reading of requests (line bound, unread answers).
add_test(NAME mcp_node_test COMMAND ${VELKOR_NODE_BIN} --test ${CMAKE_SOURCE_DIR}/tests/mcp/setup.test.mjs
                                    ${CMAKE_SOURCE_DIR}/tests/mcp/pandrel_mcp.test.mjs
                                    ${CMAKE_SOURCE_DIR}/tests/mcp/server.test.mjs)
set_tests_properties(mcp_node_test PROPERTIES TIMEOUT 300)

# The start-up's registration and the commands through velkor-testhost.
velkor_test(mcp_testhost_test
  SOURCES commands/mcp_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(mcp_testhost_test velkor-testhost)
