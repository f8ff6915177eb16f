# git: tests
velkor_test(platform_process_test SOURCES platform/process/process_test.cpp DEPS velkor_platform_process)

# Real repositories built by the tests, with a bare origin and a second clone.
velkor_test(git_test
  SOURCES git/git_repo.cpp git/parse_test.cpp git/status_test.cpp git/write_test.cpp git/sync_test.cpp
          git/history_test.cpp git/diff_test.cpp git/commands_test.cpp
  DEPS velkor_git velkor_commands_git velkor_platform_process)

# The same repositories for the browser suite, which cannot link them: a program taking a folder
# and JSON steps (tests/e2e/git_repos.mjs drives it), built beside velkor-testhost.
add_executable(velkor_git_repos_cli ${CMAKE_SOURCE_DIR}/tests/git/git_repos_main.cpp ${CMAKE_SOURCE_DIR}/tests/git/git_repo.cpp)
target_link_libraries(velkor_git_repos_cli PRIVATE velkor_test_support velkor_text velkor_platform_process)
target_compile_options(velkor_git_repos_cli PRIVATE ${VELKOR_WARNINGS} -O1 -g)
set_target_properties(velkor_git_repos_cli PROPERTIES OUTPUT_NAME velkor-git-repos
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
