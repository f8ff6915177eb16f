# secrets: tests
velkor_test(platform_keystore_test SOURCES platform/keystore_test.cpp
  DEPS velkor_platform_keystore velkor_commands_credentials)
velkor_test(ssh_secrets_test SOURCES ssh_secrets/ssh_secrets_test.cpp ssh_secrets/migrate_test.cpp
  DEPS velkor_ssh_secrets)
velkor_test(ssh_secrets_startup_test SOURCES ssh_secrets/startup_migration_test.cpp DEPS velkor_core)
velkor_test(commands_credentials_test SOURCES commands/credentials_test.cpp DEPS velkor_commands_credentials)

# The Secret Service backend against a real gnome-keyring: a private session bus, a keyring
# unlocked with a throwaway password, and a home of its own so no real keyring is touched.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon REQUIRED)
add_executable(platform_keystore_secret_service_test platform/keystore_secret_service_test.cpp)
target_link_libraries(platform_keystore_secret_service_test PRIVATE
  velkor_test_support GTest::gtest_main velkor_platform_keystore velkor_commands_credentials velkor_ssh_secrets)
target_compile_options(platform_keystore_secret_service_test PRIVATE ${VELKOR_WARNINGS} -O1 -g)
target_precompile_headers(platform_keystore_secret_service_test REUSE_FROM velkor_test_pch)
add_test(NAME platform_keystore_secret_service_test
  COMMAND ${DBUS_RUN_SESSION} -- sh -c
    "rm -rf \"$HOME\" && mkdir -p \"$HOME\" && echo -n pw | ${GNOME_KEYRING_DAEMON} --unlock --components=secrets >/dev/null && exec \"$0\""
    $<TARGET_FILE:platform_keystore_secret_service_test>)
set_tests_properties(platform_keystore_secret_service_test PROPERTIES
  TIMEOUT 300
  ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/keyring-home;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/keyring-home/.config"
  ENVIRONMENT_MODIFICATION "XDG_DATA_HOME=unset:;XDG_RUNTIME_DIR=unset:;DBUS_SESSION_BUS_ADDRESS=unset:")
