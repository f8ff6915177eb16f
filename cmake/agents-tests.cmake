# agents: tests
velkor_test(tool_registry_test
  SOURCES tool_registry/registry_test.cpp tool_registry/overrides_test.cpp tool_registry/contract_test.cpp
  DEPS velkor_tool_registry)

# Stored overrides through the start-up, from an older version's setting: a process of its own,
# as the registry is built once.
velkor_test(lib_stored_tool_overrides_test SOURCES lib/stored_tool_overrides_test.cpp DEPS velkor_core
  DEFS VELKOR_OLD_REGISTRY_ROW="${CMAKE_SOURCE_DIR}/tests/fixtures/tool_registry/agentToolRegistry-v1.json")

velkor_test(tool_contract_probe_test
  SOURCES tool_contract_probe/probe_test.cpp tool_contract_probe/commands_test.cpp
  DEPS velkor_tool_contract_probe velkor_commands_cli_tools
  DEFS VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/bin/fake-agent")

# The agent catalogue's rows, their names, and their agreement with the tool registry's rows.
velkor_test(agents_test SOURCES agents/catalog_test.cpp DEPS velkor_agents velkor_tool_registry)
