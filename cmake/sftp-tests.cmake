# sftp: tests, all against the fixture's real sshd.
velkor_test(sftp_session_test SOURCES sftp/session_test.cpp DEPS velkor_core velkor_sshd_fixture)
velkor_test(commands_sftp_test
  SOURCES commands/sftp_browse_test.cpp commands/sftp_transfer_test.cpp
  DEPS velkor_core velkor_sshd_fixture OpenSSL::Crypto)

# Under a real X server of its own, where xclip holds the picture.
add_executable(commands_sftp_clipboard_test commands/sftp_clipboard_test.cpp)
target_link_libraries(commands_sftp_clipboard_test PRIVATE velkor_test_support GTest::gtest_main velkor_core
                      velkor_sshd_fixture)
target_compile_options(commands_sftp_clipboard_test PRIVATE ${VELKOR_WARNINGS} -O1 -g)
add_test(NAME commands_sftp_clipboard_test
         COMMAND ${VELKOR_WITH_XVFB} -screen 640x480x24 $<TARGET_FILE:commands_sftp_clipboard_test>)
set_tests_properties(commands_sftp_clipboard_test PROPERTIES TIMEOUT 300)

velkor_test(platform_png_test SOURCES platform/png_test.cpp DEPS velkor_platform_png)
