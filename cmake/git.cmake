# git: modules
# Child processes run to their end with a time-out, shared by every module that starts a tool.
velkor_module(velkor_platform_process SOURCES src/platform/process/process.cpp
  DEPS velkor_platform_files velkor_platform_random fmt::fmt)

# Local git repositories through the git command-line tool, and the panel's commands on them.
velkor_module(velkor_git
  SOURCES src/git/parse.cpp src/git/runner.cpp src/git/status.cpp src/git/write.cpp src/git/history.cpp
          src/git/diff.cpp src/git/json.cpp
  DEPS velkor_platform_process velkor_bin_resolver velkor_platform_paths velkor_text nlohmann_json::nlohmann_json
       fmt::fmt)

velkor_module(velkor_commands_git SOURCES src/commands/git.cpp DEPS velkor_bridge velkor_git)

target_link_libraries(velkor_core PUBLIC velkor_git velkor_commands_git)

# git_status against the plain git command lines on a generated repository, kept between runs.
if(VELKOR_BENCH)
  add_executable(velkor_git_bench ${CMAKE_SOURCE_DIR}/bench/git_status_bench.cpp)
  target_link_libraries(velkor_git_bench PRIVATE velkor_git velkor_platform_process velkor_bin_resolver fmt::fmt)
  target_compile_options(velkor_git_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_git_bench PRIVATE VELKOR_GIT_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/git-repo")
  set_target_properties(velkor_git_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
