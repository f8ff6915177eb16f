# git_remote: tests, against the fixture's real sshd and real repositories in the account's home.
velkor_test(git_remote_test
  SOURCES git_remote/parse_test.cpp git_remote/remote_test.cpp git/git_repo.cpp
  DEPS velkor_core velkor_sshd_fixture velkor_platform_process)
