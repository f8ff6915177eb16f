# ssh: modules
# SSH terminals over libssh: connection, session task, host-key trust, the known-hosts file.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)
find_package(OpenSSL REQUIRED)

velkor_module(velkor_ssh
  SOURCES src/ssh/client.cpp src/ssh/connection.cpp src/ssh/session_task.cpp src/ssh/session_names.cpp
          src/ssh/output_coalescer.cpp src/ssh/host_keys.cpp src/ssh/known_hosts.cpp
  DEPS velkor_bridge velkor_db velkor_pty velkor_platform_paths velkor_platform_files velkor_ssh_secrets velkor_text
       OpenSSL::Crypto SQLite::SQLite3 fmt::fmt Threads::Threads)
target_link_libraries(velkor_ssh PRIVATE PkgConfig::LIBSSH)

velkor_module(velkor_commands_ssh SOURCES src/commands/ssh.cpp DEPS velkor_bridge velkor_ssh velkor_ssh_secrets velkor_text)

# Port tunnels: system ssh (or sshpass) processes, trusting the known-hosts file of the ssh module.
velkor_module(velkor_tunnel SOURCES src/tunnel/tunnel_manager.cpp
  DEPS velkor_bridge velkor_ssh velkor_platform_process velkor_platform_files velkor_platform_paths velkor_bin_resolver
       velkor_text nlohmann_json::nlohmann_json fmt::fmt)

velkor_module(velkor_commands_tunnel SOURCES src/commands/tunnel.cpp DEPS velkor_bridge velkor_tunnel)

target_link_libraries(velkor_core PUBLIC velkor_commands_ssh velkor_commands_tunnel)

if(VELKOR_BENCH)
  add_executable(velkor_ssh_bench ${CMAKE_SOURCE_DIR}/bench/ssh_bench.cpp)
  target_link_libraries(velkor_ssh_bench PRIVATE velkor_core velkor_sshd_fixture)
  target_compile_options(velkor_ssh_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_ssh_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

if(VELKOR_BENCH)
  add_executable(velkor_tunnel_bench ${CMAKE_SOURCE_DIR}/bench/tunnel_bench.cpp)
  target_link_libraries(velkor_tunnel_bench PRIVATE velkor_core velkor_sshd_fixture)
  target_compile_options(velkor_tunnel_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_tunnel_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
