// A live Android preview as pages see it, through velkor-testhost: the frames as the channel's
// binary messages, decoded by ffmpeg back to the fixture's pictures, a second page that joins,
// input, and a stop that leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "preview_support.h"
#include "support/poll_until.h"
#include "platform/random/random.h"
#include "simulator_preview/idb.h"
#include "support/preview/fakes.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace velkor::test {
namespace {

namespace sp = simulator_preview;

// The initialiser runs before main, so the environment is registered before googletest starts the
// tests. googletest takes ownership of the object, so nothing here deletes it, and the pointer is
// kept without being read.
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Reads four bytes as a big-endian number, so 00 00 01 02 gives 258. The caller makes sure that
// `at + 4` is within the string. The cast to unsigned char matters where char is signed: a byte of
// 0x80 would widen to 0xFFFFFF80 and overwrite the bytes already gathered.
std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The page's decoder input turned back into Annex B: the avcC's SPS and PPS, then each sample's
// NAL units, each behind a start code.
std::string annexb_of(const std::string& avcc, const std::vector<std::string>& samples) {
  // The length is given because the literal starts with a zero byte: built from the bare literal,
  // the string would be empty.
  const std::string sc("\x00\x00\x00\x01", 4);
  std::string out;
  // An avcC holds the SPS length in bytes 6 and 7 and the SPS from byte 8. This reads one SPS and
  // one PPS, so a record with more of either would lose the rest.
  const std::size_t sps_len = (static_cast<unsigned char>(avcc[6]) << 8) | static_cast<unsigned char>(avcc[7]);
  out += sc + avcc.substr(8, sps_len);
  // The extra 1 steps over the PPS count byte. With an SPS of 20 bytes, `at` is 29, the PPS length
  // is in bytes 29 and 30, and the PPS starts at 31.
  const std::size_t at = 8 + sps_len + 1;
  const std::size_t pps_len = (static_cast<unsigned char>(avcc[at]) << 8) | static_cast<unsigned char>(avcc[at + 1]);
  out += sc + avcc.substr(at + 2, pps_len);
  for (const auto& s : samples) {
    // A sample is a run of NAL units, each after a four-byte length. Units of 5 and 3 bytes put
    // `i` at 0, 9 and 16, where the loop ends because no four bytes are left for another length.
    for (std::size_t i = 0; i + 4 <= s.size();) {
      const auto n = be32(s, i);
      out += sc + s.substr(i + 4, n);
      i += 4 + n;
    }
  }
  return out;
}

// One line per decoded picture, holding its MD5. If the run fails, the error text is returned in
// place of hashes, so a comparison shows it in the test's output.
std::string framemd5(const fs::path& h264) {
  auto r = platform::process::run("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i",
                                                      h264.string(), "-f", "framemd5", "-"});
  if (!r) return r.error();
  // The hashes alone: the timing columns follow the container, not the pictures.
  std::string out;
  std::size_t at = 0;
  while (at < r->out.size()) {
    auto nl = r->out.find('\n', at);
    auto line = r->out.substr(at, nl - at);
    // Lines starting with '#' are framemd5's header. In the others the hash is the last
    // comma-separated field; the space before it stays, which does no harm as both sides of the
    // comparison carry it.
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The fixture starts one test host with the fake tools in its environment and connects two pages
// to it. Messages are gathered by read() into `frames` and `events`, which grow over the whole
// test, so a later read() sees what an earlier one collected.
class PreviewHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before the host exists, and TearDown still runs after it, which is why
    // TearDown checks `host`.
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // Both variables are set before the host starts, because a process takes its environment when
    // it is created.
    path_env.emplace("PATH", fakes.bin.c_str());
    data_env.emplace("PREVIEW_FAKE_DATA", fakes.data.c_str());
    auto h = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(h) << h.error();
    host = std::move(*h);
    for (auto* p : {&page, &second}) {
      auto ws = WsClient::connect(host->port(), "/ipc?token=" + host->token());
      ASSERT_TRUE(ws) << ws.error();
      *p = std::move(*ws);
    }
    // Preview events are asked for on the first page alone; the second is there for its channel
    // and its input.
    ASSERT_TRUE(page->call("plugin:event|listen", {{"event", "sim-preview-info"}, {"target", {{"kind", "Any"}}}}));
    ASSERT_TRUE(page->call("plugin:event|listen", {{"event", "sim-preview-error"}, {"target", {{"kind", "Any"}}}}));
  }
  void TearDown() override {
    if (host) (void)host->stop(SIGTERM);
  }
  // Reads the page's messages until `done` says so: frames of `channel` (the envelope after the
  // channel and index) and events.
  template <class Done>
  bool read(WsClient& ws, std::uint64_t channel, Done done) {
    return poll_until(
        [&] {
          // One message at most is taken per turn, with a wait of up to 100 ms. `done` is asked on
          // a quiet turn too, so a condition on the clock can end the read when nothing arrives.
          auto m = ws.next_message(100ms);
          if (!m) return done();
          if (m->contains("binary")) {
            const auto bytes = (*m)["binary"].get<std::string>();
            std::uint64_t ch = 0;
            // A binary message is the channel number in eight big-endian bytes, eight bytes of
            // index, then the envelope from byte 16. Frames of another channel are dropped, so a
            // read with the wrong number loses them.
            for (int i = 0; i < 8; ++i) ch = (ch << 8) | static_cast<unsigned char>(bytes[i]);
            if (ch == channel) frames[&ws].push_back(bytes.substr(16));
          } else if ((*m)["t"] == "event") {
            events.push_back(*m);
          }
          return done();
        },
        kEventBound);
  }

