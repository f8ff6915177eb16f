// The device preview's two hot paths, each against the plain tool doing the same work:
//   - 60 s of 1080p60 H.264 (x264 at 20 Mbit/s, made at run time in a temporary folder): the
//     Android path (the helper's socket through Demuxer, each frame to an AVCC sample and its
//     envelope) and the iOS path (Annex B through the splitter and the assembler, each access
//     unit to its envelope), fed in 64 KiB and in 1 KiB chunks, against
//     `ffmpeg -f h264 -i f -c copy -f null -` reading the same file (target: ratio >= 1, 1 KiB
//     within 10 % of 64 KiB), beside the chunks copied once alone and the same paths fed from the
//     cache (4 MiB 40 times over, as a socket's read hands bytes over);
//   - transport::exec of `true` on a terminal's borrowed connection against `ssh host true` over
//     a warm ControlMaster (target: median ratio <= 1.2);
//   - frame latency of a running Android preview: 10 s of 1080p60 written by a harness at 60 fps
//     as the helper's socket, from each packet's write to its envelope reaching the viewer's
//     sink (the video pump: TCP, Demuxer, AVCC sample, envelope, PreviewViewers), against a
//     plain TCP relay that hands the same sink the bytes as they come (target: median at most
//     1 ms above the relay's). Median and p99 of each.
// Medians of five rounds taking turns. Needs ffmpeg for the first, root and sshd for the second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "db/db.h"
#include "platform/process/process.h"
#include "simulator_preview/simulator_preview.h"
#include "ssh/client.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
namespace fs = std::filesystem;
namespace protocol = simulator_preview::protocol;
using bench::median;
using bench::must;
using bench::time_ms;
constexpr int kRounds = 5;
// The formats' rounds are short (tens of ms) and swing with the machine's load: more of them.
constexpr int kFormatRounds = 9;

std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The helper's socket for the same stream: its preamble, the parameter sets as one configuration
// packet, then one media packet per access unit, as the helper frames them.
std::string helper_socket(const std::string& annexb) {
  std::string out = std::string(1, '\0') + std::string(64, '\0') + "h264";
  out += std::string("\x80\x00\x00\x00", 4) + be(1920, 4) + be(1080, 4);
  std::string frame, params;
  std::uint64_t pts = 0;
  bool key = false;
  auto flush = [&] {
    if (frame.empty()) return;
    out += be(pts | (key ? 1ull << 61 : 0), 8) + be(frame.size(), 4) + frame;
    pts += 16666;
    frame.clear();
    key = false;
  };
  for (auto nal : protocol::split_nal_units(annexb)) {
    const int t = static_cast<unsigned char>(nal[0]) & 0x1F;
    const std::string unit = std::string("\x00\x00\x00\x01", 4) + std::string(nal);
    if (t == 7 || t == 8) {
      flush();
      params += unit;
      if (t == 8) {
        out += be(1ull << 62, 8) + be(params.size(), 4) + params;
        params.clear();
      }
    } else if (t == 1 || t == 5) {
      if (!frame.empty() && nal.size() > 1 && (static_cast<unsigned char>(nal[1]) & 0x80)) flush();
      frame += unit;
      key = key || t == 5;
    }
  }
  flush();
  return out;
}

// Bytes of envelopes made, so nothing is optimised away and both paths can be compared.
std::size_t android_path(const std::string& socket, std::size_t chunk) {
  protocol::Demuxer demuxer(true);
  std::vector<protocol::Event> events;
  std::size_t sent = 0;
  for (std::size_t at = 0; at < socket.size(); at += chunk) {
    demuxer.push(std::string_view(socket).substr(at, chunk), events);
    for (auto& e : events) {
      if (auto* p = std::get_if<protocol::PacketEvent>(&e)) {
        if (auto sample = protocol::avcc_sample(p->payload)) {
          sent += protocol::encode_frame_envelope(p->key ? 1 : 0, p->pts, *sample).size();
        }
      } else if (auto* c = std::get_if<protocol::ConfigEvent>(&e)) {
        sent += protocol::avcc_from_annexb(c->payload).value_or("").size();
      }
    }
    events.clear();
  }
  return sent;
}

