#pragma once
// A network namespace of the test process's own with only the loopback interface, for tests that
// drive real agent CLIs offline: registered before the other environments and before any thread,
// so that every process the test starts (sshd among them) inherits it.
//
//   [[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new velkor::test::OfflineEnvironment);
//   ... if (!OfflineEnvironment::refused.empty()) GTEST_SKIP() << OfflineEnvironment::refused;
//
// or enter_offline_namespace() alone, from a suite's set-up that runs before any thread.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace velkor::test {

// Moves the process into a network namespace of its own, the loopback interface up (it starts
// down). Call before any thread exists, so that every process the test starts inherits it. The
// reason when the machine refuses; empty when it worked.
inline std::string enter_offline_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) return std::strerror(errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket for the loopback interface";
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok ? std::string() : std::string("the loopback interface stays down");
}

class OfflineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { refused = enter_offline_namespace(); }
  // Why the namespace could not be had; empty when the test runs offline.
  static inline std::string refused;
};

}  // namespace velkor::test
