// Listing a folder's Codex sessions: `list_codex_sessions` over 5,000 generated rollouts (seeded;
// 50 day folders, 2 to 16 KiB each, times shuffled against the walk order, one session in 30 of
// the listed folder, so that all 400 newest heads are read) against the plain tools doing the same
// work: `find -printf '%T@ %p\n' | sort -rn | head -400` and `head -c 8192` of those 400 files.
// Both run once first (warm cache), then take turns; medians. Targets: ratio <= 1.5, under 200 ms.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
namespace cs = velkor::cli_sessions;
namespace proc = velkor::platform::process;

constexpr int kRollouts = 5000;
constexpr int kDays = 50;
constexpr int kFolders = 30;
constexpr int kRounds = 15;
constexpr const char* kListed = "/work/app-0";

using velkor::bench::must;

void generate(const fs::path& sessions) {
  std::mt19937 rng(108);
  std::vector<int> order(kRollouts);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < kRollouts; ++i) {
    const int day = i % kDays;
    const fs::path dir = sessions / "2025" / fmt::format("{:02}", 1 + day / 28) / fmt::format("{:02}", 1 + day % 28);
    fs::create_directories(dir);
    const fs::path file =
        dir / fmt::format("rollout-2025-{:02}-{:02}T12-{:02}-{:02}-{:08x}-4c3b-9a8e-1f2d3c4b5a69.jsonl", 1 + day / 28,
                          1 + day % 28, (i / 60) % 60, i % 60, i);
    std::string text = fmt::format(
        R"({{"timestamp":"2025-06-01T12:30:45.000Z","type":"session_meta","payload":{{"id":"{:08x}","cwd":"/work/app-{}",)"
        R"("originator":"codex_cli_rs","cli_version":"0.36.0","model":"gpt-5-codex"}}}})"
        "\n",
        i, i % kFolders);
    const std::size_t size = 2048 + rng() % (14 * 1024);
    while (text.size() < size) {
      text += R"({"type":"event_msg","payload":{"type":"agent_message","message":")";
      for (int k = 0; k < 200; ++k) text += static_cast<char>('a' + rng() % 26);
      text += "\"}}\n";
    }
    std::ofstream(file, std::ios::binary) << text;
    // Times spread over a year, in an order the walk does not follow.
    const struct timespec t[2] = {{1717200000 + order[static_cast<std::size_t>(i)] * 6000L, 0},
                                  {1717200000 + order[static_cast<std::size_t>(i)] * 6000L, 0}};
    must(::utimensat(AT_FDCWD, file.c_str(), t, 0) == 0, "utimensat " + file.string());
  }
}

}  // namespace

int main() {
  const fs::path base = fs::path(VELKOR_CODEX_BENCH_DIR);
  fs::create_directories(base);
  std::string pattern = (base / "home-XXXXXX").string();
  must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const fs::path home = pattern;
  const fs::path sessions = home / ".codex" / "sessions";
  generate(sessions);
  ::setenv("HOME", home.c_str(), 1);

  std::size_t listed = 0;
  auto ours = [&] { listed = cs::list_codex_sessions(kListed).size(); };
  proc::Options opt;
  opt.max_out = std::size_t{64} << 20;
  const std::string script = fmt::format(
      "find '{}' -type f -name '*.jsonl' -printf '%T@ %p\\n' | sort -rn | head -400 | cut -d' ' -f2- "
      "| xargs -d '\\n' head -q -c 8192",
      sessions.string());
  std::size_t plain_bytes = 0;
  auto plain = [&] {
    auto r = proc::run("sh", {"-c", script}, opt);
    must(r && r->success(), "the find pipeline failed");
    plain_bytes = r->out.size();
  };

  ours();
  plain();
  must(listed > 0 && listed < 20, fmt::format("expected a few sessions of {}, got {}", kListed, listed));
  std::vector<double> o, p;
  for (int i = 0; i < kRounds; ++i) {
    o.push_back(velkor::bench::time_ms(ours));
    p.push_back(velkor::bench::time_ms(plain));
  }
  const double om = velkor::bench::median(o), pm = velkor::bench::median(p);
  std::printf("codex sessions of one folder, %d rollouts (warm), median of %d rounds\n", kRollouts, kRounds);
  std::printf("  list_codex_sessions                      %8.1f ms   %zu sessions listed (target < 200 ms)\n", om,
              listed);
  std::printf("  find | sort -rn | head -400; head -c 8192 %8.1f ms   %zu head bytes   ratio %.2f (target <= 1.5)\n",
              pm, plain_bytes, om / pm);
  fs::remove_all(home);
  return 0;
}
