# preview: tests
# The pure formats: the video socket, H.264, the envelope, control messages.
velkor_test(preview_protocol_test SOURCES simulator_preview/protocol_test.cpp DEPS velkor_preview_protocol)
# The device lists' parsers and the command lines built for a host.
velkor_test(preview_lists_test SOURCES simulator_preview/lists_test.cpp DEPS velkor_simulator_preview)
# The transport on this machine and over the fixture's sshd, on a terminal's borrowed connection.
velkor_test(preview_transport_test SOURCES simulator_preview/transport_test.cpp
  DEPS velkor_core velkor_sshd_fixture
  DEFS VELKOR_PREVIEW_FAKES="${CMAKE_SOURCE_DIR}/tests/support/preview")
target_include_directories(preview_transport_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
