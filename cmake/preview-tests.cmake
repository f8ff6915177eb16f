# preview: tests
# The pure formats: the video socket, H.264, the envelope, control messages.
velkor_test(preview_protocol_test SOURCES simulator_preview/protocol_test.cpp DEPS velkor_preview_protocol)
# The device lists' parsers and the command lines built for a host.
velkor_test(preview_lists_test SOURCES simulator_preview/lists_test.cpp DEPS velkor_simulator_preview)
# The transport on this machine and over the fixture's sshd, on a terminal's borrowed connection.
velkor_test(preview_transport_test SOURCES simulator_preview/transport_test.cpp simulator_preview/probe_test.cpp
  DEPS velkor_core velkor_sshd_fixture
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview")
target_include_directories(preview_transport_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# sim_preview_probe through velkor-testhost, with the fake device tools on this machine's PATH
# and on the fixture's SSH account's.
velkor_test(preview_probe_testhost_test SOURCES simulator_preview/probe_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_sshd_fixture velkor_text velkor_bridge Boost::headers fmt::fmt
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview"
       VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(preview_probe_testhost_test velkor-testhost)
# Real x264 streams (made at test time by scripts/make-h264-fixtures.sh) against ffmpeg's reading.
# The helper's video socket played by tests/support/preview/video_writer.py.
velkor_test(preview_h264_test SOURCES simulator_preview/h264_fixtures_test.cpp
  DEPS velkor_simulator_preview velkor_platform_process velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_H264_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/make-h264-fixtures.sh"
       VELKOR_VIDEO_WRITER="${CMAKE_SOURCE_DIR}/tests/support/preview/video_writer.py")
# The running preview through the dispatcher: starts, pumps, input and stops with the fake device
# tools and the helper's sockets played by video_writer.py; the helper found in <build>/scrcpy.
velkor_test(preview_session_test SOURCES simulator_preview/session_test.cpp simulator_preview/ios_test.cpp
  simulator_preview/records_test.cpp
  DEPS velkor_core velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview"
       VELKOR_VIDEO_WRITER="${CMAKE_SOURCE_DIR}/tests/support/preview/video_writer.py"
       VELKOR_HELPER_DIR="${CMAKE_BINARY_DIR}/scrcpy")
target_include_directories(preview_session_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# The helper's provisioning and the previews of a fixture terminal's SSH host; our SFTP client
# against OpenSSH's sftp-server.
velkor_test(preview_ssh_test SOURCES simulator_preview/provision_test.cpp
  DEPS velkor_core velkor_sshd_fixture fmt::fmt
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview"
       VELKOR_VIDEO_WRITER="${CMAKE_SOURCE_DIR}/tests/support/preview/video_writer.py"
       VELKOR_HELPER_DIR="${CMAKE_BINARY_DIR}/scrcpy")
target_include_directories(preview_ssh_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# A live preview as pages see it through velkor-testhost: binary frames, a second page, input.
velkor_test(preview_testhost_test SOURCES simulator_preview/preview_testhost_test.cpp platform/testhost_client.cpp
  DEPS velkor_core velkor_sshd_fixture velkor_text velkor_bridge Boost::headers fmt::fmt
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview"
       VELKOR_VIDEO_WRITER="${CMAKE_SOURCE_DIR}/tests/support/preview/video_writer.py"
       VELKOR_HELPER_DIR="${CMAKE_BINARY_DIR}/scrcpy"
       VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
target_include_directories(preview_testhost_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(preview_testhost_test velkor-testhost)

# The preview's picture at 30 and 60 fps in the page, through the core, against the same samples
# decoded from memory in the same page (make bench).
find_program(VELKOR_NODE node REQUIRED)
add_custom_target(velkor_bench_e2e_preview
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_preview_stream.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  DEPENDS velkor-testhost
  USES_TERMINAL)
