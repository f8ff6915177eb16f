# mcp: the application's own MCP server among the resources, its registration with OpenCode and
# the client installer; the marketplace of the agents' add-ons.
velkor_module(velkor_commands_mcp
  SOURCES src/commands/mcp.cpp
  DEPS velkor_bridge velkor_platform_process velkor_platform_files velkor_platform_paths velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)

find_package(simdjson REQUIRED)
velkor_module(velkor_commands_marketplace
  SOURCES src/commands/marketplace.cpp
  DEPS velkor_bridge velkor_agents velkor_http velkor_bin_resolver
       velkor_platform_process velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt
       simdjson::simdjson
  DEFS VELKOR_CLINE_BASE="${VELKOR_CLINE_BASE}")

target_link_libraries(velkor_core PUBLIC velkor_commands_mcp velkor_commands_marketplace)

# The resources beside the executables (`platform::resource_dir()`): the source folder itself,
# linked, so its node_modules (installed by scripts/setup-deps.sh) come along without a copy.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/resources)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/resources/mcp)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/resources/mcp ${CMAKE_BINARY_DIR}/resources/mcp SYMBOLIC)
endif()

# tarnix-mcp's cold start against a bare node, and the Cline catalogue listing against curl.
if(VELKOR_BENCH)
  add_executable(velkor_mcp_bench ${CMAKE_SOURCE_DIR}/bench/mcp_bench.cpp)
  target_link_libraries(velkor_mcp_bench PRIVATE velkor_commands_marketplace velkor_platform_process fmt::fmt
                        nlohmann_json::nlohmann_json)
  target_compile_options(velkor_mcp_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_mcp_bench PRIVATE
    VELKOR_TARNIX_MCP="${CMAKE_SOURCE_DIR}/resources/mcp/tarnix-mcp/index.mjs"
    VELKOR_MP_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/marketplace_server.py")
  set_target_properties(velkor_mcp_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
