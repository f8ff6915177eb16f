// sim_preview_probe as a page calls it, through velkor-testhost: this machine with the fake
// device tools on its PATH, and a fixture terminal's SSH host with the same tools.
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include "platform/testhost_client.h"
#include "support/poll_until.h"
#include "support/preview/fakes.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace velkor::test {

// A const at namespace scope has internal linkage, so this name stays private to its file although
// it stands outside the unnamed namespace.
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The daemon's two lines and the heading come before the rows, and a blank line after them; none
// may turn into a device. The rows cover a running emulator, an offline one and a physical phone.
const std::string kAdbDevices =
    "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 device:emu64xa "
    "transport_id:1\n"
    "emulator-5556          offline transport_id:2\n"
    "R58M123ABC             device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\n\n";

// What a page gets for the Android fakes: the running emulator under its AVD's name, the idle
// AVD powered off, the offline emulator not asked for its AVD.
Json android_answer(const std::string& uname, const std::string& adb) {
  // Braces are doubled for fmt, leaving two places to fill: uname and adb's path. A detail is the
  // row's remaining words joined by a middle dot. The phone's name is its model with the
  // underscore as a space, SM_G973F to SM G973F, and the offline row, having no model, gets a
  // general name. Pixel_7_API_34 is already running, so of the two AVDs just Tablet_API_33 gets a
  // row of its own.
  return Json::parse(fmt::format(R"json({{"uname":"{}","isMac":false,"adbAvailable":true,"adbPath":"{}","adbError":null,
    "idbAvailable":false,"idbPath":null,"idbError":null,"devices":[
    {{"platform":"android","id":"emulator-5554","name":"Pixel_7_API_34",
      "detail":"product:sdk_gphone64_x86_64 · model:sdk_gphone64_x86_64 · device:emu64xa · transport_id:1",
      "state":"device","ready":true,"emulator":true,"avd":"Pixel_7_API_34"}},
    {{"platform":"android","id":"emulator-5556","name":"Android Emulator","detail":"transport_id:2","state":"offline",
      "ready":false,"emulator":true,"avd":null}},
    {{"platform":"android","id":"R58M123ABC","name":"SM G973F",
      "detail":"usb:1-1 · product:beyond1lte · model:SM_G973F · device:beyond1 · transport_id:3","state":"device",
      "ready":true,"emulator":false,"avd":null}},
    {{"platform":"android","id":"Tablet_API_33","name":"Tablet_API_33","detail":"AVD · powered off","state":"off",
      "ready":false,"emulator":true,"avd":"Tablet_API_33"}}]}})json",
                                 uname, adb));
}

// Builds an SDK tree whose adb and emulator link to the fakes. The directory must be a fresh one,
// as create_symlink throws when the link is already there.
void android_fakes(const PreviewFakes& fakes, const fs::path& sdk) {
  fs::create_directories(sdk / "platform-tools");
  fs::create_directories(sdk / "emulator");
  fs::create_symlink(fs::path(VELKOR_PREVIEW_FAKES) / "adb", sdk / "platform-tools/adb");
  fs::create_symlink(fs::path(VELKOR_PREVIEW_FAKES) / "emulator", sdk / "emulator/emulator");
  fakes.put("adb-devices", kAdbDevices);
  // The answer is stored under the serial, and just for the running emulator, as the offline one
  // must not be asked.
  fakes.put("avd-name.emulator-5554", "Pixel_7_API_34\nOK\n");
  fakes.put("avds", "Pixel_7_API_34\nTablet_API_33\n");
}

// A test host started with the fakes' PATH and data in its environment.
class ProbeHost : public ::testing::Test {
 protected:
  // Each test calls this itself, after making its fakes, because the host takes its environment
  // when it starts. Files put into the fakes later still count, as the tools read them when they
  // run.
  void start(const PreviewFakes& fakes, const std::optional<fs::path>& android_home = std::nullopt) {
    path_env.emplace("PATH", fakes.bin.c_str());
    data_env.emplace("PREVIEW_FAKE_DATA", fakes.data.c_str());
    // Both SDK variables are set here, to null where the test gives no value, so that an SDK on
    // the developer's machine does not decide the result.
    home_env.emplace("ANDROID_HOME", android_home ? android_home->c_str() : nullptr);
    sdk_env.emplace("ANDROID_SDK_ROOT", nullptr);
    auto h = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(h) << h.error();
    host = std::move(*h);
    auto ws = WsClient::connect(host->port(), "/ipc?token=" + host->token());
    ASSERT_TRUE(ws) << ws.error();
    page = std::move(*ws);
  }
  void TearDown() override {
    // `host` is null when a test was skipped or failed before the host was up.
    if (host) (void)host->stop(SIGTERM);
  }
  Result<Json> probe(Json args) { return page->call("sim_preview_probe", args); }

