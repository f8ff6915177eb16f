# testhost: modules and programs
#
# velkor-testhost: the core behind a loopback HTTP + WebSocket door, for the browser suite and the
# checks that drive the core from outside. It is never linked into the product.
find_package(OpenSSL REQUIRED)

velkor_module(velkor_testhost_lib
  SOURCES src/platform/host/testhost/admission.cpp src/platform/host/testhost/test_window_host.cpp
          src/platform/host/testhost/server.cpp
  DEPS velkor_platform_host OpenSSL::Crypto Boost::headers fmt::fmt Threads::Threads)

add_executable(velkor-testhost src/testhost_main.cpp)
target_link_libraries(velkor-testhost PRIVATE velkor_testhost_lib velkor_assets)
target_compile_options(velkor-testhost PRIVATE ${VELKOR_WARNINGS} -O2)

# Cold page load through the test host against a plain static server of the same files, and
# draining 10 MB of terminal output through a terminal tab against xterm.js writing it directly:
#   cmake --build <build> --target velkor_bench_e2e
find_program(VELKOR_NODE node REQUIRED)
add_custom_target(velkor_bench_e2e
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_page_load.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web ${VELKOR_WEB_DIST}
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_terminal.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  DEPENDS velkor-testhost
  USES_TERMINAL
  VERBATIM)
