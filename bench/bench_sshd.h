#pragma once
// The SSH benchmarks run against the tests' throwaway sshd, outside the test runner: they start
// its environment by hand and skip, saying why, on a machine that cannot give one (no root, no
// sshd), so `make bench` still runs the rest.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/sshd_fixture.h"

namespace velkor::bench {

// The fixture's sshd once `env` is set up; none, after a line naming `bench` and the reason,
// when there is none.
inline test::Sshd* sshd_or_skip(test::SshdEnvironment& env, const char* bench) {
  env.SetUp();
  auto* sshd = test::Sshd::get();
  if (!sshd) std::printf("%s bench skipped: %s\n", bench, test::Sshd::unavailable_reason().c_str());
  return sshd;
}

// Runs `argv` (a full path first) to its end with its output into /dev/null: the OpenSSH side of
// a comparison.
inline void run_to_null(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace velkor::bench
