// One local headless turn of an agent that prints 200,000 text deltas (about 50 MB of OpenCode's
// "message.part.updated" lines, the shape of the stream fixtures), through `run_local_turn` with
// an application whose sink counts the events, against `cat` of the same file into a pipe read to
// its end through the one runner (what a process and a pipe cost) and against the parser alone on the same lines in
// this process (what reading them costs at least). Prints each time, the ratio turn/parsing
// (target: at most 1.3) and the events sent against the turn's duration over 12 ms (target: about
// that many, not one per delta). The agent is a script `exec cat FILE` in a home of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "bridge/app_handle.h"
#include "cli_sessions/cli_sessions.h"
#include "platform/process/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace cs = velkor::cli_sessions;
namespace process = velkor::platform::process;
using velkor::bench::median;
using velkor::bench::time_ms;

namespace {

// VELKOR_LIVE_TURN_LINES sets a smaller turn for a quick look.
const std::size_t kLines =
    std::getenv("VELKOR_LIVE_TURN_LINES") ? std::strtoul(std::getenv("VELKOR_LIVE_TURN_LINES"), nullptr, 10) : 200'000;
constexpr int kRounds = 5;
// OpenCode's agents share its output; "kilo" has no store-generation probe, which would run the
// fake with "--version" and get the whole file back.
constexpr const char* kAgent = "kilo";

using velkor::bench::must;

struct Turn {
  std::string output;
  // The answer the deltas add up to.
  std::string text;
};

// Each line carries one delta of a few characters (some of them not ASCII) and, as OpenCode's
// do, the part's text so far, here only its last 100 bytes or so, so that lines stay near 250
// bytes instead of growing with the answer.
Turn make_turn(std::size_t lines) {
  static constexpr std::array<const char*, 12> kWords = {"the ",         "folder ",      "holds ",     "one ",
                                                         "file, ",       "notes",        ".txt ",      "and ",
                                                         "caf\xC3\xA9 ", "\xE2\x82\xAC", "l\xC3\xA0 ", "ok "};
  std::mt19937 rng(7);
  Turn t;
  t.output.reserve(lines * 260);
  std::vector<std::string> recent;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string delta = kWords[rng() % kWords.size()];
    t.text += delta;
    recent.push_back(delta);
    if (recent.size() > 20) recent.erase(recent.begin());
    std::string window;
    for (const auto& w : recent) window += w;
    nlohmann::json part = {{"id", "prt_1"},  {"sessionID", "ses_bench"}, {"messageID", "msg_1"},
                           {"type", "text"}, {"text", window},           {"delta", delta}};
    t.output += nlohmann::json{{"type", "message.part.updated"}, {"properties", {{"part", part}}}}.dump();
    t.output += '\n';
  }
  return t;
}

// Counts the turn's events by op, as a window would receive them.
class CountingSink final : public velkor::EventSink {
 public:
  void event(std::string_view, const velkor::Json& payload, std::optional<std::string_view>) override {
    const std::lock_guard lock(mu_);
    ++by_op_[payload.at("op").get<std::string>()];
  }
  void channel_message(std::uint64_t, std::uint64_t, const velkor::Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}
  std::map<std::string, std::size_t> take() {
    const std::lock_guard lock(mu_);
    return std::exchange(by_op_, {});
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::size_t> by_op_;
};

// `cat FILE` with its standard output on a pipe, read to its end and dropped.
void cat_to_pipe(const fs::path& file) {
  process::Options options;
  options.max_out = 0;
  options.timeout = std::chrono::seconds(60);
  auto r = process::run("cat", {file.string()}, options);
  must(r && r->exit_code == 0 && !r->timed_out && r->out_truncated, "cat failed");
}

// A turn has no time-out of its own (it ends when the agent does): the whole benchmark has one.
void on_alarm(int) {
  static constexpr char kText[] = "Fatal: velkor_live_turn_bench took more than 15 minutes\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(1);
}

}  // namespace

int main() {
  ::signal(SIGALRM, on_alarm);
  ::alarm(15 * 60);
  velkor::test::TempDir home;
  const fs::path file = home / "turn.jsonl";
  const fs::path bin = home.path() / ".local" / "bin";
  fs::create_directories(bin);
  const Turn turn = make_turn(kLines);
  velkor::test::write_file(file, turn.output);
  velkor::test::write_file(bin / kAgent, "#!/bin/sh\nexec cat '" + file.string() + "'\n");
  ::chmod((bin / kAgent).c_str(), 0755);
  ::setenv("HOME", home.path().c_str(), 1);
  const double mb = static_cast<double>(turn.output.size()) / (1 << 20);

  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < turn.output.size();) {
    const auto nl = turn.output.find('\n', pos);
    lines.emplace_back(turn.output.data() + pos, nl - pos);
    pos = nl + 1;
  }

  auto shared = std::make_shared<velkor::AppShared>();
  auto sink = std::make_shared<CountingSink>();
  shared->events.attach(sink);
  const velkor::AppHandle app(shared);
  cs::TurnRequest request{.request_id = "bench", .agent = kAgent, .path = home.path().string(), .message = "list"};
  cs::TurnServices services;
  services.resolve_program = [&bin](std::string_view agent) -> velkor::Result<fs::path> { return bin / agent; };
  services.agy_index = home / "agy-index.json";

  std::vector<double> ours, cat, parse, events, appends;
  for (int round = 0; round < kRounds; ++round) {
    // Taking turns, so a busy moment of the machine falls on all three.
    ours.push_back(time_ms([&] {
      auto steps = cs::run_local_turn(&app, request, services);
      must(steps.has_value(), "the turn failed: " + (steps ? std::string() : steps.error()));
      must(steps->size() == 1 && (*steps)[0].content == turn.text, "the turn's answer is not the deltas joined");
    }));
    auto by_op = sink->take();
    std::size_t sent = 0;
    for (const auto& [op, n] : by_op) sent += n;
    events.push_back(static_cast<double>(sent));
    appends.push_back(static_cast<double>(by_op["append"]));
    cat.push_back(time_ms([&] { cat_to_pipe(file); }));
    parse.push_back(time_ms([&] {
      std::size_t deltas = 0;
      for (const auto& l : lines) deltas += cs::parse_cli_line(kAgent, l).size();
      must(deltas == lines.size(), "a line did not give one delta");
    }));
  }
  const double o = median(ours), c = median(cat), p = median(parse);
  std::printf("a local turn of %zu delta lines (%.1f MB, agent %s), median of %d rounds\n", lines.size(), mb, kAgent,
              kRounds);
  std::printf("  run_local_turn             %8.1f ms (%6.1f MB/s)\n", o, mb / (o / 1000));
  std::printf("  cat into a pipe            %8.1f ms (%6.1f MB/s)   turn/cat %.1f\n", c, mb / (c / 1000), o / c);
  std::printf("  parse_cli_line alone       %8.1f ms (%6.1f MB/s)   turn/parsing %.2f (target <= 1.3)\n", p,
              mb / (p / 1000), o / p);
  std::printf("  events sent %.0f (appends %.0f) against duration/12 ms = %.0f (target: about that, not %zu)\n",
              median(events), median(appends), o / 12, lines.size());
  return 0;
}
