// The launch commands through the dispatcher of a started application.
#include <gtest/gtest.h>

#include "lib/application.h"
#include "platform/single_instance/single_instance.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

struct Started {
  test::TempDir tmp;
  test::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path().c_str()};
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
};

TEST(LaunchCommands, ThePendingOpenIsTakenOnce) {
  Started s;
  auto app = Application::start({"velkor", "--new-tab", "/work/p", "--new-window", "/work/q"});
  ASSERT_TRUE(app) << app.error().text;
  auto& d = (*app)->dispatcher();
  EXPECT_EQ(d.call("take_pending_open").value(), Json::array({"window", "/work/p"}));
  EXPECT_EQ(d.call("take_pending_open").value(), Json(nullptr));
  // Extra members are no arguments of it.
  EXPECT_EQ(d.call("take_pending_open", {{"mode", "tab"}}).value(), Json(nullptr));
}

TEST(LaunchCommands, AFolderUrlOfTheFirstLaunchWaitsForTheInterface) {
  Started s;
  fs::create_directory(s.tmp / "proj");
  // A marker left from an earlier run is gone before the folder is looked at: a tab, not a window.
  ASSERT_TRUE(single_instance::private_dir());
  test::write_file(single_instance::open_window_marker(), "");

  auto app = Application::start({"velkor", "--new-tab", "/work/p", "file://" + (s.tmp / "proj").string()});
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_FALSE(fs::exists(single_instance::open_window_marker()));
  EXPECT_EQ((*app)->dispatcher().call("take_pending_open").value(), Json::array({"tab", (s.tmp / "proj").string()}));
}

TEST(LaunchCommands, DeepLinkUrlsReadsThisProcessesArguments) {
  Started s;
  auto app = Application::start({"velkor", "tarnix:given-to-start-but-not-the-process"});
  ASSERT_TRUE(app) << app.error().text;
  // This test program was started without links (the launched program's own links are shown by
  // the two-launch test of the test host).
  EXPECT_EQ((*app)->dispatcher().call("deep_link_urls").value(), Json::array());
}

}  // namespace
}  // namespace velkor
