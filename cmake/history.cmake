# history: modules
# The agents' past sessions read back into one set of records, and the rendering of tool calls
# that live runs share.
velkor_module(velkor_cli_sessions
  SOURCES src/cli_sessions/records.cpp src/cli_sessions/paging.cpp src/cli_sessions/unwrap.cpp
          src/cli_sessions/json_view.cpp src/cli_sessions/tool_render.cpp src/cli_sessions/mcp_calls.cpp
          src/cli_sessions/session_id.cpp src/cli_sessions/claude_files.cpp src/cli_sessions/codex_files.cpp
          src/cli_sessions/opencode_rows.cpp src/cli_sessions/cline.cpp src/cli_sessions/agy_index.cpp
          src/cli_sessions/app_setting.cpp src/cli_sessions/step_events.cpp src/cli_sessions/live_stream.cpp
          src/cli_sessions/headless_args.cpp src/cli_sessions/failure_text.cpp
          src/cli_sessions/tool_policy.cpp src/cli_sessions/opencode_gen.cpp src/cli_sessions/parse_opencode.cpp
          src/cli_sessions/parse_events.cpp src/cli_sessions/parse_dispatch.cpp src/cli_sessions/turn_sessions.cpp
          src/cli_sessions/helpers.cpp src/cli_sessions/ssh_fresh.cpp
          src/cli_sessions/claude_list.cpp src/cli_sessions/cline_transcript.cpp
          src/cli_sessions/opencode_children.cpp src/cli_sessions/models.cpp src/cli_sessions/quota.cpp
          src/cli_sessions/cli_runs.cpp src/cli_sessions/agy_native.cpp src/cli_sessions/line_reader.cpp
          src/cli_sessions/agy_turn.cpp src/cli_sessions/local_turn.cpp
          src/cli_sessions/finished_turn.cpp src/cli_sessions/paste.cpp
          src/cli_sessions/launcher.cpp src/cli_sessions/compaction.cpp src/cli_sessions/opencode_poll.cpp
          src/cli_sessions/ssh_exec.cpp src/cli_sessions/remote_turn.cpp src/cli_sessions/ssh_turn_session.cpp
          src/cli_sessions/timestamps.cpp src/cli_sessions/opencode_list.cpp src/cli_sessions/opencode_read.cpp
          src/cli_sessions/copilot.cpp src/cli_sessions/agy_list.cpp src/cli_sessions/opencode_models.cpp
          src/cli_sessions/ssh_scripts.cpp src/cli_sessions/ssh_list.cpp src/cli_sessions/ssh_read.cpp src/cli_sessions/ssh_models.cpp
  DEPS velkor_agents velkor_db velkor_sftp velkor_tool_registry velkor_bin_resolver velkor_platform_process velkor_platform_paths velkor_platform_files velkor_bridge velkor_text PkgConfig::ICU nlohmann_json::nlohmann_json fmt::fmt)

# The chat view's commands on agent sessions and runs.
set(VELKOR_CLINE_BASE "https://api.cline.bot" CACHE STRING "The Cline service the model list asks")
velkor_module(velkor_commands_cli_sessions
  SOURCES src/commands/cli_sessions.cpp src/commands/cli_sessions_agents.cpp src/commands/cli_sessions_runs.cpp
  DEPS velkor_cli_sessions velkor_agents velkor_http velkor_platform_process
       velkor_platform_clipboard velkor_platform_png velkor_platform_single_instance
       velkor_bin_resolver velkor_bridge velkor_text nlohmann_json::nlohmann_json fmt::fmt)
target_compile_definitions(velkor_commands_cli_sessions PRIVATE VELKOR_CLINE_BASE="${VELKOR_CLINE_BASE}")
target_link_libraries(velkor_core PUBLIC velkor_commands_cli_sessions)