std::size_t ios_path(const std::string& annexb, std::size_t chunk) {
  protocol::AnnexBSplitter splitter;
  protocol::AvcAssembler assembler;
  std::size_t sent = 0, t = 0;
  auto forward = [&](std::vector<protocol::AvcEvent> events) {
    for (auto& e : events) {
      if (auto* au = std::get_if<protocol::AccessUnit>(&e)) {
        sent += protocol::encode_frame_envelope(au->key ? 1 : 0, ++t, au->sample).size();
      }
    }
  };
  for (std::size_t at = 0; at < annexb.size(); at += chunk) {
    for (auto& nal : splitter.push(std::string_view(annexb).substr(at, chunk))) forward(assembler.push(std::move(nal)));
  }
  if (auto last = splitter.finish()) forward(assembler.push(std::move(*last)));
  forward(assembler.finish());
  return sent;
}

double ffmpeg_copy_ms(const fs::path& file) {
  return time_ms([&] {
    platform::process::Options o;
    o.timeout = std::chrono::minutes(5);
    auto r = platform::process::run(
        "ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i", file.string(), "-c", "copy", "-f", "null", "-"}, o);
    must(r && r->exit_code == 0, "ffmpeg -c copy");
  });
}

void stream_formats() {
  if (!fs::exists("/usr/bin/ffmpeg")) {
    std::printf("preview formats bench skipped: ffmpeg is not installed\n");
    return;
  }
  test::TempDir dir;
  const auto file = dir.path() / "1080p60.h264";
  platform::process::Options o;
  o.timeout = std::chrono::minutes(20);
  auto enc = platform::process::run(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error",      "-f",       "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=60",
       "-t",           "60",        "-c:v",       "libx264",  "-preset", "veryfast", "-b:v",
       "20M",          "-maxrate",  "20M",        "-bufsize", "40M",     "-pix_fmt", "yuv420p",
       "-f",           "h264",      file.string()},
      o);
  must(enc && enc->exit_code == 0, "the x264 encoding of the benchmark's stream");
  const std::string annexb = [&] {
    std::string s;
    auto f = std::fopen(file.c_str(), "rb");
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }();
  const std::string socket = helper_socket(annexb);
  const double mb = static_cast<double>(annexb.size()) / 1e6;
  std::vector<double> ff, a64, a1, i64, i1;
  // The two chunkings take turns which goes first (64 KiB, 1 KiB, then 1 KiB, 64 KiB), so neither
  // always runs on the heap and caches the other left.
  for (int r = 0; r < kFormatRounds; ++r) {
    ff.push_back(ffmpeg_copy_ms(file));
    std::size_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    auto both = [&](auto large, auto small) {
      if (r % 2 == 0) {
        large();
        small();
      } else {
        small();
        large();
      }
    };
    both([&] { a64.push_back(time_ms([&] { s1 = android_path(socket, 65536); })); },
         [&] { a1.push_back(time_ms([&] { s2 = android_path(socket, 1024); })); });
    both([&] { i64.push_back(time_ms([&] { s3 = ios_path(annexb, 65536); })); },
         [&] { i1.push_back(time_ms([&] { s4 = ios_path(annexb, 1024); })); });
    must(s1 == s2 && s3 == s4 && s1 > annexb.size() / 2, "both chunkings make the same envelopes");
  }
  const double f = median(ff);
  auto line = [&](const char* what, const std::vector<double>& v) {
    const double m = median(v);
    std::printf("  %-28s %8.1f ms  %7.0f MB/s  ratio to ffmpeg %.2f\n", what, m, mb / (m / 1e3), f / m);
  };
  std::printf("preview formats: 60 s of 1080p60 x264 at 20 Mbit/s, %.1f MB, medians of %d rounds\n", mb, kFormatRounds);
  std::printf("  %-28s %8.1f ms  %7.0f MB/s\n", "ffmpeg -c copy -f null", f, mb / (f / 1e3));
  line("Demuxer to envelope, 64 KiB", a64);
  line("Demuxer to envelope, 1 KiB", a1);
  line("splitter+assembler, 64 KiB", i64);
  line("splitter+assembler, 1 KiB", i1);
  std::printf("  1 KiB against 64 KiB: Demuxer %.2f, splitter+assembler %.2f\n", median(a1) / median(a64),
              median(i1) / median(i64));

  // The same chunks only copied once into a read buffer: what reading the 151 MB string in
  // pieces costs by itself (small copies out of memory the caches do not hold are slower per
  // byte than large ones, whoever makes them).
  std::vector<double> r64, r1;
  for (int r = 0; r < kFormatRounds; ++r) {
    for (auto [chunk, into] : {std::pair{std::size_t{65536}, &r64}, std::pair{std::size_t{1024}, &r1}}) {
      std::string buf(65536, '\0');
      std::size_t sum = 0;
      into->push_back(time_ms([&] {
        for (std::size_t at = 0; at < annexb.size(); at += chunk) {
          auto piece = std::string_view(annexb).substr(at, chunk);
          std::memcpy(buf.data(), piece.data(), piece.size());
          sum += static_cast<unsigned char>(buf[piece.size() / 2]);
        }
      }));
      must(sum > 0, "the copied chunks");
    }
  }
  std::printf("  the chunks copied once alone: 64 KiB %.1f ms, 1 KiB %.1f ms\n", median(r64), median(r1));

  // Bytes as a socket's read hands them over, still in the processor's cache: the first 4 MiB
  // fed 40 times over, so only the paths' own work a chunk is weighed.
  const std::string hot = annexb.substr(0, std::size_t{4} << 20);
  const std::string hot_socket = helper_socket(hot);
  std::vector<double> ha64, ha1, hi64, hi1;
  for (int r = 0; r < kFormatRounds; ++r) {
    auto many = [&](auto path, const std::string& in, std::size_t chunk) {
      return time_ms([&] {
        std::size_t sent = 0;
        for (int k = 0; k < 40; ++k) sent += path(in, chunk);
        must(sent > 0, "envelopes");
      });
    };
    for (int k = 0; k < 2; ++k) {
      if (k == r % 2) {
        ha64.push_back(many(android_path, hot_socket, 65536));
        hi64.push_back(many(ios_path, hot, 65536));
      } else {
        ha1.push_back(many(android_path, hot_socket, 1024));
        hi1.push_back(many(ios_path, hot, 1024));
      }
    }
  }
  std::printf(
      "  from the cache (4 MiB 40 times): Demuxer %.1f against %.1f ms, splitter+assembler %.1f against "
      "%.1f ms\n  1 KiB against 64 KiB from the cache: Demuxer %.2f, splitter+assembler %.2f (target <= 1.1)\n",
      median(ha1), median(ha64), median(hi1), median(hi64), median(ha1) / median(ha64), median(hi1) / median(hi64));
}

