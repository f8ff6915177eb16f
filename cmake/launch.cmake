# launch: modules
# One running instance per application folder: the lock, the socket and the launch message.
velkor_module(velkor_platform_single_instance
  SOURCES src/platform/single_instance/folder.cpp src/platform/single_instance/instance.cpp
          src/platform/single_instance/wire.cpp
  DEPS velkor_platform_paths velkor_platform_files nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

# The launch handling (src/lib/launch_handling.cpp, already in the core) and its commands stand on it.
target_sources(velkor_core PRIVATE src/commands/launch_cmd.cpp)
target_link_libraries(velkor_core PUBLIC velkor_platform_single_instance)
