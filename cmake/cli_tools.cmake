# cli_tools: the agent CLIs' status, versions, sign-in and installs, and their contract with
# the application (cmake/agents.cmake has the registry and the probe).
velkor_module(velkor_commands_cli_tools
  SOURCES src/commands/cli_tools.cpp src/commands/cli_auth.cpp src/commands/cli_tools_probe.cpp
          src/commands/cli_tools_version.cpp src/commands/cli_tools_status.cpp src/commands/cli_tools_latest.cpp
          src/commands/cli_tools_install.cpp src/commands/cli_tools_contract.cpp
          src/commands/cli_tools_registry.cpp
  DEPS velkor_agents velkor_bridge velkor_tool_contract_probe velkor_db velkor_tool_registry velkor_platform_process velkor_platform_paths velkor_bin_resolver velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_cli_tools)

# The status check against its batch script alone.
if(VELKOR_BENCH)
  add_executable(velkor_cli_tools_bench ${CMAKE_SOURCE_DIR}/bench/cli_tools_bench.cpp)
  target_link_libraries(velkor_cli_tools_bench PRIVATE velkor_commands_cli_tools velkor_platform_process)
  target_compile_options(velkor_cli_tools_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_cli_tools_bench PRIVATE
    VELKOR_FAKE_CLI="${CMAKE_SOURCE_DIR}/tests/fixtures/cli_tools/fake-cli")
  set_target_properties(velkor_cli_tools_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
