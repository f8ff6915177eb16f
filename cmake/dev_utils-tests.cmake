# dev_utils: tests on real folder trees made by the tests.
velkor_test(commands_run_debug_test SOURCES commands/run_debug_test.cpp
  DEPS velkor_commands_run_debug velkor_platform_process)

# Real programs, real files in temporary homes.
velkor_test(commands_ci_test SOURCES commands/ci_test.cpp DEPS velkor_commands_ci velkor_platform_process)
