# testhost: tests
# The door in-process (admission, HTTP, WebSocket, pages) and the program as a child process.
velkor_test(platform_testhost_test OWN_PCH
  SOURCES platform/testhost_admission_test.cpp platform/testhost_server_test.cpp
          platform/testhost_program_test.cpp platform/testhost_reliability_test.cpp platform/testhost_client.cpp
  DEPS velkor_testhost_lib SQLite::SQLite3
  DEFS VELKOR_TESTHOST_BIN="$<TARGET_FILE:velkor-testhost>")
add_dependencies(platform_testhost_test velkor-testhost)

# The browser suite: headless Chromium driven by playwright-core from web/node_modules against
# velkor-testhost. It runs wherever the tests run; missing packages fail it.
find_program(VELKOR_NODE node REQUIRED)
# The agent turns run apart, in a network namespace of their own (e2e_agent below).
add_test(NAME e2e_browser
  COMMAND ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/run.mjs $<TARGET_FILE:velkor-testhost> ${CMAKE_SOURCE_DIR}/web
          "!agent_turns >")
set_tests_properties(e2e_browser PROPERTIES TIMEOUT 1800 PROCESSORS 2 RESOURCE_LOCK tunnel_ports
  ENVIRONMENT "VELKOR_SSHD_FIXTURE=$<TARGET_FILE:velkor_sshd_fixture_cli>;VELKOR_GIT_REPOS=$<TARGET_FILE:velkor_git_repos_cli>"
  FIXTURES_REQUIRED e2e_programs)
# A test cannot depend on a target: this one, run first, brings the programs the suite starts up
# to date when the tree was built only in part.
add_test(NAME e2e_programs
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velkor-testhost velkor_sshd_fixture_cli velkor_git_repos_cli)
set_tests_properties(e2e_programs PROPERTIES FIXTURES_SETUP e2e_programs TIMEOUT 1800)

# Agent turns with the real Claude Code (installed by the set-up) against the scripted Messages
# API, where nothing but the loopback interface exists; skipped where no namespace is given.
add_test(NAME e2e_agent
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/netns.sh ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/run.mjs
          $<TARGET_FILE:velkor-testhost> ${CMAKE_SOURCE_DIR}/web "agent_turns >")
set_tests_properties(e2e_agent PROPERTIES TIMEOUT 900 PROCESSORS 2 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED e2e_programs)

# The real Claude Code pointed at the control panel's proxy by the page, in a network namespace of
# its own as the agent turns are; outside one the browser suite passes over that test.
add_test(NAME e2e_agent_tools
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/netns.sh ${VELKOR_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/run.mjs
          $<TARGET_FILE:velkor-testhost> ${CMAKE_SOURCE_DIR}/web "agent_tools > Provisioning: the real Claude Code")
set_tests_properties(e2e_agent_tools PROPERTIES TIMEOUT 300 PROCESSORS 2 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED e2e_programs)
