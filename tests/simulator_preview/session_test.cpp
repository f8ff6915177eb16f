// The running preview through the dispatcher on this machine: the fake device tools on PATH,
// the helper's sockets played by the harness, frames recorded as a page's channel gets them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "commands/sim_preview.h"
#include "commands/ssh_cmd.h"
#include "preview_support.h"
#include "simulator_preview/simulator_preview.h"
#include "support/poll_until.h"
#include "support/preview/fakes.h"
#include "text/base64.h"
#include "text/text.h"
#include "bridge/bridge_fixture.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sp = simulator_preview;
using commands::sim_preview::SimPreviewState;

// ---- Android ---------------------------------------------------------------------------------

TEST_F(Preview, AndroidStartStreamsEveryPacketTakesInputAndStopsClean) {
  // The test follows one preview from start to stop, and its parts build on each other: the scid
  // taken from the start's answer is what the later checks of the forward and the cleanup look
  // for.
  NEED_FFMPEG();
  auto h = harness(0, true);
  ASSERT_TRUE(h && h->port);
  auto info = start(options(h->port, {{"maxSize", 1280}, {"videoBitRate", 4000000}, {"maxFps", 30}}));
  ASSERT_TRUE(info) << info.error();
  const auto id = (*info)["previewId"].get<std::string>();
  ASSERT_EQ(id.size(), 16u) << id;
  // The preview id is "preview-", eight characters, followed by the eight-digit scid, 16 in all.
  // Cutting at 8 gives the name under which the helper's socket and process are known on the
  // device.
  const auto scid = id.substr(8);
  EXPECT_EQ(id.substr(0, 8), "preview-");
  EXPECT_LE(scid[0], '7');
  // Device name, codec string, size and description are still empty in the start's answer. They
  // are known only once the stream has been read, and reach the page later in the sim-preview-info
  // event.
  EXPECT_EQ(*info,
            Json::parse(fmt::format(R"({{"previewId":"{}","sshSessionId":"local","serial":"emulator-5554",
      "platform":"android","port":{},"deviceName":"","codec":"h264","codecString":"","width":0,"height":0,
      "description":"","control":true,"serverPath":"{}","serverUploaded":false}})",
                                    id, h->port, (fs::path(VELKOR_HELPER_DIR) / "scrcpy-server-v5.0.1").string())));
  auto stages = events("sim-preview-stage");
  // Exactly two stages are expected, in this order, so an extra or repeated stage event fails the
  // test too.
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0], Json::parse(R"({"stage":"boot","detail":"emulator-5554"})"));
  EXPECT_EQ(stages[1], Json::parse(R"({"stage":"stream","detail":"emulator-5554"})"));
  const auto log = fakes.log();
  // The three limits given in the options appear as max_size, video_bit_rate and max_fps at the
  // end of the helper's command line, and the scid ties that process to this preview.
  EXPECT_NE(
      log.find(fmt::format("adb -s emulator-5554 shell CLASSPATH='/data/local/tmp/scrcpy-server.jar' app_process / "
                           "com.genymobile.scrcpy.Server 5.0.1 tunnel_forward=true audio=false control=true "
                           "scid={} cleanup=false max_size=1280 video_bit_rate=4000000 max_fps=30",
                           scid)),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format("forward tcp:{} localabstract:scrcpy_{}", h->port, scid)), std::string::npos) << log;

  // One envelope per media packet, its AVCC sample exact, in order.
  const auto m = read_manifest(tmp / "manifest.json");
  // Waiting for at least the expected number and then comparing the whole list catches missing,
  // surplus and reordered frames alike.
  ASSERT_TRUE(poll_until([&] { return frames().size() >= m.envelopes.size(); }, kEventBound));
  EXPECT_EQ(frames(), m.envelopes);
  ASSERT_TRUE(poll_until([&] { return !events("sim-preview-info").empty(); }, kEventBound));
  const auto published = events("sim-preview-info").back();
  // The expected description is built from the manifest's Annex B configuration: converted to
  // AVCC, it gives the codec string, and its raw bytes in base64 give the description.
  const auto avcc = *sp::protocol::avcc_from_annexb(m.config);
  EXPECT_EQ(published["codecString"], *sp::protocol::codec_string_from_avcc(avcc));
  EXPECT_EQ(published["description"],
            text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(avcc.data()), avcc.size())));
  EXPECT_EQ(published["width"], 322);
  EXPECT_EQ(published["height"], 242);
  EXPECT_EQ(published["deviceName"], "Pixel 7 Pro");
  // A second page attached now gets the same description.
  auto attached = f.call("sim_preview_attach", {{"channel", "__CHANNEL__:2"}});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(*attached, published);

  // Input, in order on the control socket.
  ASSERT_TRUE(f.call("sim_preview_touch",
                     {{"action", "down"}, {"x", 10}, {"y", 20}, {"width", 322}, {"height", 242}, {"pressure", 0.5}}));
  ASSERT_TRUE(f.call("sim_preview_key", {{"down", true}, {"keycode", 3}}));
  ASSERT_TRUE(f.call("sim_preview_key", {{"down", false}, {"keycode", 3}, {"metastate", 1}}));
  // 200 two-byte characters are 400 bytes, more than one text message carries, so this single call
  // has to arrive as two messages of 300 and 100 bytes.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\u00e9";
  ASSERT_TRUE(f.call("sim_preview_text", {{"text", long_text}}));
  // Down becomes action 0 and up becomes 1, and a metastate left out counts as 0. The touch's
  // pointer id is -2 written as an unsigned 64-bit value.
  std::string want = sp::protocol::touch_message(0, static_cast<std::uint64_t>(-2), 10, 20, 322, 242, 0.5f, 0, 0) +
                     sp::protocol::keycode_message(0, 3, 0, 0) + sp::protocol::keycode_message(1, 3, 0, 1) +
                     sp::protocol::text_message(long_text.substr(0, 300)) +
                     sp::protocol::text_message(long_text.substr(300));
  ASSERT_TRUE(poll_until([&] { return control_bytes().size() >= want.size(); }, kEventBound));
  EXPECT_EQ(control_bytes(), want);
  // Bytes 22 and 23 of the touch message hold the pressure as a 16-bit fraction, most significant
  // byte first: 0.5 is 0x8000. The length is passed because the second byte is zero and would end
  // a plain C string.
  EXPECT_EQ(control_bytes().substr(22, 2), std::string("\x80\x00", 2));  // pressure 0.5
  // The sizes are 32 for the touch, 14 for each key, and 5 bytes of framing on top of each text
  // piece: 5 + 300 and 5 + 100.
  EXPECT_EQ(want.size(), 32u + 14 + 14 + 305 + 105);

  ASSERT_TRUE(f.call("sim_preview_stop", Json::object()));
  // The log is read without waiting, so the stop must have removed the forward and killed the
  // helper before it answers.
  const auto after = fakes.log();
  EXPECT_NE(after.find(fmt::format("adb -s emulator-5554 forward --remove tcp:{}", h->port)), std::string::npos)
      << after;
  EXPECT_NE(after.find(fmt::format("adb -s emulator-5554 shell pkill -f scid={}", scid)), std::string::npos) << after;
  // The stop makes the video socket close. The pause gives a pump that mistakes this for a failure
  // time to publish its error, which would otherwise arrive after the check.
  std::this_thread::sleep_for(200ms);
  // The streamed message is evaluated only when the check fails, so indexing the first event never
  // touches an empty list.
  EXPECT_TRUE(events("sim-preview-error").empty()) << events("sim-preview-error")[0];
  auto gone = f.call("sim_preview_attach", {{"channel", "__CHANNEL__:3"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no active simulator preview");
  EXPECT_TRUE(f.call("sim_preview_stop", Json::object()));  // a second stop is no fault
}

TEST_F(Preview, ANewStartCleansTheOldAndConcurrentStartsLeaveOnePreview) {
  NEED_FFMPEG();
  auto h = harness(30, true);
  ASSERT_TRUE(h && h->port);
  auto first = start(options(h->port));
  ASSERT_TRUE(first) << first.error();
  const auto old_scid = (*first)["previewId"].get<std::string>().substr(8);
  auto second = start(options(h->port));
  ASSERT_TRUE(second) << second.error();
  const auto log = fakes.log();
  const auto cleaned = log.find("shell pkill -f scid=" + old_scid);
  // Asserted before the positions are compared, since npos is the largest size and would make the
  // order check meaningless. The log grows in call order, so a smaller position means an earlier
  // call: the old helper is killed before the new one is started.
  ASSERT_NE(cleaned, std::string::npos) << log;
  const auto new_scid = (*second)["previewId"].get<std::string>().substr(8);
  EXPECT_LT(cleaned, log.find("scid=" + new_scid)) << log;

  // Two at once: each but the last one standing is cleaned, none is left behind.
  std::vector<std::thread> ts;
  // Both slots exist before the threads start, so each thread writes its own element without a
  // lock and the vector never moves. The initial error makes a start that never ran show up as a
  // failure.
  std::vector<Result<Json>> answers(2, std::unexpected(std::string("not run")));
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&, i] { answers[i] = start(options(h->port), 10 + i); });
  }
  for (auto& t : ts) t.join();
  std::vector<std::string> scids;
  for (auto& a : answers) {
    ASSERT_TRUE(a) << a.error();
    scids.push_back((*a)["previewId"].get<std::string>().substr(8));
  }
  // Either start may win, so the survivor is asked for through an attach instead of being assumed.
  // Both starts answered with success, although one of the two previews has been replaced by then.
  auto running = f.call("sim_preview_attach", {{"channel", "__CHANNEL__:20"}});
  ASSERT_TRUE(running) << running.error();
  const auto standing = (*running)["previewId"].get<std::string>().substr(8);
  const auto all = fakes.log();
  int orphans = 0;
  // The candidates are the preview that ran before the race and the two that raced. Each one that
  // is not standing must have its kill in the log, and the standing one must have none.
  for (const auto& s : {new_scid, scids[0], scids[1]}) {
    if (s == standing) continue;
    if (all.find("shell pkill -f scid=" + s) == std::string::npos) ++orphans;
  }
  EXPECT_EQ(orphans, 0) << all;
  EXPECT_EQ(all.find("shell pkill -f scid=" + standing), std::string::npos);
}

