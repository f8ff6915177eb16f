# files: listing local folders for the explorer.
velkor_module(velkor_commands_files SOURCES src/commands/files.cpp DEPS velkor_bridge velkor_text fmt::fmt)
target_link_libraries(velkor_core PUBLIC velkor_commands_files)