# A Claude transcript's parse and page against jq on the same text; a folder's Codex sessions
# listed against find, sort and head over the same rollouts; a transcript page through the
# dispatcher against tail | jq.
if(VELKOR_BENCH)
  add_executable(velkor_history_bench ${CMAKE_SOURCE_DIR}/bench/history_bench.cpp)
  target_link_libraries(velkor_history_bench PRIVATE velkor_cli_sessions velkor_platform_process)
  target_compile_options(velkor_history_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_history_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_executable(velkor_codex_list_bench ${CMAKE_SOURCE_DIR}/bench/codex_list_bench.cpp)
  target_link_libraries(velkor_codex_list_bench PRIVATE velkor_cli_sessions velkor_platform_process fmt::fmt)
  target_compile_options(velkor_codex_list_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_codex_list_bench PRIVATE VELKOR_CODEX_BENCH_DIR="${CMAKE_BINARY_DIR}/bench/codex-homes")
  set_target_properties(velkor_codex_list_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # An agent's output lines through their parser against a bare JSON parse of the same lines.
  add_executable(velkor_cli_parse_bench ${CMAKE_SOURCE_DIR}/bench/cli_parse_bench.cpp)
  target_link_libraries(velkor_cli_parse_bench PRIVATE velkor_cli_sessions)
  target_compile_options(velkor_cli_parse_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_cli_parse_bench PRIVATE
    VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams")
  set_target_properties(velkor_cli_parse_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # cli_read_session on 100 MB and 1 GB transcripts through the dispatcher, against tail | jq.
  add_executable(velkor_history_read_bench ${CMAKE_SOURCE_DIR}/bench/history_read_bench.cpp)
  target_link_libraries(velkor_history_read_bench PRIVATE velkor_commands_cli_sessions)
  target_compile_options(velkor_history_read_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_history_read_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # OpenCode's listing over 5,000 sessions and a page of a session of 100,000 parts, against the
  # sqlite3 shell running the same statements.
  add_executable(velkor_opencode_history_bench ${CMAKE_SOURCE_DIR}/bench/opencode_history_bench.cpp)
  target_link_libraries(velkor_opencode_history_bench PRIVATE velkor_commands_cli_sessions velkor_cli_sessions velkor_db)
  target_compile_options(velkor_opencode_history_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_opencode_history_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # A whole local turn of 200,000 text deltas against cat into a pipe and against the parser alone.
  add_executable(velkor_live_turn_bench ${CMAKE_SOURCE_DIR}/bench/live_turn_bench.cpp)
  target_link_libraries(velkor_live_turn_bench PRIVATE velkor_cli_sessions velkor_platform_process velkor_test_support)
  target_compile_options(velkor_live_turn_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_live_turn_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # One OpenCode live-poll round on a large store against sqlite3 running its statements, and
  # cli_finished_turn over many rollouts and projects against find of the two names.
  add_executable(velkor_agent_runs_bench ${CMAKE_SOURCE_DIR}/bench/agent_runs_bench.cpp)
  target_link_libraries(velkor_agent_runs_bench PRIVATE velkor_commands_cli_sessions velkor_platform_process
                        velkor_test_support fmt::fmt)
  target_compile_options(velkor_agent_runs_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_agent_runs_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # A turn on an SSH host of 50 MB of Claude lines against ssh -T into /dev/null plus the parsers,
  # and its stop against the same script by ssh.
  add_executable(velkor_remote_turn_bench ${CMAKE_SOURCE_DIR}/bench/remote_turn_bench.cpp)
  target_link_libraries(velkor_remote_turn_bench PRIVATE velkor_cli_sessions velkor_sshd_fixture velkor_test_support)
  target_compile_options(velkor_remote_turn_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_remote_turn_bench PRIVATE
    VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
    VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams")
  set_target_properties(velkor_remote_turn_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # Session lists and transcript pages of an SSH host against OpenSSH on a warm ControlMaster.
  add_executable(velkor_history_ssh_bench ${CMAKE_SOURCE_DIR}/bench/history_ssh_bench.cpp)
  target_link_libraries(velkor_history_ssh_bench PRIVATE velkor_cli_sessions velkor_sshd_fixture velkor_test_support)
  target_compile_options(velkor_history_ssh_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_history_ssh_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
