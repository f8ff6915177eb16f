# sftp: modules
# The libssh2 sessions shared by SFTP and remote commands (with a libssh connection beside each for
# large reads), and the SFTP command group.
pkg_check_modules(LIBSSH2 REQUIRED IMPORTED_TARGET libssh2>=1.10)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)

velkor_module(velkor_sftp
  SOURCES src/sftp/session.cpp src/sftp/cache.cpp src/sftp/use.cpp src/sftp/errors.cpp src/sftp/bulk.cpp
          src/sftp/file_transfers.cpp
  DEPS velkor_bridge velkor_text velkor_ssh velkor_platform_files velkor_platform_paths OpenSSL::Crypto fmt::fmt Threads::Threads)
target_link_libraries(velkor_sftp PRIVATE PkgConfig::LIBSSH2 PkgConfig::LIBSSH)

velkor_module(velkor_commands_sftp SOURCES src/commands/sftp.cpp
  DEPS velkor_bridge velkor_sftp velkor_platform_clipboard velkor_platform_files velkor_platform_png
       velkor_platform_paths)
target_link_libraries(velkor_commands_sftp PRIVATE PkgConfig::LIBSSH2)

target_link_libraries(velkor_core PUBLIC velkor_commands_sftp)

if(VELKOR_BENCH)
  add_executable(velkor_sftp_bench ${CMAKE_SOURCE_DIR}/bench/sftp_bench.cpp)
  target_link_libraries(velkor_sftp_bench PRIVATE velkor_core velkor_sshd_fixture)
  target_compile_options(velkor_sftp_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_sftp_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
