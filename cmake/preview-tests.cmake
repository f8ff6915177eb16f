# preview: tests
# The pure formats: the video socket, H.264, the envelope, control messages.
velkor_test(preview_protocol_test SOURCES simulator_preview/protocol_test.cpp DEPS velkor_preview_protocol)
# The device lists' parsers and the command lines built for a host.
velkor_test(preview_lists_test SOURCES simulator_preview/lists_test.cpp DEPS velkor_simulator_preview)
