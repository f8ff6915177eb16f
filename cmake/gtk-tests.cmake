# gtk: tests
# The program starts and leaves cleanly on a stop signal.
velkor_test(program_test SOURCES lib/program_test.cpp DEPS velkor_core DEFS VELKOR_BIN="$<TARGET_FILE:velkor>")
add_dependencies(program_test velkor)
