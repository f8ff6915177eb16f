# db_manager: tests against real PostgreSQL and MariaDB servers started by the fixtures, the real
# sqlite3, and a fake mongosh.
add_library(velkor_db_servers_fixture STATIC ${CMAKE_SOURCE_DIR}/tests/support/db_servers.cpp)
target_link_libraries(velkor_db_servers_fixture PUBLIC velkor_sshd_fixture velkor_platform_process fmt::fmt)
target_compile_options(velkor_db_servers_fixture PRIVATE ${VELKOR_WARNINGS} -O1 -g)

velkor_test(commands_db_manager_test
  SOURCES commands/db_manager_test.cpp commands/db_manager_postgres_test.cpp commands/db_manager_mariadb_test.cpp
          commands/db_manager_sqlite_test.cpp commands/db_manager_mongo_test.cpp commands/db_manager_answer_test.cpp
  DEPS velkor_commands_db_manager velkor_commands_db velkor_db_servers_fixture
  DEFS VELKOR_FAKE_MONGOSH_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/mongosh")
set_tests_properties(commands_db_manager_test PROPERTIES TIMEOUT 600)

# db_query as a page gets it: through velkor-testhost's WebSocket, against the fixture's PostgreSQL.
velkor_test(commands_db_manager_testhost_test
  SOURCES commands/db_manager_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_commands_db_manager velkor_db_servers_fixture velkor_platform_process SQLite::SQLite3 Boost::headers
       fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(commands_db_manager_testhost_test velkor-testhost)
set_tests_properties(commands_db_manager_testhost_test PROPERTIES TIMEOUT 600)

# The same servers for the browser suite (tests/e2e/db_servers.mjs): one JSON line with the
# ports, stopped at the end of its input. Found beside velkor-testhost.
add_executable(velkor_db_servers_cli ${CMAKE_SOURCE_DIR}/tests/support/db_servers_main.cpp)
target_link_libraries(velkor_db_servers_cli PRIVATE velkor_db_servers_fixture nlohmann_json::nlohmann_json)
target_compile_options(velkor_db_servers_cli PRIVATE ${VELKOR_WARNINGS} -O1 -g)
set_target_properties(velkor_db_servers_cli PROPERTIES OUTPUT_NAME velkor-db-servers
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Built after the suite's other programs, in the same set-up, never beside that build.
add_test(NAME e2e_db_programs COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velkor_db_servers_cli)
set_tests_properties(e2e_db_programs PROPERTIES FIXTURES_SETUP e2e_programs DEPENDS e2e_programs TIMEOUT 1800)

# The console's 100,000-row SELECT, Run to table drawn, against psql --csv (make bench).
find_program(VELKOR_NODE node REQUIRED)
add_custom_target(velkor_bench_e2e_db
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_db_console.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  DEPENDS velkor-testhost velkor_db_servers_cli
  USES_TERMINAL)
