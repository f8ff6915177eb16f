# git_remote: git in repositories on SSH hosts, over the sftp module's sessions, and its commands.
velkor_module(velkor_git_remote
  SOURCES src/git_remote/frame.cpp src/git_remote/parse.cpp src/git_remote/status.cpp src/git_remote/ops.cpp
  DEPS velkor_bridge velkor_sftp velkor_git velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt)

velkor_module(velkor_commands_git_remote SOURCES src/commands/git_remote.cpp DEPS velkor_bridge velkor_git_remote)

target_link_libraries(velkor_core PUBLIC velkor_git_remote velkor_commands_git_remote)

# remote_git_status and remote_git_read_file over the fixture's sshd against OpenSSH's client.
if(VELKOR_BENCH)
  add_executable(velkor_git_remote_bench ${CMAKE_SOURCE_DIR}/bench/git_remote_bench.cpp)
  target_link_libraries(velkor_git_remote_bench PRIVATE velkor_core velkor_sshd_fixture)
  target_compile_options(velkor_git_remote_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_git_remote_bench PRIVATE VELKOR_GIT_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/git-repo")
  set_target_properties(velkor_git_remote_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