  // Members are destroyed from the last to the first: the connections and the host go before the
  // environment, the temporary directory and the fakes they were started with.
  PreviewFakes fakes{{"adb", "idb", "idb_companion"}};
  TempDir tmp;
  std::optional<ScopedEnv> path_env, data_env;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsClient> page, second;
  // Keyed by the client's address, which holds for the test because `page` and `second` keep their
  // clients on the heap.
  std::map<WsClient*, std::vector<std::string>> frames;
  std::vector<Json> events;
};

TEST_F(PreviewHost, AndroidFramesReachEveryPageAndDecodeToTheFixturesPictures) {
  const auto h264 = make_h264(tmp.path(), "322x242", 24);
  ASSERT_FALSE(h264.empty());
  auto h = helper_harness(h264, tmp / "manifest.json", tmp / "control.bin", 30, true);
  ASSERT_TRUE(h->port);
  // The number after `__CHANNEL__:` is the one that comes back in the head of the binary messages,
  // so read() is given the same 7.
  auto info = page->call(
      "sim_preview_start",
      {{"channel", "__CHANNEL__:7"},
       {"sshSessionId", "local"},
       {"options", {{"serial", "emulator-5554"}, {"port", h->port}, {"adb", (fakes.bin / "adb").string()}}}});
  ASSERT_TRUE(info) << info.error();
  // The start answers before the picture size is known, so width is 0 here. The real size comes
  // later in the sim-preview-info event, checked below.
  EXPECT_EQ((*info)["width"], 0);
  // Dropping the first eight characters of the preview's id leaves the scid, which the stop must
  // name again in its pkill.
  const auto scid = (*info)["previewId"].get<std::string>().substr(8);
  // The second page joins while the stream runs and gets the frames from then on.
  ASSERT_TRUE(read(*page, 7, [&] { return frames[page.get()].size() >= 3; }));
  auto joined = second->call("sim_preview_attach", {{"channel", "__CHANNEL__:9"}});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ((*joined)["codecString"].get<std::string>().substr(0, 5), "avc1.");

  const auto m = read_manifest(tmp / "manifest.json");
  ASSERT_TRUE(read(*page, 7, [&] { return frames[page.get()].size() >= m.envelopes.size(); }));
  // The manifest holds the envelopes expected for this stream, so the page's frames are compared
  // with it byte for byte, in order and with none added or lost.
  EXPECT_EQ(frames[page.get()], m.envelopes);
  ASSERT_TRUE(read(*second, 9,
                   [&] { return !frames[second.get()].empty() && frames[second.get()].back() == m.envelopes.back(); }));
  const auto& later = frames[second.get()];
  // Strictly fewer frames show that the page really joined late. The check also keeps the iterator
  // arithmetic on the next line within the manifest.
  ASSERT_LT(later.size(), m.envelopes.size());
  // The late page must hold an unbroken tail of the stream: with 20 frames out of 24, its first is
  // compared with the manifest's envelope at index 4.
  EXPECT_TRUE(std::equal(later.begin(), later.end(), m.envelopes.end() - static_cast<long>(later.size())));

  // What the page's decoder is given decodes to the fixture's pictures.
  Json published;
  // If the size or codec was published more than once, the last event is the one kept.
  for (const auto& e : events) {
    if (e["event"] == "sim-preview-info") published = e["payload"];
  }
  ASSERT_TRUE(published.is_object());
  // Neither 322 nor 242 is a multiple of 16, so H.264 codes the picture as 336x256 and crops it.
  // The exact figures come out only if the SPS cropping is applied.
  EXPECT_EQ(published["width"], 322);
  EXPECT_EQ(published["height"], 242);
  const auto avcc = text::base64_decode(published["description"].get<std::string>());
  ASSERT_TRUE(avcc);
  std::vector<std::string> samples;
  // Thirteen bytes of envelope come before the sample, whose NAL units are length-prefixed as
  // annexb_of() expects.
  for (const auto& fr : frames[page.get()]) samples.push_back(fr.substr(13));
  write_file(tmp / "page.h264", annexb_of(std::string(avcc->begin(), avcc->end()), samples));
  const auto want = framemd5(h264);
  // The count guards the comparison after it: if ffmpeg failed in the same way on both files, the
  // two texts could be equal without a single picture decoded.
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 24);
  EXPECT_EQ(framemd5(tmp / "page.h264"), want);

  // The touch comes from the page that joined, not from the one that started the preview, and
  // still has to reach the device's control socket.
  ASSERT_TRUE(
      second->call("sim_preview_touch",
                   {{"action", "down"}, {"x", 161}, {"y", 121}, {"width", 322}, {"height", 242}, {"pressure", 0.5}}));
  // One touch is a message of 32 bytes. Its length is checked here, not its content, and it is
  // polled for because the bytes arrive in the file after the call has returned.
  EXPECT_TRUE(poll_until([&] { return read_file(tmp / "control.bin").size() == 32; }, kEventBound));
  ASSERT_TRUE(page->call("sim_preview_stop", Json::object()));
  // The log is read once, straight after the reply and without polling, so the stop must have run
  // its cleanup commands before it answers.
  const auto log = fakes.log();
  EXPECT_NE(log.find(fmt::format("forward --remove tcp:{}", h->port)), std::string::npos) << log;
  EXPECT_NE(log.find("shell pkill -f scid=" + scid), std::string::npos) << log;
  // Whatever the stop leaves in flight comes within a moment; none of it is an error.
  const auto until = std::chrono::steady_clock::now() + 300ms;
  (void)read(*page, 0, [&] { return std::chrono::steady_clock::now() > until; });
  for (const auto& e : events) EXPECT_NE(e["event"], "sim-preview-error") << e.dump();
}