void host_commands() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto conn = db::init_database_at(dir.path() / "Velkor");
  must(bool(conn), "the settings database");
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "preview transport");
  if (!sshd) return;
  must(bool(sshd->start(test::Sshd::Variant::NoTmux)), "sshd");
  auto shared = std::make_shared<AppShared>();
  ssh::client::SshClient client;
  ssh::client::ConnectRequest req;
  req.sessions = std::make_shared<ssh::SessionMap>();
  req.host = "127.0.0.1";
  req.port = sshd->port;
  req.username = sshd->user;
  req.key_path = sshd->key_plain.string();
  req.app = AppHandle(shared);
  auto id = client.connect(req);
  must(bool(id), "the terminal's connection");
  const auto host = client.connection;
  const auto control = dir.path() / "cm";
  auto base = sshd->openssh_options();
  base.insert(base.end(), {"-o", "LogLevel=ERROR", "-o", "ControlPath=" + control.string()});
  auto ssh_args = [&](std::vector<std::string> extra) {
    auto a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  platform::process::Options o;
  o.timeout = std::chrono::seconds(30);
  auto master = platform::process::run(
      "/bin/sh",
      [&] {
        std::vector<std::string> a{"-c", "exec /usr/bin/ssh \"$@\" </dev/null >/dev/null 2>&1", "sh"};
        for (auto& w : ssh_args({"-o", "ControlMaster=yes", "-N", "-f", sshd->user + "@127.0.0.1"})) a.push_back(w);
        return a;
      }(),
      o);
  must(master && master->exit_code == 0, "the ssh ControlMaster");
  const auto plain = ssh_args({"-o", "ControlMaster=no", sshd->user + "@127.0.0.1", "true"});
  std::vector<double> ours, theirs;
  constexpr int kCalls = 50;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> a, b;
    for (int i = 0; i < kCalls; ++i) {
      a.push_back(time_ms([&] { must(bool(simulator_preview::transport::exec(host, "true")), "exec true"); }));
      b.push_back(time_ms([&] {
        auto run = platform::process::run("/usr/bin/ssh", plain, o);
        must(run && run->exit_code == 0, "ssh true");
      }));
    }
    ours.push_back(median(a));
    theirs.push_back(median(b));
  }
  (void)platform::process::run("/usr/bin/ssh",
                               ssh_args({"-o", "ControlMaster=no", "-O", "exit", sshd->user + "@127.0.0.1"}), o);
  client.connection->disconnect();
  const double m_ours = median(ours), m_theirs = median(theirs);
  std::printf("preview transport: exec of `true`, medians of %d rounds of %d calls\n", kRounds, kCalls);
  std::printf(
      "  transport::exec on the terminal's connection %.2f ms, ssh over a warm ControlMaster %.2f ms, "
      "ratio %.2f\n",
      m_ours, m_theirs, m_ours / m_theirs);
}

