# files: tests on real folders, with the real zip and unzip.
velkor_test(commands_files_test
  SOURCES commands/files_test.cpp commands/file_explorer_test.cpp commands/workspace_test.cpp commands/ftp_test.cpp
  DEPS velkor_commands_files velkor_explorer velkor_workspace velkor_platform_process)
