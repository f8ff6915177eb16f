# gtk: tests
# They need an X server: each runs under its own (tests/support/with-xvfb.sh).

function(velkor_gtk_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;DEFS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velkor_test_support GTest::gtest_main ${T_DEPS})
  target_compile_options(${name} PRIVATE ${VELKOR_WARNINGS} -O1 -g)
  target_compile_definitions(${name} PRIVATE ${T_DEFS})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector> <filesystem>)
  add_test(NAME ${name} COMMAND ${VELKOR_WITH_XVFB} -screen 1920x1080x24 $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# The window host in this process: the main window, calls and answers through the page, other
# windows, clipboard and dialogs. The picture of the main window is kept in <build>/artifacts.
velkor_gtk_test(gtk_window_test
  SOURCES platform/gtk_window_test.cpp platform/gtk_harness.cpp
  DEPS velkor_gtk_host PkgConfig::GTK3 PkgConfig::WEBKITGTK SQLite::SQLite3
  DEFS VELKOR_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")

# The product program: no display, and a clean exit on a stop signal.
velkor_gtk_test(gtk_program_test SOURCES platform/gtk_program_test.cpp DEFS VELKOR_BIN="$<TARGET_FILE:velkor>")
add_dependencies(gtk_program_test velkor)
