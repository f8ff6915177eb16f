# remote_access: tests
# Each test program runs with a configuration folder of its own, so the key store's file and the
# listener's files never touch the user's.
velkor_test(ssh_listener_test SOURCES ssh_listener/access_test.cpp ssh_listener/listener_test.cpp
          ssh_listener/limits_test.cpp
  DEPS velkor_ssh_listener velkor_commands_remote_access velkor_platform_process PkgConfig::LIBSSH fmt::fmt)
set_tests_properties(ssh_listener_test PROPERTIES
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/ssh-listener-home;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/ssh-listener-home/.config"
  ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=unset:")