// ---- frame latency ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The viewer's end: when each message arrived.
class TimingSink final : public EventSink {
 public:
  void event(std::string_view, const Json&, std::optional<std::string_view>) override {}
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t> bytes) override {
    std::lock_guard g(mu);
    arrivals.push_back({Clock::now(), bytes.size()});
  }
  void channel_end(std::uint64_t, std::uint64_t) override {}
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
};

// The helper's socket, played at 60 packets a second: when each media packet was written, and
// where in the stream it ends.
struct Harness {
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::vector<Clock::time_point> written;
  std::vector<std::size_t> ends;
  std::thread t;

  explicit Harness(const std::string& socket_bytes) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 1);
    socklen_t n = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    // Cut the stream into its preamble and one piece per packet.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t at = 1 + 64 + 4 + 12;
    pieces.push_back({0, at});
    while (at + 12 <= socket_bytes.size()) {
      std::uint32_t len = 0;
      for (int i = 8; i < 12; ++i) len = (len << 8) | static_cast<unsigned char>(socket_bytes[at + i]);
      const bool config = static_cast<unsigned char>(socket_bytes[at]) & 0x40;
      if (config) {
        pieces.back().second = at + 12 + len;  // sent with the preamble
      } else {
        pieces.push_back({at, at + 12 + len});
      }
      at += 12 + len;
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) ends.push_back(pieces[i].second);
    written.resize(pieces.size() - 1);
    t = std::thread([this, &socket_bytes, pieces] {
      int c = ::accept(listen_fd, nullptr, nullptr);
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto send_all = [&](std::size_t from, std::size_t to) {
        while (from < to) {
          auto k = ::send(c, socket_bytes.data() + from, to - from, MSG_NOSIGNAL);
          if (k <= 0) return;
          from += static_cast<std::size_t>(k);
        }
      };
      send_all(pieces[0].first, pieces[0].second);
      auto next = Clock::now();
      for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::this_thread::sleep_until(next);
        written[i - 1] = Clock::now();
        send_all(pieces[i].first, pieces[i].second);
        next += std::chrono::microseconds(16667);
      }
      ::shutdown(c, SHUT_WR);
      char buf[256];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
  }
  ~Harness() {
    if (t.joinable()) t.join();
    ::close(listen_fd);
  }
};

struct Latency {
  double median_ms = 0, p99_ms = 0;
};

