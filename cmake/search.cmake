# search: content search through rg or grep, the file-name index and its name search.
velkor_module(velkor_commands_search
  SOURCES src/commands/search.cpp src/commands/search_parse.cpp src/commands/search_local.cpp
          src/commands/search_index.cpp src/commands/search_remote.cpp
  DEPS velkor_bridge velkor_sftp velkor_platform_process velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_search)
