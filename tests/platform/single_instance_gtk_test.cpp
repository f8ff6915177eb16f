// The product as the first instance (under an X server of its own, tests/support/with-xvfb.sh):
// later launches end at once and quietly, and the running window host takes what they hand
// over, a new window for a folder included.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/single_instance/single_instance.h"
#include "platform/single_instance_child.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;

void expect_quiet_success(Child& c) {
  int status = c.finish();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
}

TEST(SingleInstanceProduct, TheRunningWindowTakesLaterLaunches) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "this test runs under tests/support/with-xvfb.sh";
  test::TempDir tmp;
  fs::path runtime = tmp / "runtime";
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  test::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").c_str());
  test::ScopedEnv xdg_runtime("XDG_RUNTIME_DIR", runtime.c_str());
  fs::path sock = single_instance::open_window_marker().parent_path() / "instance.sock";

  Child first(VELKOR_BIN, {});
  // The socket is there from before the window opens; launches wait in its queue until then.
  (void)test::poll_until([&] { return fs::exists(fs::symlink_status(sock)); }, test::kEventBound);
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock))) << first.err;

  Child tab(VELKOR_BIN, {"--new-tab", "/tmp/x"});
  ASSERT_NO_FATAL_FAILURE(expect_quiet_success(tab));
  EXPECT_TRUE(first.wait_for_output("[Services] Forwarded (tab): /tmp/x\n")) << first.out << first.err;

  // A deep link brings the main window forward; nothing is printed for it.
  Child link(VELKOR_BIN, {"tarnix://pair?x"});
  ASSERT_NO_FATAL_FAILURE(expect_quiet_success(link));

  fs::create_directory(tmp / "proj");
  std::string proj = (tmp / "proj").string();
  test::write_file(single_instance::open_window_marker(), "");
  Child window(VELKOR_BIN, {"file://" + proj});
  ASSERT_NO_FATAL_FAILURE(expect_quiet_success(window));
  EXPECT_TRUE(first.wait_for_output("[Services] New window at " + proj + "\n")) << first.out << first.err;

  Child tab_of_main(VELKOR_BIN, {"file://" + proj});
  ASSERT_NO_FATAL_FAILURE(expect_quiet_success(tab_of_main));
  EXPECT_TRUE(first.wait_for_output("[Services] Opened folder (tab): " + proj + "\n")) << first.out << first.err;

  int status = first.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first.err.find("Fatal"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

}  // namespace
}  // namespace velkor
