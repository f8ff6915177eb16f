// sim_preview_probe through the dispatcher on a fixture terminal's SSH host, where the test
// points the probe's xcrun at the fake: the Apple rows over SSH, and a host that is no Mac.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/sim_preview.h"
#include "ssh/ssh_terminal.h"
#include "support/preview/fakes.h"

namespace velkor::test {
namespace {

// The commands run inside the test process here, with no test host between. That is what lets a
// test hold the SimPreviewState and change its probe settings before calling the command.
class ProbeOverSsh : public SshTerminal {
 protected:
  void SetUp() override {
    SshTerminal::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here
    // before anything is registered.
    if (IsSkipped()) return;
    f.shared->states.manage(preview);
    commands::sim_preview::register_commands(f.table);
  }
  void TearDown() override {
    SshTerminal::TearDown();
    // A non-empty session_env means that serve() ran. The server is then started again without the
    // fakes, so that later tests get the plain one.
    if (sshd && !sshd->session_env.empty()) {
      sshd->session_env.clear();
      (void)sshd->start(Variant::Normal);
    }
  }
  void serve(const PreviewFakes& fakes) {
    // Call this before connect(): the session's environment comes from the server as it is started
    // here.
    sshd->session_env = {"PATH=" + fakes.bin.string(), "PREVIEW_FAKE_DATA=" + fakes.data.string()};
    auto r = sshd->start(Variant::Normal);
    ASSERT_TRUE(r) << r.error();
  }
  std::shared_ptr<commands::sim_preview::SimPreviewState> preview =
      std::make_shared<commands::sim_preview::SimPreviewState>();
};

TEST_F(ProbeOverSsh, AppleRowsFromTheHostsTools) {
  PreviewFakes fakes({"uname", "idb", "idb_companion", "xcrun"});
  fakes.put("uname", "darwin\n");  // any case is a Mac
  fakes.put(
      "idb-targets",
      R"({"name": "iPhone 15 Pro", "udid": "SIM-1", "state": "Booted", "os_version": "iOS 17.2"})"
      "\n"
      R"({"name": "Jo's iPhone", "udid": "DEV-1", "state": "Shutdown", "os_version": "iOS 17.1", "type": "device"})");
  // The sources disagree on purpose. idb has SIM-1 booted and simctl has it shut down, and idb's
  // state stands; DEV-1 is shut down for idb but booted for devicectl, and there devicectl's
  // stands.
  fakes.put("simctl", R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-17-2": [
      {"name": "iPhone 15 Pro", "udid": "SIM-1", "state": "Shutdown"},
      {"name": "iPad mini", "udid": "SIM-2", "state": "Booted"}]}})");
  fakes.put("devicectl", R"({"result": {"devices": [{"identifier": "DEV-1",
      "deviceProperties": {"name": "Jo's iPhone", "bootState": "booted", "osVersionNumber": "17.1"},
      "hardwareProperties": {"reality": "physical"}}]}})");
  // An ASSERT inside serve() returns from serve() alone; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(serve(fakes));
  preview->probe.remote_xcrun = (fakes.bin / "xcrun").string();
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  auto r = f.call("sim_preview_probe", {{"sshSessionId", *id}, {"adb", nullptr}, {"idb", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["uname"], "darwin");
  EXPECT_EQ((*r)["isMac"], true);
  EXPECT_EQ((*r)["adbError"], "adb not found on the host \u2014 install Android platform-tools or set ANDROID_HOME");
  EXPECT_EQ((*r)["idbAvailable"], true);
  EXPECT_EQ((*r)["idbPath"], (fakes.bin / "idb").string());
  // The order is part of the check: idb's rows come first, then SIM-2, which simctl alone knows.
  // Its iOS-17-2 runtime reads as iPadOS 17.2 because the device is an iPad.
  EXPECT_EQ((*r)["devices"], Json::parse(R"json([
    {"platform":"ios","id":"SIM-1","name":"iPhone 15 Pro","detail":"iOS 17.2 · simulator","state":"Booted","ready":true,"emulator":true,"avd":null},
    {"platform":"ios","id":"DEV-1","name":"Jo's iPhone","detail":"iOS 17.1 · physical device","state":"Booted","ready":true,"emulator":false,"avd":null},
    {"platform":"ios","id":"SIM-2","name":"iPad mini","detail":"iPadOS 17.2 · simulator","state":"Booted","ready":true,"emulator":true,"avd":null}])json"))
      << r->dump(1);
  const auto log = fakes.log();
  EXPECT_NE(log.find("xcrun simctl list devices --json"), std::string::npos) << log;
  EXPECT_NE(log.find("xcrun devicectl list devices --quiet --json-output /dev/stdout"), std::string::npos) << log;
  // The terminal is still the user's.
  send(*id, "echo still-$((40+2))\n");
  // The terminal may echo the typed line, but that holds `$((40+2))`. The text still-42 appears
  // only once a shell has worked out the sum.
  EXPECT_TRUE(wait_output(*id, "still-42")) << output(*id);
}

TEST_F(ProbeOverSsh, AHostThatIsNoMacGetsNoAppleSteps) {
  // idb and xcrun are present on this host, so their absence from the log means that they were not
  // asked, not that they could not be found.
  PreviewFakes fakes({"uname", "idb", "xcrun"});
  ASSERT_NO_FATAL_FAILURE(serve(fakes));
  preview->probe.remote_xcrun = (fakes.bin / "xcrun").string();
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  auto r = f.call("sim_preview_probe", {{"sshSessionId", *id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["uname"], "Linux");
  EXPECT_EQ((*r)["isMac"], false);
  // On a host that is no Mac, a null error means that idb does not apply, unlike adb, whose
  // absence gives a hint.
  EXPECT_EQ((*r)["idbError"], nullptr);
  EXPECT_EQ((*r)["idbPath"], nullptr);
  const auto log = fakes.log();
  EXPECT_EQ(log.find("idb"), std::string::npos) << log;
  EXPECT_EQ(log.find("xcrun"), std::string::npos) << log;

  // An id with no session behind it fails the whole call; it gives no empty answer.
  auto gone = f.call("sim_preview_probe", {{"sshSessionId", "nope"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "SSH session 'nope' is not connected");
}

}  // namespace
}  // namespace velkor::test