// The start's failures, each with its text; what a late one made is removed.
TEST_F(Preview, AndroidStartFailures) {
  // The fake reports a count of 0 each time, so the helper's socket never appears and the start
  // runs through all its tries.
  auto never = [&] {
    fakes.put("probe-count", "0\n");
    return start(options(27199));
  }();
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().starts_with("scrcpy server did not start listening on 'scrcpy_")) << never.error();
  EXPECT_NE(never.error().find("' within 10s\n--- server log ---\n"), std::string::npos) << never.error();
  // The forward was set up before the wait, so the failed start has to take it down again, or the
  // port would stay bound to a dead preview.
  EXPECT_NE(fakes.log().find("forward --remove tcp:27199"), std::string::npos);
  // The number of tries is pinned, so a change to the wait or its step in the start shows up here.
  EXPECT_EQ(count(fakes.log(), "shell grep -c"), 40u);

  // A probe that answers with something other than a count must have its words carried into the
  // error, so the user sees the device's own reason along with the server log.
  fakes.put("probe-count", "error: device offline\n");
  auto probe_error = start(options(27199));
  ASSERT_FALSE(probe_error);
  EXPECT_NE(probe_error.error().find("): error: device offline\n--- server log ---\n"), std::string::npos)
      << probe_error.error();
  // The fakes keep their overrides until the file is removed, and this one would make the later
  // cases fail for the wrong reason.
  fs::remove(fakes.data / "probe-count");

  // A case with a file name makes the fake tools misbehave through that file, while one with
  // nullptr relies on the option changes in more. The error must match want as a whole.
  struct Case {
    const char* file;
    const char* content;
    Json more;
    std::string want;
  };
  // Blank options count as not given: a serial of spaces is refused as missing, and an adb path of
  // spaces leads to the search for adb on the host. The platform is trimmed before it is quoted in
  // the error, so " tv " is reported as 'tv'.
  const std::vector<Case> cases = {
      {"push-output", "adb: error: failed to copy 'x' to '/data/local/tmp/scrcpy-server.jar': Permission denied",
       Json::object(),
       "scrcpy-server push failed: adb: error: failed to copy 'x' to '/data/local/tmp/scrcpy-server.jar': Permission "
       "denied"},
      {"forward-output", "adb: error: cannot bind listener: Address already in use", Json::object(),
       "adb forward failed: adb: error: cannot bind listener: Address already in use"},
      {"booting", "", Json::object(),
       "Android device emulator-5554 is still booting after 150s \u2014 wait for the home screen, then start the "
       "preview again"},
      {nullptr, "", {{"serial", "   "}}, "A device serial is required"},
      {nullptr, "", {{"platform", " tv "}}, "unknown preview platform 'tv'"},
      {nullptr,
       "",
       {{"adb", "  "}},
       "adb not found on the host \u2014 install Android platform-tools or set ANDROID_HOME"},
  };
  fs::remove(fakes.bin / "adb.missing");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    if (c.file) fakes.put(c.file, c.content);
    std::optional<fs::path> hidden;
    // A blank adb path falls back to the search, which would find the fake on PATH, so the fake is
    // renamed for the length of this one start.
    if (c.more.contains("adb")) {
      fs::rename(fakes.bin / "adb", fakes.bin / "adb.missing");
      hidden = fakes.bin / "adb";
    }
    auto r = start(options(27199, c.more));
    // Both the tool and the override are put back before the assertions, because a failing ASSERT
    // leaves the test at once and would skip the clean-up.
    if (hidden) fs::rename(fakes.bin / "adb.missing", *hidden);
    if (c.file) fs::remove(fakes.data / c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // The session name is matched by case: "local" means this machine, while "Local" is looked up as
  // an SSH session and not found.
  auto local_l = start(options(27199), 1, "Local");
  ASSERT_FALSE(local_l);
  EXPECT_EQ(local_l.error(), "SSH session 'Local' is not connected");
  // A port of 70000 is refused while the arguments are decoded, so the error names the argument
  // and the command and no start gets under way.
  auto twice = f.call(
      "sim_preview_start",
      {{"channel", "__CHANNEL__:1"}, {"sshSessionId", "local"}, {"options", {{"serial", "a"}, {"port", 70000}}}});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("invalid args `options` for command `sim_preview_start`"), std::string::npos)
      << twice.error();
}

