// The product program: it starts, and leaves cleanly through its exit path on a stop signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkor {
namespace {

TEST(Program, StartsAndLeavesCleanlyOnAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    test::TempDir tmp;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
      execl(VELKOR_BIN, VELKOR_BIN, "--new-tab", "/tmp", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once the database exists.
    for (int i = 0; i < 200 && !std::filesystem::exists(tmp / "Velkor/velkor.db"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace velkor
