# ssh: tests
# The real OpenSSH server every SSH-using suite runs against.
add_library(velkor_sshd_fixture STATIC ${CMAKE_SOURCE_DIR}/tests/support/sshd_fixture.cpp)
target_link_libraries(velkor_sshd_fixture PUBLIC velkor_test_support fmt::fmt)
target_compile_options(velkor_sshd_fixture PRIVATE ${VELKOR_WARNINGS} -O1 -g)
# The same server for the browser suite, driven over standard input (tests/e2e/sshd.mjs).
add_executable(velkor_sshd_fixture_cli ${CMAKE_SOURCE_DIR}/tests/support/sshd_fixture_main.cpp)
target_link_libraries(velkor_sshd_fixture_cli PRIVATE velkor_sshd_fixture)
target_compile_options(velkor_sshd_fixture_cli PRIVATE ${VELKOR_WARNINGS} -O1 -g)
set_target_properties(velkor_sshd_fixture_cli PROPERTIES OUTPUT_NAME velkor-sshd-fixture
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Coalescer, session names, host-key store, known-hosts file, saved connections: no server.
velkor_test(ssh_unit_test
  SOURCES ssh/output_coalescer_test.cpp ssh/names_test.cpp ssh/host_keys_test.cpp ssh/known_hosts_test.cpp
          ssh/connections_test.cpp
          ssh/listener_shell_test.cpp
  DEPS velkor_core velkor_sshd_fixture)

# Terminals against the real sshd.
velkor_test(ssh_sshd_test
  SOURCES ssh/connect_test.cpp ssh/session_test.cpp
  DEPS velkor_core velkor_sshd_fixture)

# Port tunnels: stand-in programs for ssh and sshpass, then the real ones against the sshd, and a
# program linking the core for the exit path and a crash.
velkor_test(commands_tunnel_test SOURCES commands/tunnel_test.cpp DEPS velkor_core)
add_executable(tunnel_exit_child commands/tunnel_exit_child.cpp)
target_link_libraries(tunnel_exit_child PRIVATE velkor_core)
target_compile_options(tunnel_exit_child PRIVATE ${VELKOR_WARNINGS} -O1 -g)
velkor_test(commands_tunnel_sshd_test SOURCES commands/tunnel_sshd_test.cpp platform/testhost_client.cpp
  DEPS velkor_core velkor_sshd_fixture Boost::headers
  DEFS VELKOR_TUNNEL_EXIT_CHILD="$<TARGET_FILE:tunnel_exit_child>" VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_tunnel_sshd_test tunnel_exit_child velkor-testhost)
# Both count on the automatic ports starting at 19000, which the browser suite's tunnels take too.
set_tests_properties(commands_tunnel_test commands_tunnel_sshd_test PROPERTIES RESOURCE_LOCK tunnel_ports)
