# history: tests
velkor_test(cli_sessions_test
  SOURCES cli_sessions/records_test.cpp cli_sessions/paging_test.cpp cli_sessions/tool_render_test.cpp
          cli_sessions/agent_files_test.cpp cli_sessions/opencode_rows_test.cpp
          cli_sessions/cline_agy_test.cpp
  DEPS velkor_cli_sessions velkor_db)

# Agent runs: the step records, argument lists, tool policy and output parsers, with the agents'
# recorded streams.
velkor_test(cli_runs_test
  SOURCES cli_runs/parsers_test.cpp cli_runs/headless_args_test.cpp cli_runs/step_records_test.cpp
          cli_runs/agent_streams_test.cpp
  DEPS velkor_cli_sessions velkor_db velkor_commands_engine_bin
  DEFS VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams")

velkor_test(commands_cli_sessions_test SOURCES commands/cli_sessions_test.cpp DEPS velkor_commands_cli_sessions)
