# remote_access: modules
# The built-in SSH server on libssh's server side: its files, the listener and the remote shells.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)
find_package(OpenSSL REQUIRED)

velkor_module(velkor_ssh_listener
  SOURCES src/ssh_listener/access.cpp src/ssh_listener/listener.cpp src/ssh_listener/connection.cpp
  DEPS velkor_bridge velkor_pty velkor_platform_paths velkor_platform_files velkor_platform_process
       velkor_bin_resolver velkor_ssh_secrets OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_link_libraries(velkor_ssh_listener PRIVATE PkgConfig::LIBSSH)

# The group's commands: the SSH server's, and the WireGuard and desktop-sharing ones, which start
# outside programs.
velkor_module(velkor_commands_remote_access
  SOURCES src/commands/remote_access.cpp src/commands/remote_access_machine.cpp src/commands/remote_access_wg.cpp
          src/commands/remote_access_wg_parse.cpp src/commands/remote_access_desktop.cpp
  DEPS velkor_bridge velkor_ssh_listener velkor_platform_process velkor_platform_files velkor_platform_paths
       velkor_text nlohmann_json::nlohmann_json fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_remote_access)

if(VELKOR_BENCH)
  add_executable(velkor_ssh_listener_bench ${CMAKE_SOURCE_DIR}/bench/ssh_listener_bench.cpp)
  target_link_libraries(velkor_ssh_listener_bench PRIVATE velkor_ssh_listener velkor_platform_process velkor_pty
                        velkor_text velkor_sshd_fixture fmt::fmt)
  target_compile_options(velkor_ssh_listener_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_ssh_listener_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
