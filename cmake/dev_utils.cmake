# dev_utils: the developer utilities: run configurations of a project folder and the CI helpers.
velkor_module(velkor_run_configs SOURCES src/run_configs/detect.cpp
  DEPS velkor_bridge velkor_platform_files velkor_platform_paths nlohmann_json::nlohmann_json)

velkor_module(velkor_commands_run_debug SOURCES src/commands/run_debug.cpp DEPS velkor_bridge velkor_run_configs)

target_link_libraries(velkor_core PUBLIC velkor_commands_run_debug)

# The CI view's helpers on this machine.
velkor_module(velkor_commands_ci SOURCES src/commands/ci.cpp
  DEPS velkor_bridge velkor_platform_process velkor_platform_files velkor_platform_paths velkor_text fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_ci)

# The CI view's helpers on SSH hosts, over the sftp module's sessions.
velkor_module(velkor_commands_ci_remote SOURCES src/commands/ci_remote.cpp
  DEPS velkor_bridge velkor_sftp velkor_commands_ci velkor_text fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_ci_remote)

# Dictation: the settings database, the key store, the http module's form post and osascript.
velkor_module(velkor_commands_speech SOURCES src/commands/speech.cpp
  DEPS velkor_bridge velkor_db velkor_http velkor_platform_keystore velkor_platform_process velkor_platform_files
       velkor_platform_paths velkor_text fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_speech)

# detect_run_configs on a generated monorepo against find; remote_ci_exec against ssh and curl.
if(VELKOR_BENCH)
  add_executable(velkor_dev_utils_bench ${CMAKE_SOURCE_DIR}/bench/dev_utils_bench.cpp)
  target_link_libraries(velkor_dev_utils_bench PRIVATE velkor_commands_run_debug velkor_commands_ci_remote
                        velkor_sshd_fixture fmt::fmt)
  target_compile_options(velkor_dev_utils_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_dev_utils_bench PRIVATE
    VELKOR_DEV_UTILS_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/monorepo"
    VELKOR_DEV_UTILS_SERVER="${CMAKE_SOURCE_DIR}/tests/commands/dev_utils_server.py")
  set_target_properties(velkor_dev_utils_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
