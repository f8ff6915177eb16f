# secrets: modules
find_package(OpenSSL REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# The user's key store: the Secret Service, else a 0600 file in the application folder.
velkor_module(velkor_platform_keystore
  SOURCES src/platform/keystore/keystore.cpp src/platform/keystore/file_store.cpp
          src/platform/keystore/secret_service.cpp
  DEPS velkor_platform_paths nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_link_libraries(velkor_platform_keystore PRIVATE PkgConfig::LIBSECRET)

# Sealed secrets of the settings database, under a master key from the key store.
velkor_module(velkor_ssh_secrets
  SOURCES src/ssh_secrets/ssh_secrets.cpp src/ssh_secrets/migrate.cpp
  DEPS velkor_platform_keystore velkor_db velkor_text OpenSSL::Crypto)

velkor_module(velkor_commands_credentials
  SOURCES src/commands/credentials.cpp
  DEPS velkor_bridge velkor_text velkor_db velkor_platform_keystore)

target_link_libraries(velkor_core PUBLIC velkor_ssh_secrets velkor_commands_credentials)
