// iOS previews, the idb companion, the input and session commands through the dispatcher on
// this machine, with the fake idb, idb_companion, xcrun and adb on PATH.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "platform/random/random.h"
#include "preview_support.h"
#include "simulator_preview/simulator_preview.h"
#include "support/poll_until.h"
#include "text/base64.h"

namespace velkor::test {
namespace {

namespace sp = simulator_preview;

// The screen is given in pixels and in points, three pixels to a point (1179 / 393). The previews
// report pixels, while taps and swipes are sent in points.
const char* kDescribe =
    R"({"name":"iPhone 15 Pro","state":"Booted","screen_dimensions":{"width":1179,"height":2556,"width_points":393,"height_points":852}})";

class IosPreview : public Preview {
 protected:
  // The base comes first because it sets up the fakes. A random UDID for each test keeps its
  // processes, its socket and its log lines apart from those of other tests. The line before the
  // JSON checks that describe's answer is found behind other output.
  void SetUp() override {
    Preview::SetUp();
    udid = "SIM-" + platform::random_uuid_hex().substr(0, 12);
    fakes.put("idb-describe", std::string("idb: connecting\n") + kDescribe + "\n");
  }
  void TearDown() override {
    Preview::TearDown();
    // The UDID is unique to this test, so the match on the command line finds only processes
    // started for it. Whatever still runs after the base's teardown is killed.
    for (auto pid : pids_with_cmdline("--udid " + udid)) ::kill(pid, SIGKILL);
    std::error_code ec;
    // The error code keeps a socket that was never made from throwing here.
    fs::remove(sp::idb::companion_socket_path(udid), ec);
  }
  // The usual options for an iOS preview. The spaces around the serial and the capitals of the
  // platform are there on purpose, so every start also checks that both are accepted. Entries in
  // more replace these.
  Json ios(Json more = Json::object()) {
    Json o{{"serial", " " + udid + " "}, {"platform", "IOS"}, {"idb", (fakes.bin / "idb").string()}};
    for (auto& [k, v] : more.items()) o[k] = v;
    return o;
  }
  std::vector<std::string> stage_names() const {
    std::vector<std::string> out;
    for (const auto& e : events("sim-preview-stage")) out.push_back(e["stage"]);
    return out;
  }
  std::string udid;
};

// Shifts in eight bytes, highest first. The caller checks that the string reaches to at + 8.
std::uint64_t be64_at(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST_F(IosPreview, StartStreamsScaledAndStopEndsTheStream) {
  NEED_FFMPEG();
  fakes.put("idb-video", read_file(make_h264(tmp.path())));
  fakes.put("idb-stream-hold", "");
  auto info = start(ios({{"maxSize", 1280}}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(stage_names(), (std::vector<std::string>{"companion", "describe", "stream"}));
  // The stage event shows the serial as it was passed, spaces included, while the result below has
  // it trimmed.
  EXPECT_EQ(events("sim-preview-stage")[0]["detail"], " " + udid + " ");
  const auto id = (*info)["previewId"].get<std::string>();
  ASSERT_TRUE(id.starts_with("preview-ios-")) << id;
  // The prefix "preview-ios-" is 12 characters long, so the rest is the token. The same token
  // names the pid file below.
  const auto token = id.substr(12);
  EXPECT_EQ(token.size(), 12u);
  EXPECT_EQ((*info)["serial"], udid);
  EXPECT_EQ((*info)["deviceName"], "iPhone 15 Pro");
  // The longer side is brought to maxSize: 1280 / 2556 is 0.5008, and 1179 times that is 590. The
  // same factor must appear on idb's command line.
  EXPECT_EQ((*info)["width"], 590);
  EXPECT_EQ((*info)["height"], 1280);
  EXPECT_EQ((*info)["port"], 0);
  EXPECT_EQ((*info)["serverPath"], "");
  // The number of fields is fixed, so one that is added or lost shows up here.
  EXPECT_EQ(info->size(), 14u);
  // The stream runs in a process of its own and may write its log line after start has returned.
  EXPECT_TRUE(poll_until(
      [&] {
        return fakes.log().find(fmt::format("video-stream --udid {} --format h264 --fps 30 --scale-factor 0.5008",
                                            udid)) != std::string::npos;
      },
      kEventBound))
      << fakes.log();
  const auto pid_file = fs::path("/tmp/tarnix-idb-" + token + ".pid");
  EXPECT_TRUE(poll_until([&] { return fs::exists(pid_file); }, kEventBound));

  // The SPS's own size, and frames stamped strictly rising from 1 on.
  ASSERT_TRUE(poll_until([&] { return !events("sim-preview-info").empty(); }, kEventBound));
  // The size now comes from the stream itself, which is 322 x 242, and not from the 590 x 1280
  // that start worked out.
  EXPECT_EQ(events("sim-preview-info")[0]["width"], 322);
  EXPECT_EQ(events("sim-preview-info")[0]["height"], 242);
  EXPECT_TRUE(events("sim-preview-info")[0]["codecString"].get<std::string>().starts_with("avc1."));
  ASSERT_TRUE(poll_until([&] { return frames().size() >= 10; }, kEventBound));
  std::uint64_t last = 0;
  for (const auto& fr : frames()) {
    // The timestamp takes bytes 1 to 8, so the length must be checked before it is read.
    ASSERT_GE(fr.size(), 13u);
    const auto ts = be64_at(fr, 1);
    EXPECT_GT(ts, last);
    EXPECT_GE(ts, 1u);
    last = ts;
  }

  ASSERT_TRUE(f.call("sim_preview_stop", Json::object()));
  // No waiting here: the pid file has to be gone by the time stop returns. The process itself may
  // take a moment longer to disappear, so that is polled.
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_TRUE(poll_until([&] { return pids_with_cmdline("video-stream --udid " + udid).empty(); }, kEventBound));
  // Time for a late event to arrive: the end of a stream that was stopped on request must not be
  // reported as an error.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(events("sim-preview-error").empty());
}

TEST_F(IosPreview, ADescribeThatHangsOnceStartsTheCompanionAgain) {
  // Shortens the wait for the describe that hangs, so the second attempt comes after about a
  // second.
  state->limits.describe = 1s;
  fakes.put("describe-hang-once", "");
  fakes.put("idb-stream-hold", "");
  auto info = start(ios());
  ASSERT_TRUE(info) << info.error();
  // The second attempt goes back to the companion stage instead of repeating describe alone.
  EXPECT_EQ(stage_names(), (std::vector<std::string>{"companion", "describe", "companion", "describe", "stream"}));
  EXPECT_EQ((*info)["width"], 1179);
  EXPECT_EQ((*info)["height"], 2556);
  // Without maxSize the picture keeps its full size in pixels, and no scale factor is passed at
  // all.
  EXPECT_EQ(fakes.log().find("--scale-factor"), std::string::npos);
}

TEST_F(IosPreview, StartFailures) {
  struct Case {
    std::string describe;
    std::string want;
  };
  // The first case has a valid screen size, so only its state can refuse it. Text that is not JSON
  // is quoted in the error, and empty output is named as such. Missing point sizes count as an
  // empty screen, but a missing screen_dimensions object has a message of its own.
  const std::vector<Case> cases = {
      {R"({"name":"iPhone 15 Pro","state":"Shutdown","screen_dimensions":{"width":1,"height":1,"width_points":1,"height_points":1}})",
       "iPhone 15 Pro is Shutdown \u2014 boot it in Simulator first"},
      {"Error: no target with udid\n", "idb describe returned no JSON: Error: no target with udid"},
      {"", "idb describe returned no JSON: no output"},
      {R"({"name":"iPhone","state":"booted","screen_dimensions":{"width":1179,"height":2556}})",
       "idb describe reported an empty screen size"},
      {R"({"name":"iPhone","state":"Booted"})", "idb describe did not report screen dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fakes.put("idb-describe", c.describe);
    auto r = start(ios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // Only spaces: the serial is empty once trimmed.
  auto blank = start(ios({{"serial", "  "}}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "A simulator UDID is required");
}

// A UDID that would be a pattern is refused before anything runs: the process it would have
// matched lives on.
TEST_F(IosPreview, APatternUdidRunsNothing) {
  // Used as a pattern, "video-stream --udid X.*" would match this command line. The text is an
  // unused argument of a sleeping Python process, which makes it visible in the process list.
  const std::string victim = "video-stream --udid X-" + udid;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/python3", "python3", "-c", "import time; time.sleep(60)", victim.c_str(), nullptr);
    ::_exit(127);
  }
  // The child shows this command line only after exec. Without the wait, the check at the end
  // would prove nothing.
  ASSERT_TRUE(poll_until([&] { return !pids_with_cmdline(victim).empty(); }, kEventBound));
  // An empty log lets the check below catch any command at all that the refused start would run.
  std::remove((fakes.data / "log").c_str());
  auto r = start(ios({{"serial", "X.*"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid simulator UDID 'X.*'");
  EXPECT_EQ(fakes.log(), "");
  EXPECT_FALSE(pids_with_cmdline(victim).empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST_F(IosPreview, TheStreamsLastTwentyErrorLinesAreReported) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += fmt::format("line {}\n\n", i);
  fakes.put("idb-stream-stderr", lines);
  auto info = start(ios());
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(poll_until([&] { return !events("sim-preview-error").empty(); }, kEventBound));
  std::string want = "idb video stream closed: line 11";
  for (int i = 12; i <= 30; ++i) want += fmt::format(" | line {}", i);
  // Comparing the whole list also checks that the end of the stream is reported exactly once.
  EXPECT_EQ(events("sim-preview-error"), std::vector<Json>{want});
}

TEST_F(IosPreview, TheCompanionIsStartedOnlyWhenItIsNotServing) {
  const auto launches = [&] { return count(fakes.log(), "idb_companion --udid " + udid); };
  // A socket with no companion behind it: let go, cleaned up, started.
  fs::create_directories("/tmp/idb");
  {
    // Binding creates the socket file, and closing the descriptor leaves it in place. What remains
    // is a path that exists but that nobody answers on.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const auto path = sp::idb::companion_socket_path(udid);
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    ASSERT_TRUE(fs::is_socket(path));
  }
  const auto idb = (fakes.bin / "idb").string(), comp = (fakes.bin / "idb_companion").string();
  auto r = sp::idb::ensure_companion(nullptr, idb, comp, udid);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(launches(), 1u);
  // The old entry is dropped from idb too, by a disconnect for this UDID.
  EXPECT_NE(fakes.log().find("disconnect " + udid), std::string::npos) << fakes.log();
  // A ready one: one command (the readiness check), nothing started, idb not asked.
  std::remove((fakes.data / "log").c_str());
  // The companion started by the first call is still serving, so this call must find it ready and
  // leave the log empty.
  ASSERT_TRUE(sp::idb::ensure_companion(nullptr, idb, comp, udid));
  EXPECT_EQ(fakes.log(), "");
  auto bad = sp::idb::ensure_companion(nullptr, idb, comp, "a b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid simulator UDID 'a b'");
}

// ---- input ----------------------------------------------------------------------------------

TEST_F(IosPreview, InputBecomesIdbUiLines) {
  fakes.put("idb-stream-hold", "");
  ASSERT_TRUE(start(ios()));
  const auto ui = [&](const std::string& sub) { return fmt::format("ui {} --udid {}", sub, udid); };
  // One command and the idb line it must lead to. A touch is judged when the finger goes up, so
  // down and move have no line of their own.
  struct Case {
    const char* cmd;
    Json args;
    std::optional<std::string> line;  // the ui line run, none when nothing may run
  };
  // View 393 x 852 on a screen of 393 x 852 points: points map to themselves.
  const std::vector<Case> cases = {
      {"sim_preview_touch", {{"action", "down"}, {"x", 0}, {"y", 0}, {"width", 393}, {"height", 852}}, std::nullopt},
      {"sim_preview_touch", {{"action", "up"}, {"x", 8}, {"y", 8}, {"width", 393}, {"height", 852}}, ui("tap 8 8")},
      {"sim_preview_touch", {{"action", "down"}, {"x", 0}, {"y", 0}, {"width", 393}, {"height", 852}}, std::nullopt},
      {"sim_preview_touch", {{"action", "move"}, {"x", 6}, {"y", 0}, {"width", 393}, {"height", 852}}, std::nullopt},
      {"sim_preview_touch",
       {{"action", "up"}, {"x", 12}, {"y", 0}, {"width", 393}, {"height", 852}},
       ui("swipe 0 0 12 0 --duration 0.2")},
      {"sim_preview_touch",
       {{"action", "up"}, {"x", 200}, {"y", 100}, {"width", 393}, {"height", 852}},
       ui("tap 200 100")},
      {"sim_preview_key", {{"down", true}, {"keycode", 29}, {"key", "Enter"}}, ui("key 40")},
      {"sim_preview_key", {{"down", true}, {"keycode", 66}, {"key", "F5"}}, ui("key 40")},
      {"sim_preview_key", {{"down", true}, {"keycode", 29}}, std::nullopt},
      {"sim_preview_key", {{"down", false}, {"keycode", 66}, {"key", "Enter"}}, std::nullopt},
      // The fake sees the words the host's shell made of the line: the quote survived whole.
      {"sim_preview_text", {{"text", "it's"}}, ui("text -- it's")},
  };
  // The order matters, as the touches share the state of one preview. From 0,0 to 8,8 is still a
  // tap, placed where the finger went up; from 0,0 to 12,0 is a swipe. An up with no down before
  // it is a tap as well. For keys, either the name Enter or the keycode 66 is enough to give key
  // 40, and only on the way down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Each case starts with an empty log, or the line of an earlier case could satisfy this one.
    std::remove((fakes.data / "log").c_str());
    auto r = f.call(c.cmd, c.args);
    ASSERT_TRUE(r) << r.error();
    const auto log = fakes.log();
    if (c.line) {
      EXPECT_NE(log.find("--companion-path " + (fakes.bin / "idb_companion").string() + " " + *c.line),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log.find(" ui "), std::string::npos) << log;
    }
  }
  // The output starts with a blank line, and the error must carry the first line that has text.
  fakes.put("idb-ui-output", "\nError: device not found\n");
  auto failed = f.call("sim_preview_text", {{"text", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "idb ui failed: Error: device not found");
  auto rotate = f.call("sim_preview_device_action", {{"action", "rotate"}});
  ASSERT_FALSE(rotate);
  EXPECT_EQ(rotate.error(), "Rotation is not available for Apple simulators \u2014 use the Simulator app");
  // Clears the error text, so that the button press below can succeed.
  fakes.put("idb-ui-output", "");
  // The action is trimmed and its case is ignored.
  ASSERT_TRUE(f.call("sim_preview_device_action", {{"action", " HOME "}}));
  EXPECT_NE(fakes.log().find("ui button HOME --udid " + udid), std::string::npos);
  auto control = f.call("sim_preview_key", {{"down", true}, {"keycode", 3}});
  EXPECT_TRUE(control);
}

TEST_F(Preview, InputAndActionsWithoutAndWithAnAndroidPreview) {
  struct Case {
    const char* cmd;
    Json args;
    std::string want;
  };
  // None of these has a preview to work on. The unknown actions still get their own message, so
  // the action is checked before the preview is looked up. Touch actions must match in case, as
  // "Down" shows, while device actions need not.
  const std::vector<Case> refused = {
      {"sim_preview_touch",
       {{"action", "tap"}, {"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}},
       "unknown touch action 'tap'"},
      {"sim_preview_touch",
       {{"action", "Down"}, {"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}},
       "unknown touch action 'Down'"},
      {"sim_preview_device_action", {{"action", "reboot"}}, "unknown device action 'reboot'"},
      {"sim_preview_device_action", {{"action", " HOME "}}, "no active simulator preview"},
      {"sim_preview_key", {{"down", true}, {"keycode", 3}}, "no active simulator preview"},
      {"sim_preview_screenshot", Json::object(), "no active simulator preview"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.want);
    auto r = f.call(c.cmd, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // Empty text succeeds even without a preview, as there is nothing to type.
  EXPECT_TRUE(f.call("sim_preview_text", {{"text", ""}}));

  // Only what follows needs ffmpeg; the refusals above are checked on a machine without it too.
  NEED_FFMPEG();
  auto h = harness(30, true);
  ASSERT_TRUE(h && h->port);
  ASSERT_TRUE(start(options(h->port)));
  // Each call turns the device by one more quarter, and after 3 it starts again at 0. The position
  // is therefore kept between the calls.
  for (int want : {1, 2, 3, 0}) {
    // Without this, the lines of earlier turns would stay in the log and could be taken for the
    // new one.
    std::remove((fakes.data / "log").c_str());
    ASSERT_TRUE(f.call("sim_preview_device_action", {{"action", "rotate"}}));
    EXPECT_NE(fakes.log().find(fmt::format("shell settings put system user_rotation {}", want)), std::string::npos)
        << fakes.log();
  }
  ASSERT_TRUE(f.call("sim_preview_device_action", {{"action", " HOME "}}));
  EXPECT_NE(fakes.log().find("adb -s emulator-5554 shell input keyevent 3"), std::string::npos);
  fakes.put("action-output", "\nerror: closed\n");
  auto lock = f.call("sim_preview_device_action", {{"action", "LOCK"}});
  ASSERT_FALSE(lock);
  // The message uses the action in lower case, although it was passed as LOCK, and the first line
  // of the output that has text.
  EXPECT_EQ(lock.error(), "lock failed: error: closed");

  // The length is given because the data holds zero bytes: 8 of signature, 4 of chunk length and 4
  // of chunk type make 16.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16);
  fakes.put("screencap.png", png);
  auto shot = f.call("sim_preview_screenshot", Json::object());
  ASSERT_TRUE(shot) << shot.error();
  // The image comes back as base64 of exactly the bytes captured, zero bytes included.
  EXPECT_EQ(*shot, text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())));
  // An empty capture must be an error and not an empty picture.
  fakes.put("screencap.png", "");
  auto empty = f.call("sim_preview_screenshot", Json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the screenshot capture returned no data");
}

// ---- boot -------------------------------------------------------------------------------------

TEST_F(Preview, BootTable) {
  // Cases run on this machine unless they name a session themselves, as the one with the empty
  // session id does.
  const auto boot = [&](Json args) {
    if (!args.contains("sshSessionId")) args["sshSessionId"] = "local";
    return f.call("sim_preview_boot_device", args);
  };
  struct Case {
    Json args;
    const char* simctl;
    std::optional<std::string> fails;
  };
  // Output from simctl decides the result. A device that is already booted counts as success, but
  // "Unable to boot" behind another error does not, and only the first line of that error is
  // passed on. An AVD name that starts with a dash is refused, since the emulator would read it as
  // an option.
  const std::vector<Case> cases = {
      {{{"udid", "SIM-1"}}, "", std::nullopt},
      {{{"udid", "SIM-1"}}, "Unable to boot device in current state: Booted", std::nullopt},
      {{{"udid", "SIM-1"}},
       "An error was encountered processing the command (domain=com.apple.CoreSimulatorService.error, "
       "code=405):\nUnable to boot",
       "simctl boot failed: An error was encountered processing the command "
       "(domain=com.apple.CoreSimulatorService.error, code=405):"},
      {{{"udid", "SIM-1"}}, "sh: 1: /usr/bin/xcrun: not found", "simctl boot failed: sh: 1: /usr/bin/xcrun: not found"},
      {{{"udid", "   "}}, "", "A device id (UDID or AVD name) is required"},
      {{{"udid", "x"}, {"sshSessionId", ""}}, "", "SSH session '' is not connected"},
      {{{"udid", "Pixel"}, {"platform", "android"}, {"avd", "-wipe-data"}}, "", "Invalid AVD name"},
      {{{"udid", "Pixel"}, {"platform", "android"}, {"avd", "  "}}, "", "Invalid AVD name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    fakes.put("simctl-boot", c.simctl);
    auto r = boot(c.args);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.fails);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  // The log was not cleared between the cases, so this finds the boot line from any of them.
  EXPECT_NE(fakes.log().find("xcrun simctl boot SIM-1"), std::string::npos);
  // A running AVD is not started again; another one is.
  fakes.put("adb-devices", "List of devices attached\nemulator-5554\tdevice\nemulator-5556\toffline\n");
  // The AVD's name is the first line; the OK after it is the console's closing line and not part
  // of the name.
  fakes.put("avd-name.emulator-5554", "Pixel_7\nOK\n");
  std::remove((fakes.data / "log").c_str());
  ASSERT_TRUE(boot({{"udid", " Pixel_7 "}, {"platform", "android"}}));
  EXPECT_EQ(fakes.log().find("emulator -avd"), std::string::npos) << fakes.log();
  // A device listed as offline is not sent any command, not even to ask for its name.
  EXPECT_EQ(fakes.log().find("-s emulator-5556"), std::string::npos) << fakes.log();
  ASSERT_TRUE(boot({{"udid", "Tablet"}, {"platform", "android"}}));
  // The emulator's log line may come after the call has returned, so it is polled for.
  EXPECT_TRUE(poll_until(
      [&] { return fakes.log().find("emulator -avd Tablet -no-window -no-audio") != std::string::npos; }, kEventBound))
      << fakes.log();
  // This machine without xcrun names it.
  fs::remove(fakes.bin / "xcrun");
  auto no_xcrun = boot({{"udid", "SIM-1"}});
  ASSERT_FALSE(no_xcrun);
  EXPECT_EQ(no_xcrun.error(), "xcrun not found on this machine \u2014 simulators need Xcode's command-line tools");
}

}  // namespace
}  // namespace velkor::test
