// Real encoder output through the splitter and the assembler, checked against ffmpeg's own
// reading of the same streams: access units and key frames as ffprobe counts them, the avcC
// record ffmpeg writes into an MP4, and a stream rebuilt from our records alone that decodes to
// the very same pictures.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <random>

#include "platform/process/process.h"
#include "simulator_preview/protocol.h"
#include "simulator_preview/transport.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velkor::simulator_preview::protocol {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

// Gives back the program's standard output only. A failure is recorded without ending the test,
// and the caller goes on with an empty string, so each caller needs a check of its own that an
// empty result cannot pass.
std::string run_out(const std::string& program, const std::vector<std::string>& args) {
  process::Options o;
  o.timeout = std::chrono::seconds(120);
  auto r = process::run(program, args, o);
  // Two kinds of failure: no result at all carries its own error, while a run with a non-zero exit
  // code is reported by what it wrote to standard error.
  if (!r || r->exit_code != 0) {
    ADD_FAILURE() << program << " failed: " << (r ? r->err : r.error());
    return {};
  }
  return r->out;
}

// Cuts the stream into pieces of the given size, the last one shorter, and collects the events.
// The size must not be 0, or the loop would never advance. The events must not depend on it, which
// is what the callers compare.
std::vector<AvcEvent> assemble(std::string_view stream, std::size_t piece) {
  AnnexBSplitter splitter;
  AvcAssembler assembler;
  std::vector<AvcEvent> events;
  auto take = [&](std::string_view nal) {
    for (auto& e : assembler.push(nal)) events.push_back(std::move(e));
  };
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    for (const auto& nal : splitter.push(stream.substr(at, piece))) take(nal);
  }
  // The splitter's last NAL unit comes out only here. It has to reach the assembler before the
  // assembler's own finish, because it belongs to the last access unit.
  if (auto last = splitter.finish()) take(*last);
  for (auto& e : assembler.finish()) events.push_back(std::move(e));
  return events;
}

// Each byte goes through unsigned char first: where char is signed, a byte such as 0xFF would
// otherwise widen to 0xFFFFFFFF and spoil the bits above it. The caller makes sure that four bytes
// are there.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

// Annex B again, from nothing but the configurations and samples we made.
std::string rebuild(const std::vector<AvcEvent>& events) {
  // The length is given because the literal begins with a zero byte; without it the string would
  // end up empty.
  const std::string sc("\x00\x00\x00\x01", 4);
  std::string out;
  for (const auto& e : events) {
    if (auto* c = std::get_if<AvcConfig>(&e)) {
      const auto& a = c->avcc;
      // The SPS length stands at byte 6 and its bytes at 8; one count byte follows, then the PPS
      // length and bytes. With an SPS of 20 bytes, the PPS length is at 29 and the PPS at 31. Only
      // the first set of each kind is taken.
      const std::size_t l1 = be16(a, 6);
      const std::size_t l2 = be16(a, 9 + l1);
      out += sc + a.substr(8, l1) + sc + a.substr(11 + l1, l2);
    } else {
      const auto& s = std::get<AccessUnit>(e).sample;
      // Every NAL unit follows a four-byte length. For units of 5 and 7 bytes the lengths are read
      // at 0 and 9, and the loop ends at 20. A rest too short for a length is left out.
      for (std::size_t at = 0; at + 4 <= s.size();) {
        const std::size_t n = be32(s, at);
        out += sc + s.substr(at + 4, n);
        at += 4 + n;
      }
    }
  }
  return out;
}

// The avcC box ffmpeg writes when it copies the stream into an MP4.
std::string mp4_avcc(const fs::path& h264, const fs::path& mp4) {
  // The stream is copied, not encoded again, so the box holds the encoder's own parameter sets.
  run_out("ffmpeg",
          {"-hide_banner", "-loglevel", "error", "-y", "-f", "h264", "-i", h264.string(), "-c", "copy", mp4.string()});
  auto bytes = test::read_file(mp4);
  auto at = bytes.find("avcC");
  if (at == std::string::npos || at < 4) return {};
  // A box's size stands just before its type and counts both fields: a size of 50 leaves 42 bytes
  // of content.
  const std::size_t size = be32(bytes, at - 4);
  return bytes.substr(at + 4, size - 8);
}