// An adb that cannot run fails the start at once with its own words, and a start beside it does
// not wait on it; a stop ends a start that waits for its device to boot, and no preview is left.
// The product's 150 s boot wait here: a start that sat it out would pass every bound below.
TEST_F(Preview, AnAdbThatCannotRunFailsAtOnceAndAStopEndsAPendingStart) {
  state->limits.boot_wait = 150'000ms;
  state->limits.boot_step = 1'000ms;
  fakes.put("fails", "adb: failed to check server version: cannot connect to daemon\n");
  std::vector<std::future<Result<Json>>> starts;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop variable changes while the threads run. The other
    // captures refer to the fixture and stay valid, since the destructor of a future from
    // std::async waits for its thread.
    starts.push_back(std::async(std::launch::async, [&, i] { return start(options(27199), 1 + i); }));
  }
  for (auto& s : starts) {
    // The wait is bounded before get() is called, so a start that is stuck in the boot loop is
    // reported by this message instead of a bare hang.
    ASSERT_EQ(s.wait_for(kEventBound), std::future_status::ready) << "the start sat out the boot wait";
    auto r = s.get();
    ASSERT_FALSE(r);
    // The error names the path at which adb was found and then repeats adb's own line without its
    // newline.
    EXPECT_EQ(r.error(), "adb (" + (fakes.bin / "adb").string() +
                             ") cannot run: adb: failed to check server version: cannot connect to daemon");
  }
  fs::remove(fakes.data / "fails");
  // A path that does not exist must fail as quickly as an adb that refuses to run, and must not be
  // taken for a device that is still booting.
  auto missing = std::async(std::launch::async, [&] { return start(options(27199, {{"adb", "/nonexistent/adb"}})); });
  ASSERT_EQ(missing.wait_for(kEventBound), std::future_status::ready) << "the start sat out the boot wait";
  auto gone = missing.get();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("adb (/nonexistent/adb) cannot run: ")) << gone.error();
  EXPECT_NE(gone.error().find("not found"), std::string::npos) << gone.error();

  fakes.put("booting", "");
  // The old log is dropped so that the getprop line awaited below can only come from the start
  // that is about to run.
  fs::remove(fakes.data / "log");
  auto pending = std::async(std::launch::async, [&] { return start(options(27199)); });
  // The stop is sent only once the start has asked for the boot state. Sent earlier, it could
  // arrive before there was a pending start to end.
  ASSERT_TRUE(poll_until([&] { return fakes.log().find("shell getprop sys.boot_completed") != std::string::npos; },
                         kEventBound));
  auto stopped = f.call("sim_preview_stop", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready) << "the stop did not end the start";
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the preview was stopped before it started");
  auto none = f.call("sim_preview_attach", {{"channel", "__CHANNEL__:3"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no active simulator preview");
  fs::remove(fakes.data / "booting");
}

// ---- pumps -----------------------------------------------------------------------------------

// A helper video socket that sends what the test made and then holds or closes.
class OneShotServer {
 public:
  // The socket is bound to port 0 on loopback, so the system picks a free port and getsockname
  // reads it back. It is already listening when the constructor returns, so a client may connect
  // before the thread reaches accept.
  explicit OneShotServer(std::string bytes, bool hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    t_ = std::thread([this, b = std::move(bytes), hold] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      (void)::send(c, b.data(), b.size(), MSG_NOSIGNAL);
      // With hold the connection stays open after the bytes are sent, so the pump cannot end
      // because of a closed stream. The recv loop ends when the pump's side closes, and that is
      // recorded in peer_closed.
      if (hold) {
        char buf[256];
        // Until the pump closes its end.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        peer_closed = true;
      }
      ::close(c);
    });
  }
  // Shutting the listening socket down wakes a thread still waiting in accept, so the join can
  // finish. A thread that holds a connection ends only when the client closes it, so the pump must
  // be done before the server is destroyed.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (t_.joinable()) t_.join();
  }
  std::uint16_t port = 0;
  // Atomic because the server's thread sets it while the test's thread polls it.
  std::atomic<bool> peer_closed{false};

 private:
  int fd_ = -1;
  std::thread t_;
};