  TempDir tmp;
  std::optional<ScopedEnv> path_env, data_env, home_env, sdk_env;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsClient> page;
};

TEST_F(ProbeHost, AndroidToolsUnderTheSdkRootOnThisMachine) {
  PreviewFakes fakes({"uname"});
  const auto sdk = fakes.root() / "sdk";
  android_fakes(fakes, sdk);
  ASSERT_NO_FATAL_FAILURE(start(fakes, sdk));
  // The word local and an empty id both mean this machine, and must give the same answer.
  for (const char* id : {"local", ""}) {
    SCOPED_TRACE(id);
    auto r = probe({{"sshSessionId", id}});
    ASSERT_TRUE(r) << r.error();
    // The whole answer is compared, so an added, renamed or dropped key fails here too.
    EXPECT_EQ(*r, android_answer("Linux", (sdk / "platform-tools/adb").string())) << r->dump(1);
  }
  const auto log = fakes.log();
  EXPECT_NE(log.find("adb -s emulator-5554 emu avd name"), std::string::npos) << log;
  EXPECT_EQ(log.find("-s emulator-5556"), std::string::npos) << log;
  // Not a Mac: no Apple tool is asked.
  EXPECT_EQ(log.find("idb"), std::string::npos) << log;
}

TEST_F(ProbeHost, MissingAdbGivesTheHintAndAnAdbOverrideIsUsed) {
  PreviewFakes fakes({"uname", "adb"});
  // With adb taken out of the fakes' directory and no SDK variable set, the lookup has nowhere to
  // find the fake.
  fs::remove(fakes.bin / "adb");
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  // An override of blanks counts as none given: the answer is the general hint and not an error
  // about a path.
  auto r = probe({{"sshSessionId", "local"}, {"adb", "   "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["adbError"], "adb not found on the host \u2014 install Android platform-tools or set ANDROID_HOME");
  EXPECT_EQ((*r)["adbPath"], nullptr);
  EXPECT_EQ((*r)["adbAvailable"], false);
  EXPECT_EQ((*r)["idbError"], nullptr);

  const auto fake_adb = fs::path(VELKOR_PREVIEW_FAKES) / "adb";
  // The tool now exists but prints nothing, not even the heading. That is reported as a failed
  // listing, with the path still filled in.
  fakes.put("adb-devices", "");
  // The spaces around the override are trimmed, as the path in the answer shows.
  auto given = probe({{"sshSessionId", "local"}, {"adb", " " + fake_adb.string() + " "}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ((*given)["adbPath"], fake_adb.string());
  EXPECT_EQ((*given)["adbError"], fmt::format("`{} devices -l` failed: no output", fake_adb.string()));

  // The match is case-sensitive, so LOCAL is taken for the id of an SSH session.
  auto upper = probe({{"sshSessionId", "LOCAL"}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), "SSH session 'LOCAL' is not connected");
  // adb may be left out, sshSessionId may not: the call is refused by name of the missing key.
  auto bad = probe({{"adb", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `sshSessionId` for command `sim_preview_probe`: command sim_preview_probe missing required "
            "key sshSessionId");
}

// The listing is one JSON object per line, and the warning ahead of it must be passed over without
// losing the rows.
const char* kIdbTargets =
    "WARNING: a companion for this host was found\n"
    R"({"name": "iPhone 15 Pro", "udid": "SIM-1", "state": "Booted", "os_version": "iOS 17.2", "type": "simulator"})"
    "\n"
    R"({"name": "Jo's iPhone", "udid": "00008110-AAA", "state": "Shutdown", "os_version": "iOS 17.1", "type": "device"})"
    "\n";
// SIM-1 is also in idb's listing, with another state, and must not appear twice. The watch belongs
// to a runtime that the expected rows leave out.
const char* kSimctl = R"json({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-17-2": [
    {"name": "iPhone 15 Pro", "udid": "SIM-1", "state": "Shutdown", "isAvailable": true},
    {"name": "iPad Air (5th generation)", "udid": "SIM-2", "state": "Shutdown", "isAvailable": true}],
  "com.apple.CoreSimulator.SimRuntime.watchOS-10-2": [
    {"name": "Apple Watch Series 9 (45mm)", "udid": "W-1", "state": "Shutdown"}]}})json";
// The identifier differs from the hardware udid, so the row can be joined to idb's only through
// the udid. There is no bootState here; the state comes from tunnelState.
const char* kDevicectl = R"json({"result": {"devices": [
  {"identifier": "X", "deviceProperties": {"name": "Jo's iPhone", "osVersionNumber": "17.1"},
   "hardwareProperties": {"reality": "physical", "platform": "iOS", "udid": "00008110-AAA"},
   "connectionProperties": {"tunnelState": "connected"}}]}})json";