Latency summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// The preview's own path: the video pump reading the harness, one envelope per packet.
Latency through_pump(const std::string& socket_bytes) {
  Harness h(socket_bytes);
  auto sink = std::make_shared<TimingSink>();
  auto shared = std::make_shared<AppShared>();
  simulator_preview::session::PreviewViewers viewers;
  viewers.attach(Channel(1, sink));
  simulator_preview::session::StopSender stop;
  auto stream = simulator_preview::transport::open_tcp_stream(nullptr, "127.0.0.1", h.port);
  must(bool(stream), "the pump's connection");
  simulator_preview::session::PumpContext ctx{AppHandle(shared),
                                              viewers,
                                              std::make_shared<simulator_preview::session::SharedInfo>(),
                                              {},
                                              stop.watch(),
                                              std::chrono::milliseconds(100),
                                              1};
  simulator_preview::session::run_video_pump(std::move(ctx), std::move(*stream));
  h.t.join();
  must(sink->arrivals.size() == h.written.size(), "one envelope per packet");
  std::vector<double> ms;
  for (std::size_t i = 0; i < h.written.size(); ++i) {
    ms.push_back(std::chrono::duration<double, std::milli>(sink->arrivals[i].first - h.written[i]).count());
  }
  return summarise(ms);
}

// A plain relay: what a read brings is handed to the same sink at once; a packet has arrived once
// the bytes up to its end have.
Latency through_relay(const std::string& socket_bytes) {
  Harness h(socket_bytes);
  auto sink = std::make_shared<TimingSink>();
  Channel channel(1, sink);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(h.port);
  must(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "the relay's connection");
  std::vector<char> buf(65536);
  for (;;) {
    auto n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    channel.send_bytes(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  h.t.join();
  std::vector<double> ms;
  std::size_t total = 0, k = 0;
  for (std::size_t i = 0; i < h.written.size(); ++i) {
    while (k < sink->arrivals.size() && total < h.ends[i]) total += sink->arrivals[k++].second;
    ms.push_back(std::chrono::duration<double, std::milli>(sink->arrivals[k - 1].first - h.written[i]).count());
  }
  return summarise(ms);
}

void frame_latency() {
  if (!fs::exists("/usr/bin/ffmpeg")) {
    std::printf("preview frame latency bench skipped: ffmpeg is not installed\n");
    return;
  }
  test::TempDir dir;
  const auto file = dir.path() / "1080p60-10s.h264";
  platform::process::Options o;
  o.timeout = std::chrono::minutes(10);
  auto enc = platform::process::run(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error",   "-f",      "lavfi",   "-i",         "testsrc2=size=1920x1080:rate=60",
       "-t",           "10",        "-c:v",    "libx264", "-preset", "veryfast",   "-b:v",
       "8M",           "-pix_fmt",  "yuv420p", "-f",      "h264",    file.string()},
      o);
  must(enc && enc->exit_code == 0, "the x264 encoding of the latency stream");
  std::string annexb;
  {
    auto f = std::fopen(file.c_str(), "rb");
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) annexb.append(buf, n);
    std::fclose(f);
  }
  const std::string socket = helper_socket(annexb);
  const auto pump = through_pump(socket);
  const auto relay = through_relay(socket);
  std::printf("preview frame latency: 10 s of 1080p60 at 60 fps, harness write to viewer sink\n");
  std::printf("  %-24s median %.3f ms  p99 %.3f ms\n", "video pump", pump.median_ms, pump.p99_ms);
  std::printf("  %-24s median %.3f ms  p99 %.3f ms\n", "plain TCP relay", relay.median_ms, relay.p99_ms);
  std::printf("  pump above relay: median %+.3f ms (target <= +1 ms), p99 %+.3f ms\n", pump.median_ms - relay.median_ms,
              pump.p99_ms - relay.p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // "latency" alone runs the frame-latency comparison.
  if (argc > 1 && std::string(argv[1]) == "latency") {
    frame_latency();
    return 0;
  }
  // "formats" alone runs the stream formats.
  if (argc > 1 && std::string(argv[1]) == "formats") {
    stream_formats();
    return 0;
  }
  stream_formats();
  host_commands();
  frame_latency();
  return 0;
}
