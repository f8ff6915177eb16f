# agents: modules
# The agent catalogue: one row per agent kind, their names, where their executables are, and
# Antigravity's projects.
velkor_module(velkor_agents
  SOURCES src/agents/catalog.cpp src/agents/names.cpp src/agents/executables.cpp src/agents/agy_projects.cpp
  DEPS velkor_bridge velkor_bin_resolver velkor_platform_files velkor_platform_paths velkor_text
       nlohmann_json::nlohmann_json fmt::fmt)

# Canonical tool names, the user's overrides, and the headless contract's fixed tables.
velkor_module(velkor_tool_registry
  SOURCES src/tool_registry/tables.cpp src/tool_registry/registry.cpp src/tool_registry/overrides.cpp
          src/tool_registry/contract.cpp src/tool_registry/store.cpp
  DEPS velkor_bridge velkor_text velkor_db PkgConfig::ICU nlohmann_json::nlohmann_json fmt::fmt)

# The lock file of the contract and the live probe of the installed agent CLIs. The default lock
# lives beside the sources of the build.
velkor_module(velkor_tool_contract_probe
  SOURCES src/tool_contract_probe/lock.cpp src/tool_contract_probe/probe.cpp
  DEPS velkor_tool_registry velkor_platform_process velkor_platform_paths velkor_platform_files velkor_text
       nlohmann_json::nlohmann_json fmt::fmt
  DEFS VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}/src")

target_link_libraries(velkor_core PUBLIC velkor_agents velkor_tool_registry)

# `make tool-lock`: the live probe written as the lock file.
add_executable(velkor-tool-lock ${CMAKE_SOURCE_DIR}/tools/tool_lock/main.cpp)
target_link_libraries(velkor-tool-lock PRIVATE velkor_tool_contract_probe velkor_platform_files fmt::fmt)
target_compile_options(velkor-tool-lock PRIVATE ${VELKOR_WARNINGS} ${VELKOR_OPT})

# canonicalize against a bare map lookup, a rebuild under the lock, and a change stored in SQLite.
if(VELKOR_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(velkor_tool_registry_bench ${CMAKE_SOURCE_DIR}/bench/tool_registry_bench.cpp)
  target_link_libraries(velkor_tool_registry_bench PRIVATE velkor_tool_registry velkor_db SQLite::SQLite3 benchmark::benchmark)
  target_compile_options(velkor_tool_registry_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_tool_registry_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
