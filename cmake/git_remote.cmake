# git_remote: git in repositories on SSH hosts, over the sftp module's sessions, and its commands.
velkor_module(velkor_git_remote
  SOURCES src/git_remote/frame.cpp src/git_remote/parse.cpp src/git_remote/status.cpp src/git_remote/ops.cpp
  DEPS velkor_bridge velkor_sftp velkor_git velkor_platform_paths velkor_text nlohmann_json::nlohmann_json fmt::fmt)

velkor_module(velkor_commands_git_remote SOURCES src/commands/git_remote.cpp DEPS velkor_bridge velkor_git_remote)

target_link_libraries(velkor_core PUBLIC velkor_git_remote velkor_commands_git_remote)

