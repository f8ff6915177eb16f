# pty: tests
velkor_test(pty_mode_tracker_test SOURCES pty/mode_tracker_test.cpp DEPS velkor_pty)

# Output decoding, the environment and child processes, without the bridge.
velkor_test(pty_test SOURCES pty/utf8_stream_test.cpp pty/pty_env_test.cpp pty/child_test.cpp pty/pty_manager_test.cpp DEPS velkor_pty)

# The terminal commands through the bridge, on real terminals running /bin/bash.
velkor_test(commands_terminal_test SOURCES commands/terminal_test.cpp commands/terminal_shell_test.cpp
            DEPS velkor_core)

# The same through the test host's WebSocket, as a page of the interface.
velkor_test(commands_terminal_testhost_test
  SOURCES commands/terminal_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_terminal_testhost_test velkor-testhost)

# Antigravity: projects over a home folder of the test's, accounts, the rotation planner, and
# Antigravity terminals end to end on real pseudo-terminals.
velkor_test(commands_antigravity_test SOURCES commands/antigravity_projects_test.cpp commands/agy_accounts_test.cpp
            DEPS velkor_core)
