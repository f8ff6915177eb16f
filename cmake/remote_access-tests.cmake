# remote_access: tests
# Each test program runs with a configuration folder of its own, so the key store's file and the
# listener's files never touch the user's.
velkor_test(ssh_listener_test SOURCES ssh_listener/access_test.cpp ssh_listener/listener_test.cpp
          ssh_listener/limits_test.cpp ssh_listener/flood_test.cpp platform/testhost_client.cpp
  DEPS velkor_ssh_listener velkor_commands_remote_access velkor_platform_process PkgConfig::LIBSSH fmt::fmt
       velkor_bridge SQLite::SQLite3 Boost::headers
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(ssh_listener_test velkor-testhost)
set_tests_properties(ssh_listener_test PROPERTIES
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/ssh-listener-home;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/ssh-listener-home/.config"
  ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=unset:")

# The WireGuard and desktop commands with stand-ins of their outside programs; each test makes its
# own PATH and configuration folder.
velkor_test(remote_access_test SOURCES commands/remote_access_wg_test.cpp commands/remote_access_desktop_test.cpp
  DEPS velkor_commands_remote_access velkor_platform_process velkor_platform_files
  DEFS VELKOR_FAKE_TOOL="${CMAKE_SOURCE_DIR}/tests/fixtures/remote_access/fake-tool")
set_tests_properties(remote_access_test PROPERTIES
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/remote-access-home")

# The loopback bridge against a fake control panel (python3 on 127.0.0.1); the key store is the
# program's own file, and no proxy of the machine may stand between the bridge and the fake.
velkor_test(cp_ipc_test
  SOURCES cp_ipc/listener_test.cpp cp_ipc/secret_test.cpp cp_ipc/panel_test.cpp cp_ipc/hosts_test.cpp
          cp_ipc/bridge_support.cpp platform/testhost_client.cpp
  DEPS velkor_core velkor_sshd_fixture Boost::headers
  DEFS VELKOR_FAKE_PANEL="${CMAKE_SOURCE_DIR}/tests/support/fake_panel.py"
       VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(cp_ipc_test velkor-testhost)
set_tests_properties(cp_ipc_test PROPERTIES
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/cp-ipc-home;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/cp-ipc-home/.config"
  ENVIRONMENT_MODIFICATION
    "DBUS_SESSION_BUS_ADDRESS=unset:;http_proxy=unset:;https_proxy=unset:;HTTP_PROXY=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;ALL_PROXY=unset:")
