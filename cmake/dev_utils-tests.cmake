# dev_utils: tests on real folder trees made by the tests.
velkor_test(commands_run_debug_test SOURCES commands/run_debug_test.cpp
  DEPS velkor_commands_run_debug velkor_platform_process)

# Real programs, real files in temporary homes.
velkor_test(commands_ci_test SOURCES commands/ci_test.cpp DEPS velkor_commands_ci velkor_platform_process)

# The fixture's real sshd, the host's curl and a python3 HTTP server, all on 127.0.0.1.
velkor_test(commands_ci_remote_test SOURCES commands/ci_remote_test.cpp
  DEPS velkor_core velkor_sshd_fixture
  DEFS VELKOR_DEV_UTILS_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/dev_utils_server.py")

# A settings database of the test's own, a python3 server on 127.0.0.1, a stand-in osascript.
velkor_test(commands_speech_test SOURCES commands/speech_test.cpp
  DEPS velkor_commands_speech velkor_sshd_fixture
  DEFS VELKOR_DEV_UTILS_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/dev_utils_server.py")

# Raw page messages through velkor-testhost's WebSocket.
velkor_test(commands_dev_utils_testhost_test
  SOURCES commands/dev_utils_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_bridge velkor_platform_process SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_dev_utils_testhost_test velkor-testhost)
