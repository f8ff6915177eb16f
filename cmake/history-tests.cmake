# history: tests
velkor_test(cli_sessions_test
  SOURCES cli_sessions/records_test.cpp cli_sessions/paging_test.cpp cli_sessions/tool_render_test.cpp
          cli_sessions/agent_files_test.cpp cli_sessions/opencode_rows_test.cpp
          cli_sessions/cline_agy_test.cpp cli_sessions/history_helpers_test.cpp
  DEPS velkor_cli_sessions velkor_db velkor_platform_process)
# The OpenCode, Copilot and Antigravity stores and OpenCode's model catalogue, against stores made
# per test, lsof beside a stand-in OpenCode server, and the fake CLI as opencode.
velkor_test(cli_sessions_stores_test
  SOURCES cli_sessions/opencode_list_test.cpp cli_sessions/opencode_read_test.cpp cli_sessions/copilot_test.cpp
          cli_sessions/agy_list_test.cpp cli_sessions/opencode_models_test.cpp cli_sessions/real_stores_test.cpp
  DEPS velkor_cli_sessions velkor_db velkor_platform_process velkor_sshd_fixture
  DEFS VELKOR_OPENCODE_FAKESRV="${CMAKE_SOURCE_DIR}/tests/fixtures/bin/opencode-fakesrv")
# One command on a fresh SSH connection, against the fixture's sshd.
velkor_test(cli_sessions_ssh_fresh_test SOURCES cli_sessions/ssh_fresh_test.cpp
  DEPS velkor_cli_sessions velkor_sshd_fixture)
