// Terminal output throughput and keystroke latency:
//   1. `cat` of a 200 MB file through a terminal, timed at an event sink (decoding, mode
//      tracking and the JSON event included), against a bare loop draining the same terminal;
//   2. the round trip of one keystroke: input command to the echoed character's event.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_text.h"
#include "bridge/app_handle.h"
#include "pty/child.h"
#include "pty/pty_env.h"
#include "pty/pty_manager.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;

// 200u << 20 is 209,715,200 bytes, while the rates printed below divide by 1e6, so a pass of
// exactly one second over that many bytes shows as 209.7 MB/s.
constexpr std::size_t kFileSize = 200u << 20;

// Tallies terminal events for a waiting main thread. `mu` guards the counters and `last`, and they
// are never reset, so a waiter compares against a count it took earlier or a known total.
class CountingSink final : public EventSink {
 public:
  void event(std::string_view name, const Json& payload, std::optional<std::string_view>) override {
    std::lock_guard lock(mu);
    if (name == "pty-output") {
      const auto& d = payload["data"].get_ref<const std::string&>();
      bytes += d.size();
      // Copied because `d` refers into the caller's payload. Only the newest chunk is kept, so a
      // waiter may find several chunks counted but just one text.
      last = d;
      ++outputs;
    } else if (name == "pty-exited") {
      ++exits;
    }
    cv.notify_all();
  }
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}
  std::mutex mu;
  std::condition_variable cv;
  std::size_t bytes = 0, outputs = 0, exits = 0;
  std::string last;
};

// The process id in the name keeps two runs at the same time from writing one file.
std::filesystem::path make_file() {
  auto p = std::filesystem::temp_directory_path() / ("velkor-pty-bench-" + std::to_string(getpid()));
  bench::write_bench_text(p, kFileSize);
  return p;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The clock starts before the spawn, so process start-up counts here as it does in the pass
// through the manager.
double bare_drain(const std::filesystem::path& file, std::size_t& bytes) {
  auto pair = pty::open_pty(120, 30).value();
  auto env = pty::current_environment();
  auto t0 = Clock::now();
  auto pid = pty::spawn_on_pty(pair.follower, {"/bin/cat", file.string()}, env, std::nullopt).value();
  // The parent's copy has to go: while any follower descriptor is open the master reports no end,
  // and the loop below would hang after `cat` exits.
  close(pair.follower);
  std::vector<char> buf(32768);
  bytes = 0;
  for (;;) {
    ssize_t n = read(pair.master, buf.data(), buf.size());
    // On Linux a master whose followers are all closed fails with EIO instead of returning 0, so a
    // negative result is the normal end too.
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  double s = seconds_since(t0);
  close(pair.master);
  pty::Child(pid).reap_within(std::chrono::seconds(5));
  return s;
}

}  // namespace

int main() {
  auto file = make_file();
  auto shared = std::make_shared<AppShared>();
  auto sink = std::make_shared<CountingSink>();
  // Attached before the first spawn, so no output or exit event can precede the sink.
  shared->events.attach(sink);
  AppHandle app(shared);
  pty::Emitter emit = [app](std::string_view e, const Json& p) { app.emit(e, p); };
  pty::PtyManager manager;

  std::size_t bare_bytes = 0;
  double bare = bare_drain(file, bare_bytes);

  auto t0 = Clock::now();
  if (auto r = manager.spawn(emit, {"cat", "/bin/cat", std::vector<std::string>{file.string()}}); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  {
    std::unique_lock lock(sink->mu);
    // The predicate tests the count, so an exit that arrived before this wait began still ends it.
    sink->cv.wait(lock, [&] { return sink->exits >= 1; });
  }
  double through = seconds_since(t0);
  std::printf("cat 200 MB, bare drain:      %7.3f s  %8.1f MB/s (%zu bytes)\n", bare, bare_bytes / bare / 1e6,
              bare_bytes);
  std::printf("cat 200 MB, at the sink:     %7.3f s  %8.1f MB/s (%zu bytes in %zu events)\n", through,
              sink->bytes / through / 1e6, sink->bytes, sink->outputs);
  (void)manager.kill("cat");
  std::filesystem::remove(file);

  // Keystrokes: `cat` on the terminal; the terminal echoes each key as it is typed.
  (void)manager.spawn(emit, {"keys", "/bin/cat"});
  std::vector<double> rtt;
  for (int i = 0; i < 300; ++i) {
    // Neighbouring keys always differ (i = 25 sends 'z', i = 26 'a' again), so the previous echo
    // cannot pass for this one.
    std::string key(1, static_cast<char>('a' + i % 26));
    std::size_t before;
    {
      std::lock_guard lock(sink->mu);
      // Taken before the write; read afterwards, it could already include the echo and the wait
      // would never end.
      before = sink->outputs;
    }
    auto t = Clock::now();
    (void)manager.write("keys", key);
    std::unique_lock lock(sink->mu);
    sink->cv.wait(lock, [&] { return sink->outputs > before && sink->last.find(key) != std::string::npos; });
    // The first 20 round trips are warm-up, which leaves 280 samples: the median is element 140
    // and p95 element 266.
    if (i >= 20) rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  std::sort(rtt.begin(), rtt.end());
  std::printf("keystroke round trip:        median %.0f us, p95 %.0f us (%zu keys)\n", rtt[rtt.size() / 2],
              rtt[rtt.size() * 95 / 100], rtt.size());
  (void)manager.kill("keys");
  return 0;
}
