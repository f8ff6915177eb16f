// Two real launches of velkor-testhost with one application folder: the second hands its
// arguments to the first and ends; the first prints its line and its page receives the events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/single_instance/single_instance.h"
#include "platform/single_instance_child.h"
#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;

struct Run {
  int status;
  std::string out;
  std::string err;
};

Run run(const std::vector<std::string>& args) {
  Child c(VELKOR_TESTHOST_BIN, args);
  int status = c.finish();
  return {status, c.out, c.err};
}

// The running first instance and a page of its main window listening to the launch events.
struct FirstInstance {
  explicit FirstInstance(const std::vector<std::string>& args) : child(VELKOR_TESTHOST_BIN, args) {}

  void connect() {
    ASSERT_TRUE(child.wait_for_output("\n")) << child.err;
    auto ready = Json::parse(child.out.substr(0, child.out.find('\n')));
    auto ws =
        test::WsClient::connect(ready["port"].get<std::uint16_t>(), "/ipc?token=" + ready["token"].get<std::string>());
    ASSERT_TRUE(ws) << ws.error();
    page = std::move(*ws);
    for (const char* event : {"open-new-tab", "open-new-window", "tarnix://deep-link", "tarnix://pair"}) {
      auto id = page->call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}});
      ASSERT_TRUE(id) << id.error();
    }
  }

  // The next event as [name, payload].
  Json next_event() {
    auto m = page->next_message(30s);
    if (!m) return m.error();
    if (m->value("t", "") != "event") return *m;
    return Json::array({(*m)["event"], (*m)["payload"]});
  }

  Child child;
  std::unique_ptr<test::WsClient> page;
};

struct Folders {
  test::TempDir tmp;
  fs::path config = tmp / "config";
  fs::path runtime = tmp / "runtime";
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", config.c_str()};
  test::ScopedEnv xdg_runtime{"XDG_RUNTIME_DIR", runtime.c_str()};
  Folders() {
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
  }
};

void expect_quiet_success(const Run& r) {
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(SingleInstanceProcess, ALaterLaunchIsHandedToTheRunningInstance) {
  Folders f;
  FirstInstance first({"tarnix://hello", "--new-window", "/some/dir"});
  ASSERT_NO_FATAL_FAILURE(first.connect());

  // The first launch's own links and folder wait for its interface.
  EXPECT_EQ(first.page->call("deep_link_urls", Json::object()).value(), Json::array({"tarnix://hello"}));
  EXPECT_EQ(first.page->call("take_pending_open", Json::object()).value(), Json::array({"window", "/some/dir"}));
  EXPECT_EQ(first.page->call("take_pending_open", Json::object()).value(), Json(nullptr));

  expect_quiet_success(run({"--new-tab", "/tmp/x"}));
  EXPECT_TRUE(first.child.wait_for_output("[Services] Forwarded (tab): /tmp/x\n")) << first.child.out;
  EXPECT_EQ(first.next_event(), Json::array({"open-new-tab", "/tmp/x"}));

  expect_quiet_success(run({"TARNIX://pair?a", "tarnix:pairX"}));
  EXPECT_EQ(first.next_event(), Json::parse(R"(["tarnix://deep-link",["TARNIX://pair?a","tarnix:pairX"]])"));
  EXPECT_EQ(first.next_event(), Json::array({"tarnix://pair", "TARNIX://pair?a"}));
  EXPECT_EQ(first.next_event(), Json::array({"tarnix://pair", "tarnix:pairX"}));

  // A folder handed over as a URL: a tab of the main window, or, with the marker, a window.
  fs::create_directory(f.tmp / "proj");
  std::string proj = (f.tmp / "proj").string();
  expect_quiet_success(run({"file://" + proj}));
  EXPECT_TRUE(first.child.wait_for_output("[Services] Opened folder (tab): " + proj + "\n")) << first.child.out;
  EXPECT_EQ(first.next_event(), Json::array({"open-new-tab", proj}));
  test::write_file(single_instance::open_window_marker(), "");
  expect_quiet_success(run({"file://" + proj}));
  EXPECT_TRUE(first.child.wait_for_output("[Services] New window at " + proj + "\n")) << first.child.out;
  EXPECT_FALSE(fs::exists(single_instance::open_window_marker()));

  // Listing the commands is no launch: it answers while the instance runs.
  auto list = run({"--list-commands"});
  EXPECT_EQ(WEXITSTATUS(list.status), 0);
  EXPECT_NE(list.out.find("take_pending_open sync\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("deep_link_urls sync\n"), std::string::npos) << list.out;

  // The instance's own output is its ready line and the lines of the launches it took.
  first.page.reset();
  int status = first.child.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first.child.err, "");
  fs::path sock = single_instance::open_window_marker().parent_path() / "instance.sock";
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));

  // With it gone, the next launch is the instance.
  FirstInstance next({});
  ASSERT_NO_FATAL_FAILURE(next.connect());
  EXPECT_EQ(next.child.stop(SIGTERM), 0);
}

TEST(DesktopEntry, IsValidAndHandlesTheScheme) {
  std::ifstream in(VELKOR_DESKTOP_FILE);
  std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tarnix;\n"), std::string::npos) << entry;
  // Links arrive as arguments of the launch.
  EXPECT_NE(entry.find("\nExec=velkor %U\n"), std::string::npos) << entry;

  Child check("/usr/bin/desktop-file-validate", {VELKOR_DESKTOP_FILE});
  int status = check.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
}

}  // namespace
}  // namespace velkor