// Most significant byte first, as the stream's numbers are sent: each cast keeps the low eight
// bits, so 320 becomes 00 00 01 40.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
// The opening of a stream is a zero byte, the name padded with zeros to 64 bytes, the codec's four
// letters and three 32-bit numbers, 65 + 4 + 12 = 81 bytes in all. A name longer than 64 bytes is
// cut by the resize.
std::string header(const std::string& name = "Pixel") {
  std::string h(1, '\0');
  h += name;
  h.resize(65, '\0');
  return h + "h264" + be32(0x80000000u) + be32(320) + be32(240);
}
// A packet is an 8-byte head, a 4-byte payload length and the payload. The length is taken from
// the payload, so a test that wants a false length has to put the parts together itself.
std::string packet(std::uint64_t head, const std::string& payload) {
  return be64(head) + be32(payload.size()) + payload;
}

// Runs the video pump alone, without the dispatcher or a start. The fixture's sink records both
// the frames a viewer gets and the events the pump publishes, and the members stay readable after
// the pump has returned.
struct PumpRun {
  BridgeFixture f;
  sp::session::PreviewViewers viewers;
  std::shared_ptr<sp::session::SharedInfo> shared = std::make_shared<sp::session::SharedInfo>();
  sp::session::StopSender stop;
  std::vector<Json> errors() const {
    std::vector<Json> out;
    for (const auto& r : f.sink->records()) {
      if (r.kind == "event" && r.name == "sim-preview-error") out.push_back(r.payload);
    }
    return out;
  }
  // Blocks until the pump ends, so a test that wants to stop it meanwhile must call this from
  // another thread. A failed connect is fatal only for this function; the calling test goes on.
  void run(std::uint16_t port) {
    auto s = sp::transport::open_tcp_stream(nullptr, "127.0.0.1", port);
    ASSERT_TRUE(s) << s.error();
    sp::session::PumpContext ctx{AppHandle(f.shared), viewers, shared, {}, stop.watch(), 20ms, 7};
    sp::session::run_video_pump(std::move(ctx), std::move(*s));
  }
};

