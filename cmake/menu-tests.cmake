# menu: tests
velkor_test(menu_test SOURCES menu/menu_test.cpp DEPS velkor_core)

velkor_test(services_test
  SOURCES services/workflow_test.cpp services/install_test.cpp
  DEPS velkor_services PkgConfig::PLIST
  DEFS VELKOR_SERVICES_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/services"
       VELKOR_FAKE_MACOS_BIN="${CMAKE_SOURCE_DIR}/tests/fixtures/services/bin")

velkor_test(commands_shell_test
  SOURCES commands/services_cmd_test.cpp commands/clipboard_test.cpp
  DEPS velkor_commands_services_cmd velkor_commands_clipboard
  DEFS VELKOR_FAKE_CLIPBOARD_BIN="${CMAKE_SOURCE_DIR}/tests/fixtures/clipboard/bin")

# Under a real X server of its own, like the other GTK tests (gtk-tests.cmake comes later, so its
# helper is not defined yet): the menu bar of the main window, and the clipboard commands against
# GTK's clipboard, through the host and through the real xclip.
add_executable(menu_gtk_test menu/gtk_menu_bar_test.cpp commands/clipboard_gtk_test.cpp platform/gtk_harness.cpp)
target_link_libraries(menu_gtk_test PRIVATE velkor_test_support GTest::gtest_main velkor_gtk_host
                      PkgConfig::GTK3 PkgConfig::WEBKITGTK)
target_compile_options(menu_gtk_test PRIVATE ${VELKOR_WARNINGS} -O1 -g)
target_precompile_headers(menu_gtk_test PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector> <filesystem>)
add_test(NAME menu_gtk_test COMMAND ${VELKOR_WITH_XVFB} -screen 1920x1080x24 $<TARGET_FILE:menu_gtk_test>)
set_tests_properties(menu_gtk_test PROPERTIES TIMEOUT 300)
