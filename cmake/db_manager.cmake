# db_manager: the database console over the databases' own command-line clients.
velkor_module(velkor_commands_db_manager
  SOURCES src/commands/db_manager.cpp src/commands/db_manager_query.cpp src/commands/db_manager_answer.cpp
  DEPS velkor_bridge velkor_platform_process velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt)

target_link_libraries(velkor_core PUBLIC velkor_commands_db_manager)

# A million rows through db_query against psql's own CSV output on the fixture's server.
if(VELKOR_BENCH)
  add_executable(velkor_db_manager_bench ${CMAKE_SOURCE_DIR}/bench/db_manager_bench.cpp)
  target_link_libraries(velkor_db_manager_bench PRIVATE velkor_commands_db_manager velkor_db_servers_fixture fmt::fmt)
  target_include_directories(velkor_db_manager_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(velkor_db_manager_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_db_manager_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
