# history: tests
velkor_test(cli_sessions_test
  SOURCES cli_sessions/records_test.cpp cli_sessions/paging_test.cpp cli_sessions/tool_render_test.cpp
          cli_sessions/agent_files_test.cpp cli_sessions/opencode_rows_test.cpp
          cli_sessions/cline_agy_test.cpp
  DEPS velkor_cli_sessions velkor_db)