TEST(PreviewPumps, TheVideoPumpsEndsAndMessages) {
  // The length is given because the bytes begin with zeros; without it the string would be empty.
  const std::string frame = std::string("\x00\x00\x00\x01\x65\x88\x84", 7);
  struct Case {
    const char* what;
    std::string stream;
    bool hold;
    bool drop_viewer;
    std::vector<Json> errors;
    std::size_t frames;
  };
  // Ten payloads without a start code must give a single message, not ten, and the good frame sent
  // after them must still reach the viewer.
  std::string no_start_code;
  for (int i = 0; i < 10; ++i) no_start_code += packet(i, "\x41\x42\x43");
  // The first three streams close by themselves, so the closing message comes last in each. The
  // fourth declares 0xFFFFFFF0 bytes, sends 100 and holds the socket open: a pump that tried to
  // read the declared length would wait forever, so it has to give up on the length alone.
  const std::vector<Case> cases = {
      {"the helper closes the socket", header() + packet(0, frame), false, false, {"video stream closed"}, 1},
      {"a 5-byte configuration is reported and the stream goes on",
       header() + packet(1ull << 62, std::string("\x00\x00\x01\x67\x42", 5)) + packet(5, frame),
       false,
       false,
       {"codec configuration packet could not be parsed (5 bytes)", "video stream closed"},
       1},
      {"ten frames without a start code give one message",
       header() + no_start_code + packet(9, frame),
       false,
       false,
       {"video frame carried no H.264 start code; dropped", "video stream closed"},
       1},
      {"a declared 4 GiB packet ends the stream as at its end",
       header() + be64(3) + be32(0xFFFFFFF0u) + std::string(100, 'x'),
       true,
       false,
       {"video stream closed"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The server is made before the pump's objects and so destroyed after them, which lets its
    // thread see the connection closed before it is joined.
    OneShotServer server(c.stream, c.hold);
    PumpRun p;
    p.viewers.attach(Channel(1, p.f.sink));
    p.run(server.port);
    EXPECT_EQ(p.errors(), c.errors);
    std::size_t got = 0;
    // Counts only the binary records, since the same sink also holds the published events.
    for (const auto& r : p.f.sink->records()) got += r.kind == "bytes";
    EXPECT_EQ(got, c.frames);
  }
}

TEST(PreviewPumps, NoViewerLeftEndsThePumpAndAStopSaysNothing) {
  const std::string frame = std::string("\x00\x00\x00\x01\x65\x88\x84", 7);
  {
    // The server holds the connection, so the pump can return only because it found no viewer
    // left, and not because the stream ended.
    OneShotServer server(header() + packet(0, frame) + packet(1, frame), true);
    PumpRun p;
    p.f.sink->set_gone();  // the page went before the first frame
    p.viewers.attach(Channel(1, p.f.sink));
    p.run(server.port);  // returns: nobody is left to watch
    // The gone page is dropped when a frame is sent to it, and the pump then ends without an error
    // event, as there is no one to tell.
    EXPECT_EQ(p.viewers.size(), 0u);
    EXPECT_TRUE(p.errors().empty());
    // Shows that the pump closed its socket on the way out. The server's thread notices this a
    // little later, hence the polling.
    EXPECT_TRUE(poll_until([&] { return server.peer_closed.load(); }, kEventBound));
  }
  {
    // Only the stream's header is sent, so the pump sits waiting for a packet when the stop comes.
    // The stop has to interrupt that read, or the join below would never return.
    OneShotServer server(header(), true);
    PumpRun p;
    p.viewers.attach(Channel(1, p.f.sink));
    std::thread t([&] { p.run(server.port); });
    // Gives the pump time to connect and get past the header, so the stop meets it in the middle
    // of a read.
    std::this_thread::sleep_for(100ms);
    p.stop.send(true);
    t.join();
    EXPECT_TRUE(p.errors().empty());
  }
}

TEST(PreviewPumps, ViewersDropOnlyTheGonePagesAndKeepTheirOrder) {
  BridgeFixture a, b, c;
  sp::session::PreviewViewers v;
  // The answer of send tells whether a viewer is left after the attempt, and with none attached it
  // is false from the beginning. The pump relies on this to know when to end.
  EXPECT_FALSE(v.send("x"));
  v.attach(Channel(1, a.sink));
  v.attach(Channel(2, b.sink));
  v.attach(Channel(3, c.sink));
  b.sink->set_gone();
  // One gone page out of three is removed during the send and the answer stays true. Once the
  // other two are gone as well, the next send empties the list and answers false.
  EXPECT_TRUE(v.send("frame"));
  EXPECT_EQ(v.size(), 2u);
  a.sink->set_gone();
  c.sink->set_gone();
  EXPECT_FALSE(v.send("frame"));
  EXPECT_EQ(v.size(), 0u);
}

}  // namespace
}  // namespace velkor::test
