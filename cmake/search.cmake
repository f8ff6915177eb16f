# search: content search through rg or grep, the file-name index and its name search.
velkor_module(velkor_commands_search
  SOURCES src/commands/search.cpp src/commands/search_parse.cpp src/commands/search_local.cpp src/commands/search_json.cpp
          src/commands/search_index.cpp src/commands/search_remote.cpp
  DEPS velkor_bridge velkor_sftp velkor_search_engine velkor_platform_process velkor_platform_paths velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_search)

# The file-name index on a generated tree against fd, plocate and fzf doing the same work.
if(VELKOR_BENCH)
  add_executable(velkor_filename_bench ${CMAKE_SOURCE_DIR}/bench/filename_bench.cpp)
  target_link_libraries(velkor_filename_bench PRIVATE velkor_commands_search velkor_search_engine
                        velkor_platform_process fmt::fmt)
  target_compile_options(velkor_filename_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_filename_bench PRIVATE VELKOR_FILENAME_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data")
  set_target_properties(velkor_filename_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