// The eight-byte counterpart of be32(), used for the timestamp that starts at byte 1 of an
// envelope. The caller makes sure that `at + 8` is within the string.
std::uint64_t be64(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST_F(PreviewHost, IosFramesStagesAndAStopThatEndsTheStream) {
  // A random udid lets the searches by command line below find this run's processes and not those
  // of another.
  const auto udid = "SIM-" + platform::random_uuid_hex().substr(0, 12);
  // The companion outlives the preview, as it does on a Mac: the test ends it, whatever happened.
  struct EndCompanion {
    std::string udid;
    ~EndCompanion() {
      // Being in a destructor, this also runs when an ASSERT leaves the test early. The remove
      // takes an error_code so that a failure cannot throw out of the destructor.
      for (auto pid : pids_with_cmdline("--udid " + udid)) ::kill(pid, SIGKILL);
      std::error_code ec;
      fs::remove(sp::idb::companion_socket_path(udid), ec);
    }
  } end_companion{udid};
  // The stages are reported while sim_preview_start is still running, so the page must be
  // listening before the call.
  ASSERT_TRUE(page->call("plugin:event|listen", {{"event", "sim-preview-stage"}, {"target", {{"kind", "Any"}}}}));
  fakes.put(
      "idb-describe",
      R"({"name":"iPhone 15","state":"Booted","screen_dimensions":{"width":1179,"height":2556,"width_points":393,"height_points":852}})");
  fakes.put("idb-video", read_file(make_h264(tmp.path())));
  // The held stream stays open after its last byte, which leaves the stop at the end something to
  // end.
  fakes.put("idb-stream-hold", "");
  auto info = page->call(
      "sim_preview_start",
      {{"channel", "__CHANNEL__:5"},
       {"sshSessionId", "local"},
       {"options", {{"serial", udid}, {"platform", "ios"}, {"maxSize", 1280}, {"idb", (fakes.bin / "idb").string()}}}});
  ASSERT_TRUE(info) << info.error();
  // The longer side is brought down to maxSize and the other keeps the ratio: 1179 * 1280 / 2556
  // is 590.4, so 590.
  EXPECT_EQ((*info)["width"], 590);
  EXPECT_EQ((*info)["height"], 1280);
  // The last access unit waits for the next one, which a held stream never sends.
  ASSERT_TRUE(read(*page, 5, [&] { return frames[page.get()].size() >= 11; }));
  std::vector<std::string> stages;
  for (const auto& e : events) {
    if (e["event"] == "sim-preview-stage") stages.push_back(e["payload"]["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"companion", "describe", "stream"}));
  // Starting from 0 with a strict comparison asks that the first timestamp is above zero and that
  // no two frames share one.
  std::uint64_t last = 0;
  for (const auto& fr : frames[page.get()]) {
    EXPECT_GT(be64(fr, 1), last);
    last = be64(fr, 1);
  }
  // Without its first twelve characters, the preview's id is the part that names the pid file.
  const auto pid_file = fs::path("/tmp/tarnix-idb-" + (*info)["previewId"].get<std::string>().substr(12) + ".pid");
  ASSERT_TRUE(page->call("sim_preview_stop", Json::object()));
  // The pid file has to be gone by the time the stop answers, while the process itself is given
  // time to disappear.
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_TRUE(poll_until([&] { return pids_with_cmdline("video-stream --udid " + udid).empty(); }, kEventBound));
}

// The same Android preview on a fixture terminal's SSH host: the helper uploaded, its sockets
// reached through direct-tcpip channels of the terminal's connection.
TEST_F(PreviewHost, AndroidThroughATerminalsSshHost) {
  VELKOR_NEED_SSHD();
  auto* sshd = Sshd::get();
  // The variables are set before the start so that sessions on this server get the fakes.
  sshd->session_env = {"PATH=" + fakes.bin.string(), "PREVIEW_FAKE_DATA=" + fakes.data.string()};
  ASSERT_TRUE(sshd->start(Sshd::Variant::Normal));
  // The server is shared with other tests, and the fakes' directory does not outlive this one. The
  // destructor puts the plain environment back, on an early return too.
  struct Restore {
    Sshd* s;
    ~Restore() {
      s->session_env.clear();
      (void)s->start(Sshd::Variant::Normal);
    }
  } restore{sshd};
  auto id = page->call("ssh_connect", {{"config",
                                        {{"host", "127.0.0.1"},
                                         {"port", sshd->port},
                                         {"username", sshd->user},
                                         {"authType", "key"},
                                         {"keyPath", sshd->key_plain.string()}}},
                                       {"tmuxSession", nullptr}});
  ASSERT_TRUE(id) << id.error();
  const auto h264 = make_h264(tmp.path());
  auto h = helper_harness(h264, tmp / "manifest.json", tmp / "control.bin", 0, true);
  ASSERT_TRUE(h->port);
  // No adb path is given here, so the host's own lookup has to find the fake on the session's
  // PATH.
  auto info = page->call("sim_preview_start", {{"channel", "__CHANNEL__:6"},
                                               {"sshSessionId", *id},
                                               {"options", {{"serial", "emulator-5554"}, {"port", h->port}}}});
  ASSERT_TRUE(info) << info.error();
  // Only the end of the path is compared, since what comes before it depends on the account's
  // home.
  EXPECT_TRUE((*info)["serverPath"].get<std::string>().ends_with("/.velkor/scrcpy-server-v5.0.1"));
  const auto m = read_manifest(tmp / "manifest.json");
  ASSERT_TRUE(read(*page, 6, [&] { return frames[page.get()].size() >= m.envelopes.size(); }));
  EXPECT_EQ(frames[page.get()], m.envelopes);
  ASSERT_TRUE(page->call("sim_preview_text", {{"text", "hi"}}));
  // The whole file is compared, so the text must be the first and only thing written to the
  // control socket.
  EXPECT_TRUE(
      poll_until([&] { return read_file(tmp / "control.bin") == sp::protocol::text_message("hi"); }, kEventBound));
  ASSERT_TRUE(page->call("sim_preview_stop", Json::object()));
  EXPECT_NE(fakes.log().find(fmt::format("forward --remove tcp:{}", h->port)), std::string::npos) << fakes.log();
  (void)page->call("ssh_disconnect", {{"sessionId", *id}});
}

// A page's options naming a key twice: which device was meant cannot be told, so nothing runs.
TEST_F(PreviewHost, OptionsNamingAKeyTwiceAreRefusedBeforeAnythingRuns) {
  // The request is written by hand because a Json object cannot hold the same key twice. The id
  // 4242 is what the reply is recognised by.
  page->send_text(R"({"t":"invoke","id":4242,"cmd":"sim_preview_start","args":{"channel":"__CHANNEL__:1",)"
                  R"("sshSessionId":"local","options":{"serial":"emulator-5554","port":1,"serial":"emulator-5556"}}})");
  Json reply;
  ASSERT_TRUE(poll_until(
      [&] {
        auto m = page->next_message(100ms);
        // value() with a default lets events and binary messages, which may have neither key, pass
        // without a throw. `reply` stays null until the right message comes, and so serves as the
        // condition.
        if (m && (*m).value("t", "") == "reply" && (*m).value("id", 0) == 4242) reply = *m;
        return reply.is_object();
      },
      kEventBound));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "invalid args `options` for command `sim_preview_start`: duplicate field `serial`");
  // An empty log shows that none of the fake tools was started.
  EXPECT_EQ(fakes.log(), "");
}

}  // namespace
}  // namespace velkor::test
