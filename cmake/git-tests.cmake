# git: tests
velkor_test(platform_process_test SOURCES platform/process/process_test.cpp DEPS velkor_platform_process)

# Real repositories built by the tests, with a bare origin and a second clone.
velkor_test(git_test
  SOURCES git/git_repo.cpp git/parse_test.cpp git/status_test.cpp git/write_test.cpp git/sync_test.cpp
          git/history_test.cpp git/diff_test.cpp git/commands_test.cpp
  DEPS velkor_git velkor_commands_git velkor_platform_process)
