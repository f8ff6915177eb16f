// Short capturing runs: no terminal input, a time limit, and every child reaped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "pty/child.h"
#include "support/temp_dir.h"

namespace velkor::pty {
namespace {

using namespace std::chrono_literals;

// No child of this process is left, running or as a zombie.
bool no_children() {
  int st;
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(RunCapture, StandardInputIsEmptyAndOutputIsCaptured) {
  // cat would wait for ever on a terminal; with /dev/null it ends at once.
  auto r = run_capture({"/bin/cat"}, 5s);
  EXPECT_TRUE(r.started);
  ASSERT_TRUE(r.out);
  EXPECT_EQ(*r.out, "");
  auto echo = run_capture({"/bin/sh", "-c", "echo out; echo err >&2"}, 5s);
  ASSERT_TRUE(echo.out);
  EXPECT_EQ(*echo.out, "out\n");
  EXPECT_TRUE(no_children());
}

TEST(RunCapture, ARunPastTheLimitIsKilledWithItsGroupAndReaped) {
  // The grandchild holds the output pipe open; killing only the shell would leave the read hanging.
  auto r = run_capture({"/bin/sh", "-c", "sleep 30 & sleep 30"}, 300ms);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.out);
  EXPECT_TRUE(no_children());
}

TEST(RunCapture, AProgramThatCannotStart) {
  test::TempDir dir;
  test::write_file(dir / "plain", "not a program");
  for (auto p : {(dir / "missing").string(), (dir / "plain").string(), dir.path().string()}) {
    auto r = run_capture({p, "--version"}, 5s);
    EXPECT_FALSE(r.started) << p;
    EXPECT_FALSE(r.out);
  }
  EXPECT_TRUE(no_children());
}

TEST(FindProgram, SearchesTheGivenPathOnly) {
  EXPECT_EQ(find_program("sh", "/nonexistent::/bin"), "/bin/sh");
  EXPECT_EQ(find_program("./x", ""), "./x");
  EXPECT_FALSE(find_program("sh", "/nonexistent"));
}

}  // namespace
}  // namespace velkor::pty
