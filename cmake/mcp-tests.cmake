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
