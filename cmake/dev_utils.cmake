# dev_utils: the developer utilities: run configurations of a project folder.
velkor_module(velkor_commands_run_debug SOURCES src/commands/run_debug.cpp
  DEPS velkor_bridge velkor_platform_files velkor_platform_paths nlohmann_json::nlohmann_json)

target_link_libraries(velkor_core PUBLIC velkor_commands_run_debug)
