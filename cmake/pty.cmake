# pty: modules
# Local terminals: pseudo-terminals, their children and threads, and the terminal mode tracker.
velkor_module(velkor_pty
  SOURCES src/pty/utf8_stream.cpp src/pty/pty_env.cpp src/pty/child.cpp src/pty/pty_manager.cpp src/pty/controller.cpp
          src/pty/mode_tracker.cpp
  DEPS velkor_text velkor_platform_process nlohmann_json::nlohmann_json fmt::fmt Threads::Threads util)

# Antigravity's projects for the interface, read by the agents module.
velkor_module(velkor_commands_antigravity_projects
  SOURCES src/commands/antigravity_projects.cpp
  DEPS velkor_bridge velkor_agents)

# The terminal commands stand on the agent catalogue (names, executables, Antigravity's projects)
# and on Antigravity's accounts; the account rotation ends terminals through the terminals' own
# state.
target_sources(velkor_core PRIVATE src/commands/terminal.cpp src/commands/agy_accounts.cpp
                                   src/commands/agy_log.cpp)
target_link_libraries(velkor_core PUBLIC velkor_pty velkor_commands_antigravity_projects)

if(VELKOR_BENCH)
  add_executable(velkor_pty_bench ${CMAKE_SOURCE_DIR}/bench/pty_bench.cpp)
  target_link_libraries(velkor_pty_bench PRIVATE velkor_core)
  target_compile_options(velkor_pty_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_pty_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # An Antigravity terminal's start against the same script's under another name.
  add_executable(velkor_agy_bench ${CMAKE_SOURCE_DIR}/bench/agy_start_bench.cpp)
  target_link_libraries(velkor_agy_bench PRIVATE velkor_core)
  target_compile_options(velkor_agy_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_agy_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
