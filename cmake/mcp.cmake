# mcp: the application's own MCP server among the resources, its registration with OpenCode and
# the client installer; the marketplace of the agents' add-ons.
velkor_module(velkor_commands_mcp
  SOURCES src/commands/mcp.cpp
  DEPS velkor_bridge velkor_platform_process velkor_platform_files velkor_platform_paths velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)

velkor_module(velkor_commands_marketplace
  SOURCES src/commands/marketplace.cpp
  DEPS velkor_bridge velkor_commands_engine_bin velkor_commands_http_client velkor_bin_resolver
       velkor_platform_process velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt
  DEFS VELKOR_CLINE_BASE="${VELKOR_CLINE_BASE}")

target_link_libraries(velkor_core PUBLIC velkor_commands_mcp velkor_commands_marketplace)

# The resources beside the executables (`platform::resource_dir()`): the source folder itself,
# linked, so its node_modules (installed by scripts/setup-deps.sh) come along without a copy.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/resources)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/resources/mcp)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/resources/mcp ${CMAKE_BINARY_DIR}/resources/mcp SYMBOLIC)
endif()
