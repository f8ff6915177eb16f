/*
 * Plays a generated H.264 stream through a scripted peer and gives session tests what they need to
 * compare the result. make_h264 writes the stream, helper_harness starts the Python writer on it,
 * and read_manifest turns the writer's manifest into the envelopes a page should receive. The
 * Preview fixture registers the commands against fake tools, starts sessions and reads frames and
 * events back from the bridge's sink. A test starts the harness before the session, since the
 * session needs the port to connect to.
 */
#pragma once
// What the preview's session tests share: an x264 stream made at test time, the helper's video
// socket played from it (tests/support/preview/video_writer.py), and the envelopes a page must
// get for each of the writer's media packets.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/sim_preview.h"
#include "commands/ssh_cmd.h"
#include "platform/process/process.h"
#include "support/preview/fakes.h"
#include "simulator_preview/protocol.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velkor::test {

inline std::string unhex(const std::string& h) {
  std::string out;
  // Goes pair by pair and drops an odd last digit, so "4a5" gives the single byte 0x4a. A pair
  // that does not start with a hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// `frames` frames of ffmpeg's test pattern, with access-unit delimiters; empty without ffmpeg.
inline std::filesystem::path make_h264(const std::filesystem::path& dir, const std::string& size = "322x242",
                                       int frames = 12) {
  const auto out = dir / ("v-" + size + ".h264");
  // With "-g 5" a keyframe comes at least every five frames, so the default 12 frames hold several
  // and not just the first.
  auto r = platform::process::run(
      "/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=" + size + ":rate=30", "-frames:v", std::to_string(frames), "-c:v", "libx264",
                          "-g", "5", "-x264-params", "aud=1", "-f", "h264", out.string()});
  if (!r || r->exit_code != 0) return {};
  return out;
}

struct Manifest {
  std::vector<std::string> envelopes;  // one per media packet, as a page must receive them
  std::string config;                  // the first configuration packet's Annex B payload
};

inline Manifest read_manifest(const std::filesystem::path& p) {
  Manifest m;
  const auto j = nlohmann::json::parse(read_file(p));
  for (const auto& pk : j["packets"]) {
    const auto payload = unhex(pk["payload"]);
    if (pk["kind"] == "config") {
      if (m.config.empty()) m.config = payload;
      continue;
    }
    auto sample = simulator_preview::protocol::avcc_sample(payload);
    // The expected envelopes come from the product's own encoder, so comparing against them checks
    // delivery and order, not the envelope format itself.
    m.envelopes.push_back(simulator_preview::protocol::encode_frame_envelope(pk["key"].get<bool>() ? 1 : 0,
                                                                             pk["pts"].get<std::uint64_t>(), *sample));
  }
  return m;
}

// The helper's sockets on 127.0.0.1: video from `h264`, control bytes kept in `control`.
inline std::unique_ptr<ScriptPeer> helper_harness(const std::filesystem::path& h264,
                                                  const std::filesystem::path& manifest,
                                                  const std::filesystem::path& control, double fps, bool hold) {
  // The session size is fixed and equals the default of make_h264, so a stream of another size
  // would not agree with it.
  std::vector<std::string> argv{"/usr/bin/python3", VELKOR_VIDEO_WRITER, "--h264",  h264.string(), "--manifest",
                                manifest.string(),  "--session",         "322x242", "--control",   control.string()};
  if (fps > 0) {
    argv.push_back("--fps");
    argv.push_back(std::to_string(fps));
  }
  if (hold) argv.push_back("--hold");
  return std::make_unique<ScriptPeer>(argv);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::sim_preview::SimPreviewState;

inline std::string bytes_of(const Json& arr) {
  std::string s;
  for (const auto& b : arr) s.push_back(static_cast<char>(b.get<int>()));
  return s;
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
inline std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    f.shared->states.manage(ssh);
    f.shared->states.manage(state);
    commands::sim_preview::register_commands(f.table);
    state->helper_dirs = {VELKOR_HELPER_DIR};
    // The product's waits, shortened: a test never sits out 150 s of booting.
    state->limits.boot_wait = 300ms;
    state->limits.boot_step = 50ms;
    state->limits.listener_step = 5ms;
    state->limits.pump_wake = 20ms;
    // PATH is replaced by the directory of fakes, which is why ffmpeg and python3 are started by
    // absolute path.
    path_env.emplace("PATH", fakes.bin.c_str());
    data_env.emplace("PREVIEW_FAKE_DATA", fakes.data.c_str());
    home_env.emplace("ANDROID_HOME", nullptr);
    root_env.emplace("ANDROID_SDK_ROOT", nullptr);
  }
  // Runs while the members still exist. The result is dropped because a test may have no session
  // left to stop.
  void TearDown() override { (void)f.call("sim_preview_stop", Json::object()); }

  Json options(std::uint16_t port, Json more = Json::object()) {
    Json o{{"serial", " emulator-5554 "}, {"port", port}, {"adb", (fakes.bin / "adb").string()}};
    // Keys in "more" replace the defaults, so a test can override the padded serial or the adb
    // path.
    for (auto& [k, v] : more.items()) o[k] = v;
    return o;
  }
  Result<Json> start(Json opts, std::uint64_t channel = 1, const std::string& host = "local") {
    return f.call("sim_preview_start", {{"channel", channel}, {"sshSessionId", host}, {"options", opts}});
  }
  std::vector<std::string> frames(std::uint64_t channel = 1) const {
    std::vector<std::string> out;
    for (const auto& r : f.sink->records()) {
      if (r.kind == "bytes" && r.channel == channel) out.push_back(bytes_of(r.payload));
    }
    return out;
  }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& r : f.sink->records()) {
      if (r.kind == "event" && r.name == name) out.push_back(r.payload);
    }
    return out;
  }
  std::unique_ptr<ScriptPeer> harness(double fps = 0, bool hold = true) {
    h264 = make_h264(tmp.path());
    // Null means that no stream could be made, so a test must check the pointer before using it.
    if (h264.empty()) return nullptr;
    return helper_harness(h264, tmp / "manifest.json", tmp / "control.bin", fps, hold);
  }
  std::string control_bytes() const { return read_file(tmp / "control.bin"); }

  PreviewFakes fakes{{"adb", "emulator", "idb", "idb_companion", "xcrun"}};
  TempDir tmp;
  fs::path h264;
  BridgeFixture f;
  std::shared_ptr<commands::ssh::SshState> ssh = std::make_shared<commands::ssh::SshState>();
  std::shared_ptr<SimPreviewState> state = std::make_shared<SimPreviewState>();
  // Declared last, so the environment is restored before the fakes and the temporary directory are
  // destroyed.
  std::optional<ScopedEnv> path_env, data_env, home_env, root_env;
};

// GTEST_SKIP returns from the enclosing function, so this belongs in the test body; in a helper
// the test would carry on.
#define NEED_FFMPEG() \
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed"

}  // namespace velkor::test