# The history commands through the dispatcher, with fake agent CLIs and a local TLS server.
velkor_test(commands_cli_sessions_test SOURCES commands/cli_sessions_test.cpp
  DEPS velkor_commands_cli_sessions velkor_platform_process
  DEFS VELKOR_HTTP_TEST_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/http_client_server.py"
       VELKOR_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/agent_home")
velkor_test(commands_cli_sessions_testhost_test
  SOURCES commands/cli_sessions_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>" VELKOR_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/agent_home")
add_dependencies(commands_cli_sessions_testhost_test velkor-testhost)

# Agent runs: the step records, argument lists, tool policy and output parsers, with the agents'
# recorded streams.
velkor_test(cli_runs_test
  SOURCES cli_runs/parsers_test.cpp cli_runs/headless_args_test.cpp cli_runs/step_records_test.cpp
          cli_runs/agent_streams_test.cpp cli_runs/live_stream_test.cpp
  DEPS velkor_cli_sessions velkor_db velkor_agents
  DEFS VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams"
       VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode")

# The stand-in agent of the turn tests.
velkor_test(cli_runs_fake_agent_test SOURCES cli_runs/fake_agent_test.cpp
  DEPS velkor_platform_process
  DEFS VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent")

# Headless turns through the dispatcher: the stand-in agent under each program name, its events,
# failures, Antigravity's additions, OpenCode's rerun, and the stop.
velkor_test(commands_cli_runs_test SOURCES commands/cli_runs_test.cpp support/heap_peak.cpp
  DEPS velkor_commands_cli_sessions velkor_platform_process
  DEFS VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
       VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams")

# A turn of the real Claude Code (installed by the set-up, pinned) through velkor-testhost, in a
# network namespace of its own against a scripted Messages API.
velkor_test(claude_code_turn_test
  SOURCES cli_runs/claude_code_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process velkor_sshd_fixture SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_CLAUDE_CODE="${CMAKE_BINARY_DIR}/agents/claude-code/bin/claude"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
add_dependencies(claude_code_turn_test velkor-testhost)

# Turns of the real Cline (installed by the set-up, pinned) through velkor-testhost, in a network
# namespace of its own against the scripted provider's OpenAI-compatible door, and what the history
# commands read back of them.
velkor_test(cline_turn_test
  SOURCES cli_runs/cline_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process velkor_sshd_fixture SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_CLINE="${CMAKE_BINARY_DIR}/agents/cline/bin/cline"
       VELKOR_CLINE_SCRIPT="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams/recorder/cline-turn.json"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
add_dependencies(cline_turn_test velkor-testhost)

# Turns of the real OpenCode and Copilot CLI (installed by the set-up, pinned) through
# velkor-testhost, in a network namespace of their own against the scripted chat completions.
velkor_test(opencode_copilot_turn_test
  SOURCES cli_runs/opencode_copilot_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process velkor_sshd_fixture SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode"
       VELKOR_COPILOT="${CMAKE_BINARY_DIR}/agents/copilot/bin/copilot"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
add_dependencies(opencode_copilot_turn_test velkor-testhost)

# Headless turns as a page of the test host runs them: each agent's recorded stream replayed by
# the stand-in, the events and answer against goldens, the argument lists, and a stop from a
# second page.
velkor_test(commands_cli_turns_testhost_test
  SOURCES commands/cli_turns_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process velkor_platform_png SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
       VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams"
       VELKOR_AGENT_SCENARIOS="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/scenarios"
       VELKOR_TURN_GOLDENS="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/turns")
add_dependencies(commands_cli_turns_testhost_test velkor-testhost)

# The commands around a turn through the dispatcher: the OpenCode live poll during a turn of the
# stand-in, compaction against the stand-in's OpenCode server, finished turns on real files and
# stores, pasted pictures and the launcher.
velkor_test(commands_cli_agent_runs_test SOURCES commands/cli_agent_runs_test.cpp
  DEPS velkor_commands_cli_sessions velkor_platform_process velkor_platform_png velkor_platform_clipboard
  DEFS VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent")

# A picture the real xclip offers, saved by the paste command, under an Xvfb of its own.
velkor_gtk_test(commands_paste_xclip_test SOURCES commands/paste_xclip_test.cpp
  DEPS velkor_commands_cli_sessions velkor_platform_png velkor_platform_process)
# Commands and headless turns on SSH hosts, and their stop, against the fixture's sshd.
velkor_test(cli_sessions_ssh_exec_test SOURCES cli_sessions/ssh_exec_test.cpp
  DEPS velkor_cli_sessions velkor_sshd_fixture)
velkor_test(commands_cli_ssh_turns_test SOURCES commands/cli_ssh_turns_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture velkor_platform_process Boost::headers
  DEFS VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
       VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_AGENT_STREAMS="${CMAKE_SOURCE_DIR}/tests/fixtures/agent-streams"
       VELKOR_TURN_GOLDENS="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/turns")
add_dependencies(commands_cli_ssh_turns_test velkor-testhost)
# Turns of the pinned Claude Code on the fixture's sshd, all of it in a network namespace of its
# own against a scripted Messages API.
velkor_test(claude_code_ssh_turn_test SOURCES cli_runs/claude_code_ssh_test.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture
  DEFS VELKOR_CLAUDE_CODE="${CMAKE_BINARY_DIR}/agents/claude-code/bin/claude"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
# A session of the pinned OpenCode on the fixture's sshd, written by a real turn against the
# scripted chat completions and read back over SSH, all of it in a network namespace of its own.
velkor_test(opencode_ssh_turn_test SOURCES cli_runs/opencode_ssh_test.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture
  DEFS VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
# A prompt that begins with "-" for every agent, here and on the fixture's sshd: the pinned Claude
# Code, Codex, Gemini CLI, Cline and OpenCode (where installed) against a scripted model API, the
# stand-in under every name.
velkor_test(agent_dash_prompt_test SOURCES cli_runs/dash_prompt_test.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture
  DEFS VELKOR_CLAUDE_CODE="${CMAKE_BINARY_DIR}/agents/claude-code/bin/claude"
       VELKOR_CODEX="${CMAKE_BINARY_DIR}/agents/codex/bin/codex"
       VELKOR_GEMINI_CLI="${CMAKE_BINARY_DIR}/agents/gemini-cli/bin/gemini"
       VELKOR_CLINE="${CMAKE_BINARY_DIR}/agents/cline/bin/cline"
       VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode"
       VELKOR_COPILOT="${CMAKE_BINARY_DIR}/agents/copilot/bin/copilot"
       VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
# Chats of three prompts with the pinned Codex and Gemini CLI here and on the fixture's sshd,
# against a scripted model API, and answers of id lines from every text agent (the stand-in).
velkor_test(text_agent_chats_test SOURCES cli_runs/text_agent_chats_test.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture
  DEFS VELKOR_CODEX="${CMAKE_BINARY_DIR}/agents/codex/bin/codex"
       VELKOR_GEMINI_CLI="${CMAKE_BINARY_DIR}/agents/gemini-cli/bin/gemini"
       VELKOR_FAKE_AGENT="${CMAKE_SOURCE_DIR}/tests/fixtures/agents/bin/fake-agent"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
# Turns of the pinned Claude Code, Copilot, Cline, OpenCode, Codex and Gemini CLI stopped while a tool runs, through
# velkor-testhost and (OpenCode) on the fixture's sshd, in a network namespace of their own against
# the scripted provider; and an OpenCode session's next turn after its stop.
velkor_test(agent_stopped_turn_test
  SOURCES cli_runs/stopped_turn_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture Boost::headers
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_CLAUDE_CODE="${CMAKE_BINARY_DIR}/agents/claude-code/bin/claude"
       VELKOR_COPILOT="${CMAKE_BINARY_DIR}/agents/copilot/bin/copilot"
       VELKOR_CLINE="${CMAKE_BINARY_DIR}/agents/cline/bin/cline"
       VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode"
       VELKOR_CODEX="${CMAKE_BINARY_DIR}/agents/codex/bin/codex"
       VELKOR_GEMINI_CLI="${CMAKE_BINARY_DIR}/agents/gemini-cli/bin/gemini"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
add_dependencies(agent_stopped_turn_test velkor-testhost)
# Session lists of SSH hosts through the dispatcher, against the fixture's sshd.
velkor_test(commands_cli_ssh_sessions_test SOURCES commands/cli_ssh_sessions_test.cpp
  DEPS velkor_commands_cli_sessions velkor_sshd_fixture
  DEFS VELKOR_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/agent_home")
# A stop of a turn of the pinned OpenCode, Cline and Gemini CLI (where installed), whose tools run
# in sessions of their own, here through velkor-testhost and on the fixture's sshd, offline
# against the scripted provider.
velkor_test(agent_stop_test SOURCES cli_runs/agent_stop_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_cli_sessions velkor_db velkor_sshd_fixture velkor_bridge velkor_platform_process
       SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_CLINE="${CMAKE_BINARY_DIR}/agents/cline/bin/cline"
       VELKOR_OPENCODE="${CMAKE_BINARY_DIR}/agents/opencode/bin/opencode"
       VELKOR_GEMINI_CLI="${CMAKE_BINARY_DIR}/agents/gemini-cli/bin/gemini"
       VELKOR_FAKE_MESSAGES_API="${CMAKE_SOURCE_DIR}/tests/support/fake_messages_api.mjs")
add_dependencies(agent_stop_test velkor-testhost)
