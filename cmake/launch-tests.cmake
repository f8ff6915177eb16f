# launch: tests
# The lock, the socket and its message in this process.
velkor_test(platform_single_instance_test
  SOURCES platform/single_instance_test.cpp
  DEPS velkor_platform_single_instance)

# The launch handling and its commands against the real core.
velkor_test(lib_launch_test SOURCES lib/launch_test.cpp commands/launch_cmd_test.cpp DEPS velkor_core)

# Two real launches of velkor-testhost: the second hands its arguments to the first.
velkor_test(platform_single_instance_process_test
  SOURCES platform/single_instance_process_test.cpp platform/testhost_client.cpp
  DEPS velkor_platform_single_instance velkor_bridge SQLite::SQLite3 Boost::headers fmt::fmt
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>"
       VELKOR_DESKTOP_FILE="${CMAKE_SOURCE_DIR}/packaging/velkor.desktop")
add_dependencies(platform_single_instance_process_test velkor-testhost)

# The product as the first instance, under its own X server.
add_executable(platform_single_instance_gtk_test platform/single_instance_gtk_test.cpp)
target_link_libraries(platform_single_instance_gtk_test PRIVATE velkor_test_support velkor_platform_single_instance
                      GTest::gtest_main)
target_compile_options(platform_single_instance_gtk_test PRIVATE ${VELKOR_WARNINGS} -O1 -g)
target_compile_definitions(platform_single_instance_gtk_test PRIVATE VELKOR_BIN="$<TARGET_FILE:velkor>")
add_dependencies(platform_single_instance_gtk_test velkor)
add_test(NAME platform_single_instance_gtk_test
         COMMAND ${VELKOR_WITH_XVFB} -screen 1920x1080x24 $<TARGET_FILE:platform_single_instance_gtk_test>)
set_tests_properties(platform_single_instance_gtk_test PROPERTIES TIMEOUT 300)

# The page's policy with the control panel admitted.
velkor_test(lib_page_policy_test SOURCES lib/page_policy_test.cpp DEPS velkor_core)
