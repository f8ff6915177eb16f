# history: modules
# The agents' past sessions read back into one set of records, and the rendering of tool calls
# that live runs share.
velkor_module(velkor_cli_sessions
  SOURCES src/cli_sessions/records.cpp src/cli_sessions/paging.cpp src/cli_sessions/unwrap.cpp
          src/cli_sessions/json_view.cpp src/cli_sessions/tool_render.cpp src/cli_sessions/mcp_calls.cpp
          src/cli_sessions/session_id.cpp src/cli_sessions/claude_files.cpp src/cli_sessions/codex_files.cpp
          src/cli_sessions/opencode_rows.cpp src/cli_sessions/cline.cpp src/cli_sessions/agy_index.cpp
  DEPS velkor_tool_registry velkor_bin_resolver velkor_platform_paths velkor_platform_files velkor_bridge velkor_text PkgConfig::ICU nlohmann_json::nlohmann_json fmt::fmt)
