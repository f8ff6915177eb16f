# testhost: modules and programs
#
# velkor-testhost: the core behind a loopback HTTP + WebSocket door, for the browser suite and the
# checks that drive the core from outside. It is never linked into the product.
find_package(OpenSSL REQUIRED)

velkor_module(velkor_testhost_lib
  SOURCES src/host/testhost/admission.cpp src/host/testhost/test_window_host.cpp
          src/host/testhost/server.cpp
  DEPS velkor_host OpenSSL::Crypto Boost::headers fmt::fmt Threads::Threads)

add_executable(velkor-testhost src/testhost_main.cpp)
target_link_libraries(velkor-testhost PRIVATE velkor_testhost_lib velkor_assets)
target_compile_options(velkor-testhost PRIVATE ${VELKOR_WARNINGS} -O2)

# A local terminal end to end at a page of the test host (throughput against a bare pty drain,
# keystroke echo, the host's memory while output goes unread): velkor_terminal_bench.
if(VELKOR_BENCH)
  find_package(simdjson REQUIRED)
  add_executable(velkor_terminal_bench ${CMAKE_SOURCE_DIR}/bench/terminal_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/proc.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform/testhost_client.cpp)
  target_include_directories(velkor_terminal_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(velkor_terminal_bench PRIVATE velkor_pty velkor_bridge SQLite::SQLite3 Boost::headers fmt::fmt
                        simdjson::simdjson)
  target_compile_options(velkor_terminal_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_terminal_bench PRIVATE VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
  set_target_properties(velkor_terminal_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(velkor_terminal_bench velkor-testhost)
endif()

# Cold page load through the test host against a plain static server of the same files,
# draining 10 MB of terminal output through a terminal tab against xterm.js writing it directly,
# the Search panel's content search against rg, here and over SSH, and a 5 MB remote file
# opened in the editor against OpenSSH's sftp getting it, and a 5 MB local file opened from the
# Explorer against cat of it into a bare xterm.js; the git panel's refresh, graph and remote
# card status against git and ssh; agent mode's chat streaming a 200 KB answer and the renderer's
# 10,000-row diff against a bare <pre> of the same text:
#   cmake --build <build> --target velkor_bench_e2e
# It also times the CI panel's run-list refresh (here and on an SSH host) against curl and
# `ssh host curl`, and a Cross-AI round against two curl POSTs (bench_ci.mjs).
find_program(VELKOR_NODE node REQUIRED)
add_custom_target(velkor_bench_e2e
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_page_load.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web ${VELKOR_WEB_DIST}
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_terminal.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_search.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_remote_open.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_editor_open.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_git.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_agent.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # The control plane's overview through the bridge against curl, and the Control Plane tab
  # opened against curl --parallel of its requests.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_control_plane.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # A key row tap on a phone to its echo against ssh_send_input; a 50 MB update against curl -o
  # and minisign -V.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_key_row.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_update.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_ci.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # The account tab's Test access, a click to its result drawn, against curl's time_total.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_account.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # The control panel's answer stream in the chat against a bare SignalR client, and 10 MB
  # through a panel terminal against xterm.js writing it directly.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_panel.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # Agent mode's git panel on 50,000 files against git status and diff --numstat; the
  # marketplace's keystroke over 2,000 entries against marketplace_list alone.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_agent_work.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # The CLI Tools page over 18 stand-ins against check_cli_tools, and the registry card's Map
  # among 500 unresolved names against cli_tool_registry_map, both on a bare WebSocket client.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_agent_tools.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # Opening a 10,000-record session in the chat, and its older page, against the bare read.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_history.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # The SSH sessions browser opening a 1,000-record host session against ssh -T tail -c.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_ssh_sessions.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # A kanban board of 10 columns and 200 tasks chosen, to its last card drawn, against the same
  # two GETs by curl.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_boards.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  # A panel conversation opened from a sidebar of 2,000 against its read alone, and a streamed
  # answer with 2,000 panel conversations listed against none.
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/bench_panel_sidebar.mjs $<TARGET_FILE:velkor-testhost>
          ${CMAKE_SOURCE_DIR}/web
  DEPENDS velkor-testhost velkor_sshd_fixture_cli
  USES_TERMINAL
  VERBATIM)

# A keystroke's round trip through the test host, idle and while slow commands are held:
#   make bench (velkor_lanes_bench)
if(VELKOR_BENCH)
  add_executable(velkor_lanes_bench ${CMAKE_SOURCE_DIR}/bench/lanes_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform/testhost_client.cpp ${CMAKE_SOURCE_DIR}/tests/support/silent_server.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(velkor_lanes_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velkor_lanes_bench PRIVATE velkor_bridge velkor_platform_process SQLite::SQLite3 Boost::headers
                        fmt::fmt)
  target_compile_options(velkor_lanes_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_lanes_bench PRIVATE VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
  set_target_properties(velkor_lanes_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(velkor_lanes_bench velkor-testhost)
endif()
