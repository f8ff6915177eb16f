#pragma once
// A network namespace of the test process's own with only the loopback interface, for tests that
// drive real agent CLIs offline: registered before the other environments and before any thread,
// so that every process the test starts (sshd among them) inherits it.
//
//   [[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new velkor::test::OfflineEnvironment);
//   ... if (!OfflineEnvironment::refused.empty()) GTEST_SKIP() << OfflineEnvironment::refused;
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

class OfflineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::unshare(CLONE_NEWNET) != 0) {
      refused = std::strerror(errno);
      return;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) refused = "the loopback interface stays down";
  }
  // Why the namespace could not be had; empty when the test runs offline.
  static inline std::string refused;
};

}  // namespace velkor::test
