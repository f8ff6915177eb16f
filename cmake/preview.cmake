# preview: modules
# The device preview: the host transport (this machine, or an SSH terminal's borrowed
# connection), the device tools and lists, the probe, and the stream formats.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)

# The pure formats alone, for the fuzz targets and the benchmark.
velkor_module(velkor_preview_protocol SOURCES src/simulator_preview/protocol.cpp
  DEPS velkor_text velkor_platform_paths)

velkor_module(velkor_simulator_preview
  SOURCES src/simulator_preview/transport.cpp src/simulator_preview/toolchain.cpp src/simulator_preview/idb.cpp
          src/simulator_preview/devices_lists.cpp src/simulator_preview/devices_probe.cpp
          src/simulator_preview/session.cpp src/simulator_preview/pumps.cpp src/simulator_preview/start.cpp
          src/simulator_preview/input.cpp src/simulator_preview/provision.cpp src/simulator_preview/sftp_client.cpp
  DEPS velkor_preview_protocol velkor_bridge velkor_ssh velkor_platform_process velkor_platform_files
       velkor_platform_paths velkor_platform_random velkor_text nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_link_libraries(velkor_simulator_preview PRIVATE PkgConfig::LIBSSH)

velkor_module(velkor_commands_sim_preview SOURCES src/commands/sim_preview.cpp
  DEPS velkor_bridge velkor_simulator_preview velkor_commands_ssh nlohmann_json::nlohmann_json)

target_link_libraries(velkor_core PUBLIC velkor_commands_sim_preview)

if(VELKOR_BENCH)
  add_executable(velkor_preview_bench ${CMAKE_SOURCE_DIR}/bench/preview_bench.cpp)
  target_link_libraries(velkor_preview_bench PRIVATE velkor_core velkor_sshd_fixture)
  target_compile_options(velkor_preview_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_preview_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# The Android preview helper (scrcpy server 5.0.1) and its digest list, beside the executables
# where the preview looks for them ("<exe dir>/scrcpy"). The jar is not part of the sources:
# -DVELKOR_PREVIEW_HELPER=<file> supplies it; without it a stand-in of the same size class is
# written, so that finding, uploading, verifying and pushing it are exercised. The stand-in is no
# helper: a real device shows nothing with it.
set(VELKOR_PREVIEW_HELPER "" CACHE FILEPATH "The scrcpy-server v5.0.1 jar to ship beside the executable")
set(_helper_dir ${CMAKE_BINARY_DIR}/scrcpy)
file(MAKE_DIRECTORY ${_helper_dir})
if(VELKOR_PREVIEW_HELPER)
  configure_file(${VELKOR_PREVIEW_HELPER} ${_helper_dir}/scrcpy-server-v5.0.1 COPYONLY)
else()
  string(REPEAT "velkor stand-in for scrcpy-server v5.0.1: supply the jar with -DVELKOR_PREVIEW_HELPER=<file>\n" 1000 _stand_in)
  file(WRITE ${_helper_dir}/scrcpy-server-v5.0.1 "${_stand_in}")
endif()
file(SHA256 ${_helper_dir}/scrcpy-server-v5.0.1 _helper_sha)
file(WRITE ${_helper_dir}/SHA256SUMS.txt "${_helper_sha}  scrcpy-server-v5.0.1\n")
