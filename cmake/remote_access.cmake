# remote_access: modules
# The built-in SSH server on libssh's server side: its files, the listener and the remote shells.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)
find_package(OpenSSL REQUIRED)

velkor_module(velkor_ssh_listener
  SOURCES src/ssh_listener/access.cpp src/ssh_listener/listener.cpp src/ssh_listener/connection.cpp
  DEPS velkor_bridge velkor_pty velkor_platform_paths velkor_platform_files velkor_platform_process
       velkor_bin_resolver velkor_ssh_secrets velkor_platform_random OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_link_libraries(velkor_ssh_listener PRIVATE PkgConfig::LIBSSH)

# The group's commands: the SSH server's, and the WireGuard and desktop-sharing ones, which start
# outside programs.
velkor_module(velkor_commands_remote_access
  SOURCES src/commands/remote_access.cpp src/commands/remote_access_machine.cpp src/commands/remote_access_wg.cpp
          src/commands/remote_access_wg_parse.cpp src/commands/remote_access_desktop.cpp
  DEPS velkor_bridge velkor_ssh_listener velkor_platform_process velkor_platform_files velkor_platform_paths
       velkor_text nlohmann_json::nlohmann_json fmt::fmt)

# The loopback bridge of the control panel's helper; the composition lends it the panel's key
# read and the HTTP client.
velkor_module(velkor_cp_ipc
  SOURCES src/cp_ipc/ipc_protocol.cpp src/cp_ipc/handler.cpp src/cp_ipc/listener.cpp
  DEPS velkor_bridge velkor_db velkor_text velkor_ssh_secrets velkor_platform_files velkor_platform_random
       OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

target_link_libraries(velkor_core PUBLIC velkor_commands_remote_access velkor_cp_ipc)

if(VELKOR_BENCH)
  add_executable(velkor_ssh_listener_bench ${CMAKE_SOURCE_DIR}/bench/ssh_listener_bench.cpp)
  target_link_libraries(velkor_ssh_listener_bench PRIVATE velkor_ssh_listener velkor_platform_process velkor_pty
                        velkor_text velkor_sshd_fixture fmt::fmt)
  target_compile_options(velkor_ssh_listener_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_ssh_listener_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  add_executable(velkor_ssh_listener_flood_bench ${CMAKE_SOURCE_DIR}/bench/ssh_listener_flood_bench.cpp)
  target_link_libraries(velkor_ssh_listener_flood_bench PRIVATE velkor_ssh_listener velkor_test_support
                        PkgConfig::LIBSSH fmt::fmt)
  target_compile_options(velkor_ssh_listener_flood_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_ssh_listener_flood_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

if(VELKOR_BENCH)
  add_executable(velkor_cp_ipc_bench ${CMAKE_SOURCE_DIR}/bench/cp_ipc_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/cp_ipc/bridge_support.cpp)
  target_include_directories(velkor_cp_ipc_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velkor_cp_ipc_bench PRIVATE velkor_core velkor_sshd_fixture CURL::libcurl fmt::fmt)
  target_compile_options(velkor_cp_ipc_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_cp_ipc_bench PRIVATE
    VELKOR_FAKE_PANEL="${CMAKE_SOURCE_DIR}/tests/support/fake_panel.py")
  set_target_properties(velkor_cp_ipc_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