// One line for each decoded picture, with its checksum. The lines starting with # describe the run
// and the stream rather than a picture, so they are dropped before two results are compared.
std::string framemd5(const fs::path& h264) {
  auto out = run_out("ffmpeg",
                     {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i", h264.string(), "-f", "framemd5", "-"});
  std::string kept;
  std::size_t at = 0;
  while (at < out.size()) {
    auto nl = out.find('\n', at);
    auto line = out.substr(at, nl - at);
    if (!line.starts_with("#")) kept += line + "\n";
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return kept;
}

// The name is the stem of the stream's file in the temporary folder, and of the MP4 and the
// rebuilt stream made from it.
struct Fixture {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // every configuration, in order
};

TEST(H264Fixtures, AccessUnitsConfigurationAndPicturesMatchFfmpeg) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir tmp;
  run_out("bash", {VELKOR_H264_SCRIPT, tmp.path().string()});
  const Fixture fixtures[] = {
      {"baseline-1920x1080", {{1920, 1080}}},
      {"baseline-322x242", {{322, 242}}},
      {"high-cqm-jvt", {{640, 360}}},
      {"high444", {{640, 360}}},
      {"interlaced", {{640, 480}}},
      {"slices-4", {{640, 360}}},
      {"aud", {{640, 360}}},
      {"size-change", {{640, 360}, {320, 240}}},
  };
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    const auto file = tmp.path() / (std::string(fx.name) + ".h264");
    const auto stream = test::read_file(file);
    ASSERT_FALSE(stream.empty());
    // The stream taken in one piece is the reference. Pieces of one byte then cut through every
    // start code and every NAL header.
    const auto events = assemble(stream, stream.size());
    for (std::size_t piece : {std::size_t{1}, std::size_t{1024}, std::size_t{65536}}) {
      EXPECT_TRUE(assemble(stream, piece) == events) << "chunks of " << piece;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::string keys;
    // Points into events, which is const and outlives every use of it below.
    const AvcConfig* first = nullptr;
    for (const auto& e : events) {
      if (auto* c = std::get_if<AvcConfig>(&e)) {
        sizes.emplace_back(c->width, c->height);
        if (!first) first = c;
      } else {
        // One line for each access unit, in the same form as ffprobe's flags are brought to below,
        // so that the two strings compare directly.
        keys += std::get<AccessUnit>(e).key ? "K\n" : "_\n";
      }
    }
    EXPECT_EQ(sizes, fx.sizes);
    // ffprobe's packets of the raw stream are its access units, with their key flags.
    auto probed = run_out("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=flags", "-of",
                                      "csv=p=0", file.string()});
    std::string probed_keys;
    // Only the first character of a line counts, and empty lines are passed over. A last line
    // without a newline still counts, since npos is greater than any position.
    for (std::size_t at = 0; at < probed.size();) {
      auto nl = probed.find('\n', at);
      if (nl > at) probed_keys += probed[at] == 'K' ? "K\n" : "_\n";
      at = nl == std::string::npos ? probed.size() : nl + 1;
    }
    EXPECT_EQ(keys, probed_keys);
    // Without a lower bound, a run that found no access units on either side would pass as equal.
    EXPECT_GE(std::count(keys.begin(), keys.end(), '\n'), 8) << keys;
    EXPECT_EQ(keys.substr(0, 2), "K\n");

    ASSERT_NE(first, nullptr);
    const auto boxed = mp4_avcc(file, tmp.path() / (std::string(fx.name) + ".mp4"));
    // Has to be fatal: an empty box would make the reads of bytes 1 to 3 below go out of range.
    ASSERT_GE(boxed.size(), first->avcc.size());
    // The high profiles' box carries the chroma and bit-depth bytes after the parameter sets,
    // which the page's decoder does not need; up to them it is ours byte for byte.
    EXPECT_EQ(boxed.substr(0, first->avcc.size()), first->avcc);
    // Bytes 1 to 3 of the record are the profile, the compatibility flags and the level; 42 E0 1E
    // would give avc1.42E01E.
    EXPECT_EQ(first->codec_string,
              fmt::format("avc1.{:02X}{:02X}{:02X}", static_cast<unsigned char>(boxed[1]),
                          static_cast<unsigned char>(boxed[2]), static_cast<unsigned char>(boxed[3])));

    const auto rebuilt = tmp.path() / (std::string(fx.name) + ".rebuilt.h264");
    test::write_file(rebuilt, rebuild(events));
    const auto want = framemd5(file);
    // Two failed decodes would both give an empty string and compare equal, so the original's list
    // must have pictures in it.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(framemd5(rebuilt), want);
  }
}

// Two digits make a byte, so "0aff" gives 0x0A and 0xFF. An odd last digit is ignored, and text
// that is not hex makes stoi throw.
std::string unhex(const std::string& h) {
  std::string b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The helper's socket as the writer plays it, read over TCP: every item whole at any chunking.
TEST(VideoSocket, TheWritersStreamGivesItsPayloadsWhole) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir tmp;
  const auto h264 = tmp.path() / "v.h264", manifest = tmp.path() / "m.json";
  run_out("ffmpeg",
          {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=322x242:rate=30", "-frames:v",
           "12", "-c:v", "libx264", "-g", "5", "-x264-params", "aud=1", "-f", "h264", h264.string()});
  test::ScriptPeer writer({"/usr/bin/python3", VELKOR_VIDEO_WRITER, "--h264", h264.string(), "--manifest",
                           manifest.string(), "--name", "Pixel 7 Pro", "--session", "322x242"});
  ASSERT_NE(writer.port, 0);
  auto sock = transport::open_tcp_stream(nullptr, "127.0.0.1", writer.port);
  ASSERT_TRUE(sock) << sock.error();
  std::string stream;
  for (;;) {
    auto c = sock->next_chunk();
    if (c.kind == transport::ChunkKind::End) break;
    stream += c.bytes;
  }
  const auto m = nlohmann::json::parse(test::read_file(manifest));
  // The three opening events are not in the manifest, so they are written out here; its packets
  // follow in their order.
  std::vector<Event> want = {DeviceNameEvent{"Pixel 7 Pro"}, CodecEvent{VideoCodec::H264}, SessionEvent{322, 242}};
  for (const auto& p : m["packets"]) {
    if (p["kind"] == "config") {
      want.emplace_back(ConfigEvent{unhex(p["payload"])});
    } else {
      want.emplace_back(PacketEvent{unhex(p["payload"]), p["pts"].get<std::uint64_t>(), p["key"].get<bool>()});
    }
  }
  // Three opening events and at least one packet for each of the 12 frames. This also guards the
  // access to want[3] below.
  ASSERT_GE(want.size(), 3u + 12u);
  // A fixed seed, so that a failing round cuts the stream in the same places on the next run.
  std::mt19937 rng(9);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Demuxer d(true);
    std::vector<Event> got;
    for (std::size_t at = 0; at < stream.size();) {
      // Rounds 0 to 2 use fixed sizes, the later ones a new size from 1 to 5000 for every piece.
      // The last piece may ask for more than is left; substr shortens it.
      const std::size_t n = round == 0 ? 1 : round == 1 ? 1024 : round == 2 ? 65536 : 1 + rng() % 5000;
      d.push(std::string_view(stream).substr(at, n), got);
      at += n;
    }
    EXPECT_TRUE(got == want) << got.size() << " events of " << want.size();
  }
  // The configuration and frames it carries become our records as the Android path makes them.
  const auto& config = std::get<ConfigEvent>(want[3]).payload;
  EXPECT_TRUE(avcc_from_annexb(config));
  for (std::size_t i = 4; i < want.size(); ++i) {
    if (auto* p = std::get_if<PacketEvent>(&want[i])) {
      EXPECT_TRUE(avcc_sample(p->payload)) << i;
    }
  }
}

}  // namespace
}  // namespace velkor::simulator_preview::protocol