// The rows expected from the three listings together: idb's two in their order, the phone's state
// raised from Shutdown to connected by devicectl, then the iPad that simctl adds.
Json ios_devices() {
  return Json::parse(R"json([
    {"platform":"ios","id":"SIM-1","name":"iPhone 15 Pro","detail":"iOS 17.2 · simulator","state":"Booted","ready":true,"emulator":true,"avd":null},
    {"platform":"ios","id":"00008110-AAA","name":"Jo's iPhone","detail":"iOS 17.1 · physical device","state":"connected","ready":true,"emulator":false,"avd":null},
    {"platform":"ios","id":"SIM-2","name":"iPad Air (5th generation)","detail":"iPadOS 17.2 · simulator","state":"Shutdown","ready":false,"emulator":true,"avd":null}])json");
}

// This writes the tools' answers, not the tools: a test names the ones it wants when it makes its
// PreviewFakes.
void apple_fakes(const PreviewFakes& fakes) {
  fakes.put("uname", "Darwin\n");
  fakes.put("idb-targets", kIdbTargets);
  fakes.put("simctl", kSimctl);
  fakes.put("devicectl", kDevicectl);
}

TEST_F(ProbeHost, AppleToolsOnAMac) {
  PreviewFakes fakes({"uname", "idb", "idb_companion", "xcrun"});
  apple_fakes(fakes);
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto r = probe({{"sshSessionId", "local"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["uname"], "Darwin");
  EXPECT_EQ((*r)["isMac"], true);
  EXPECT_EQ((*r)["idbAvailable"], true);
  EXPECT_EQ((*r)["idbPath"], (fakes.bin / "idb").string());
  EXPECT_EQ((*r)["idbError"], nullptr);
  EXPECT_EQ((*r)["devices"], ios_devices()) << r->dump(1);
  const auto log = fakes.log();
  // The log shows that idb was run with the companion found beside it, not left to look for one
  // itself.
  EXPECT_NE(log.find(fmt::format("idb list-targets --json companion={}", (fakes.bin / "idb_companion").string())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("xcrun devicectl list devices --quiet --json-output /dev/stdout"), std::string::npos) << log;

  // simctl failing (status 1) adds nothing even with JSON printed; without idb, simctl's rows
  // alone make the host available.
  fakes.put("simctl-exit", "1");
  // idb's listing is emptied as well, so no row can come from idb whichever path is used. What
  // remains is the phone that devicectl reports.
  fakes.put("idb-targets", "");
  auto failing = probe({{"sshSessionId", "local"}, {"idb", "/nonexistent/idb"}});
  ASSERT_TRUE(failing) << failing.error();
  EXPECT_EQ((*failing)["devices"].size(), 1u) << failing->dump(1);  // devicectl's own row
  // idb is now gone altogether while simctl works again, so the availability checked below rests
  // on Apple's own tools.
  fs::remove(fakes.bin / "idb");
  fakes.put("simctl-exit", "0");
  auto no_idb = probe({{"sshSessionId", "local"}});
  ASSERT_TRUE(no_idb) << no_idb.error();
  EXPECT_EQ((*no_idb)["idbAvailable"], true);
  EXPECT_EQ((*no_idb)["idbError"], nullptr);
  EXPECT_EQ((*no_idb)["idbPath"], nullptr);
}

TEST_F(ProbeHost, DebiansOwnAdbIsAvailableWithNoDevices) {
  if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "Debian's adb is not installed";
  // Here the real adb is named by its full path, next to a fake uname.
  PreviewFakes fakes({"uname", "/usr/bin/adb"});
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto r = probe({{"sshSessionId", "local"}});
  // Its server outlives the listing, as it does for any adb user: it is ended here.
  (void)run_program(std::vector<std::string>{"/usr/bin/adb", "kill-server"}, std::string(), std::vector<std::string>{},
                    30s);
  // The result is checked after the server has been ended, since a failed ASSERT would return
  // before that.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["adbAvailable"], true) << r->dump(1);
  EXPECT_EQ((*r)["adbError"], nullptr);
  // Having no devices is an empty array and no error, unlike the listing without output above.
  EXPECT_EQ((*r)["devices"], Json::array());
}

// The local bound ends a hung adb and everything it started, and the answer still comes.
TEST_F(ProbeHost, AHungAdbIsEndedAtTheBound) {
  PreviewFakes fakes({"uname", "adb"});
  fakes.put("adb-hang", "");
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto r = page->call("sim_preview_probe", {{"sshSessionId", "local"}});
  ASSERT_TRUE(r) << r.error();
  // On this machine the time limit affects adb's part alone: the call succeeds and carries the
  // timeout in adbError.
  EXPECT_EQ((*r)["adbError"], fmt::format("`{} devices -l` failed: timed out after 20s", (fakes.bin / "adb").string()));
  // The sleep is what the hung fake waits in, so its disappearance shows that the children were
  // ended along with adb. They may take a moment to go, hence the poll.
  EXPECT_TRUE(poll_until([] { return pids_with_cmdline("sleep 600").empty(); }, kEventBound));
}

// ---- an SSH host -----------------------------------------------------------------------------

class ProbeSshHost : public ProbeHost {
 protected:
  // Only the server is looked up here. A test then calls serve(), start() and login() in that
  // order, as login() needs both the server's port and a connected page.
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
  }
  void TearDown() override {
    // The host goes first, and its SSH connection with it, before the server is started again
    // without the fakes.
    ProbeHost::TearDown();
    if (sshd && !sshd->session_env.empty()) {
      sshd->session_env.clear();
      (void)sshd->start(Sshd::Variant::Normal);
    }
  }
  // The fixture's server with the fakes on its account's PATH.
  void serve(const PreviewFakes& fakes, const std::string& more = {}) {
    sshd->session_env = {"PATH=" + fakes.bin.string(), "PREVIEW_FAKE_DATA=" + fakes.data.string()};
    // `more` is one further NAME=value for the session, such as the SDK root.
    if (!more.empty()) sshd->session_env.push_back(more);
    auto r = sshd->start(Sshd::Variant::Normal);
    ASSERT_TRUE(r) << r.error();
  }
  // Opens a terminal on the server and returns its id, which the probe takes as sshSessionId.
  Result<std::string> login() {
    auto r = page->call("ssh_connect", {{"config",
                                         {{"host", "127.0.0.1"},
                                          {"port", sshd->port},
                                          {"username", sshd->user},
                                          {"authType", "key"},
                                          {"keyPath", sshd->key_plain.string()}}},
                                        {"tmuxSession", nullptr}});
    // The error is wrapped anew because the two results differ in type: Json from the call, a
    // string from here.
    if (!r) return std::unexpected(r.error());
    return r->get<std::string>();
  }
  // The terminal answers while the probe is done: its echo comes back.
  void expect_echo(const std::string& id) {
    // Listening comes before the input, or the shell's answer could pass before the page hears
    // events.
    ASSERT_TRUE(page->call("plugin:event|listen", {{"event", "ssh-output"}, {"target", {{"kind", "Any"}}}}));
    // The typed line holds the sum and not its result, so the terminal's echo of the input cannot
    // pass for the shell's answer.
    ASSERT_TRUE(page->call("ssh_send_input", {{"sessionId", id}, {"data", "echo typed-$((6*7))\n"}}));
    std::string seen;
    const bool echoed = poll_until(
        [&] {
          auto m = page->next_message(100ms);
          // Output may arrive in pieces, with typed-42 split between two events, so the search
          // runs over all of it joined.
          if (m && (*m)["t"] == "event" && (*m)["event"] == "ssh-output")
            seen += (*m)["payload"]["data"].get<std::string>();
          return seen.find("typed-42") != std::string::npos;
        },
        kEventBound);
    EXPECT_TRUE(echoed) << seen;
  }
  Sshd* sshd = nullptr;
};

TEST_F(ProbeSshHost, TheSameAnswerOverTheTerminalsConnection) {
  PreviewFakes fakes({"uname"});
  const auto sdk = fakes.root() / "sdk";
  android_fakes(fakes, sdk);
  // The SDK root is given to the server's session alone; the host below starts without one. The
  // adb path in the answer can therefore come only from the remote environment.
  ASSERT_NO_FATAL_FAILURE(serve(fakes, fmt::format("ANDROID_SDK_ROOT={}", sdk.string())));
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto id = login();
  ASSERT_TRUE(id) << id.error();
  auto r = probe({{"sshSessionId", *id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, android_answer("Linux", (sdk / "platform-tools/adb").string())) << r->dump(1);
  EXPECT_NO_FATAL_FAILURE(expect_echo(*id));
}

TEST_F(ProbeSshHost, AStaleCompanionIsSweptAndTheListingRunsAgain) {
  PreviewFakes fakes({"uname", "idb", "idb_companion"});
  apple_fakes(fakes);
  // Makes the first listing fail as it does with a stale companion, so that the probe has to sweep
  // and list again.
  fakes.put("idb-stale-once", "");
  ASSERT_NO_FATAL_FAILURE(serve(fakes));
  // Two companions of the account: one whose socket is gone, one that serves its socket.
  const auto companion = (fakes.bin / "idb_companion").string();
  const auto gone = (fakes.data / "gone.sock").string(), live = (fakes.data / "live.sock").string();
  // The shell puts the companion in the background and returns at once. nohup keeps it running
  // afterwards, and the redirections keep it from holding the caller's streams open.
  auto bg = [&](const std::string& udid, const std::string& sock, const char* extra) {
    return sshd->run_as_user({"/bin/sh", "-c",
                              fmt::format("nohup {} --udid {} --grpc-domain-sock {} {} </dev/null >/dev/null 2>&1 &",
                                          companion, udid, sock, extra)});
  };
  bg("STALE-1", gone, "--fake-no-socket");
  bg("LIVE-1", live, "");
  // Both companions must be up before the probe runs: the live one shows it by its socket, the
  // stale one, which makes none, by its process.
  ASSERT_TRUE(
      poll_until([&] { return fs::exists(live) && pids_with_cmdline("--udid STALE-1").size() == 1; }, kEventBound));
  // The pids are kept to show later that the live companion is the same process and was not ended
  // and started anew.
  const auto live_pids = pids_with_cmdline("--udid LIVE-1");
  ASSERT_EQ(live_pids.size(), 1u);

  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto id = login();
  ASSERT_TRUE(id) << id.error();
  auto r = probe({{"sshSessionId", *id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["isMac"], true);
  EXPECT_EQ((*r)["idbAvailable"], true);
  // No xcrun at /usr/bin here: the rows are idb's second listing.
  ASSERT_EQ((*r)["devices"].size(), 2u) << r->dump(1);
  EXPECT_EQ((*r)["devices"][0]["id"], "SIM-1");
  // The stale process may take a moment to go, so it is polled for; the live one is compared at
  // once.
  EXPECT_TRUE(poll_until([] { return pids_with_cmdline("--udid STALE-1").empty(); }, kEventBound));
  EXPECT_EQ(pids_with_cmdline("--udid LIVE-1"), live_pids);
  const auto log = fakes.log();
  // The second search starts one past the first hit. Should there be no hit at all, npos + 1 wraps
  // to 0, the second search finds nothing either, and the check fails as it should.
  const auto first = log.find("list-targets"), second = log.find("list-targets", first + 1);
  EXPECT_NE(second, std::string::npos) << log;
  // A listing must name the companion's path explicitly.
  EXPECT_NE(log.find("--companion-path " + companion + " list-targets --json"), std::string::npos) << log;
  // The sweep leaves the live companion running, so the test ends the one it started.
  for (auto pid : live_pids) ::kill(pid, SIGKILL);
}

TEST_F(ProbeSshHost, AHungRemoteAdbFailsTheProbeAtTwentySeconds) {
  PreviewFakes fakes({"uname", "adb"});
  fakes.put("adb-hang", "");
  ASSERT_NO_FATAL_FAILURE(serve(fakes));
  ASSERT_NO_FATAL_FAILURE(start(fakes));
  auto id = login();
  ASSERT_TRUE(id) << id.error();
  auto r = page->call("sim_preview_probe", {{"sshSessionId", *id}});
  // Over SSH the timeout fails the whole call, where on this machine it fills adbError in a good
  // answer.
  ASSERT_FALSE(r);
  // The message quotes the command as it was sent, with the path in shell quotes, so the expected
  // text is built with the same quoting function.
  EXPECT_EQ(r.error(), fmt::format("remote command '{} devices -l 2>&1 || true' timed out after 20s",
                                   text::shell_quote((fakes.bin / "adb").string())));
  // The timeout must cost no more than the probe's own channel: the terminal on the same
  // connection still answers.
  EXPECT_NO_FATAL_FAILURE(expect_echo(*id));
  // A remote command outlives its dropped channel; the test's own is ended here.
  for (auto pid : pids_with_cmdline("sleep 600")) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace velkor::test
