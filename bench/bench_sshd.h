#pragma once
// The SSH benchmarks run against the tests' throwaway sshd, outside the test runner: they start
// its environment by hand and skip, saying why, on a machine that cannot give one (no root, no
// sshd), so `make bench` still runs the rest.
#include <cstdio>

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

}  // namespace velkor::bench
