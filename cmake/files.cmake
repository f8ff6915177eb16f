# files: the local explorer and editor, workspace files, and the FTP commands.
# Listings, file changes, copies, zip archives and the user's editor on the local disk.
velkor_module(velkor_explorer
  SOURCES src/explorer/listing.cpp src/explorer/listing_json.cpp src/explorer/file_ops.cpp src/explorer/programs.cpp
  DEPS velkor_platform_files velkor_platform_paths velkor_platform_process velkor_bin_resolver velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)
# "<name>.code-workspace" files.
velkor_module(velkor_workspace
  SOURCES src/workspace/file_json.cpp src/workspace/workspace.cpp
  DEPS velkor_bridge velkor_platform_files velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt)

velkor_module(velkor_commands_files
  SOURCES src/commands/file_explorer.cpp src/commands/workspace.cpp src/commands/ftp.cpp
  DEPS velkor_bridge velkor_explorer velkor_workspace)
target_link_libraries(velkor_core PUBLIC velkor_commands_files)

# A recursive listing of a generated tree against find doing the same walk.
if(VELKOR_BENCH)
  add_executable(velkor_files_bench ${CMAKE_SOURCE_DIR}/bench/read_dir_bench.cpp)
  target_link_libraries(velkor_files_bench PRIVATE velkor_commands_files velkor_platform_process fmt::fmt)
  target_compile_options(velkor_files_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_files_bench PRIVATE VELKOR_FILES_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/files-tree")
  set_target_properties(velkor_files_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
