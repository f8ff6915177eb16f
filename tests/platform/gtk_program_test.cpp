// The product program as a whole: without a display it says so and stops before touching
// anything; with one (the test runs under tests/support/with-xvfb.sh) it leaves cleanly on a
// stop signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace velkor {
namespace {

// Starts the program with `env` added to (or, for a null value, removed from) this process's,
// its standard error going to `err`.
pid_t start(const std::vector<std::pair<std::string, const char*>>& env, const std::filesystem::path& err) {
  int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) setenv(name.c_str(), value, 1);
      else unsetenv(name.c_str());
    }
    dup2(fd, STDERR_FILENO);
    execl(VELKOR_BIN, VELKOR_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  return pid;
}

// Waits for the child; a child that hangs is killed after the limit so the suite goes on.
int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Program, WithoutADisplayItSaysSoAndStops) {
  test::TempDir tmp;
  pid_t pid = start({{"XDG_CONFIG_HOME", (tmp / "config").c_str()}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}},
                    tmp / "stderr");
  ASSERT_GT(pid, 0);
  int code = wait_exit(pid);
  std::string err = read_all(tmp / "stderr");
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "still running";
  EXPECT_NE(err.find("Fatal: no display"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Nothing was started: no settings database.
  EXPECT_FALSE(std::filesystem::exists(tmp / "config/Velkor"));
}

TEST(Program, LeavesWithCodeZeroOnAStopSignal) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "this test runs under tests/support/with-xvfb.sh";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempDir tmp;
    pid_t pid = start({{"XDG_CONFIG_HOME", tmp.path().c_str()}}, tmp / "stderr");
    ASSERT_GT(pid, 0);
    // The stop signals are taken before the start-up begins; the database exists after it.
    for (int i = 0; i < 2000 && !std::filesystem::exists(tmp / "Velkor/velkor.db"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    bool ready = std::filesystem::exists(tmp / "Velkor/velkor.db");
    if (!ready) kill(pid, SIGKILL), wait_exit(pid);
    ASSERT_TRUE(ready) << read_all(tmp / "stderr");
    // The loopback bridge's descriptor: written during the start-up, private, naming this
    // process; gone once the program has left through its exit path.
    const auto descriptor = tmp / "Velkor/cp-ipc.json";
    for (int i = 0; i < 2000 && !std::filesystem::exists(descriptor); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    auto written = nlohmann::json::parse(read_all(descriptor), nullptr, false);
    EXPECT_TRUE(written.is_object() && written["pid"] == pid) << read_all(descriptor);
    EXPECT_EQ(std::filesystem::status(descriptor).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(descriptor));
    std::string err = read_all(tmp / "stderr");
    EXPECT_EQ(err.find("Fatal"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace velkor
