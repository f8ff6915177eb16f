// Reading an agent's output as a local run does: `parse_cli_line` on every line of 100 MB of the
// recorded Claude Code and OpenCode streams, against a bare nlohmann::json::parse of the same
// lines (the least any reading costs). Prints MB/s, the ratio (target: at most 1.5), and the
// share of the time `canonicalize` takes for the tool steps met.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "tool_registry/tool_registry.h"

namespace {

// VELKOR_CLI_PARSE_MB sets a smaller size for a quick look.
const std::size_t kBytes =
    (std::getenv("VELKOR_CLI_PARSE_MB") ? std::strtoul(std::getenv("VELKOR_CLI_PARSE_MB"), nullptr, 10) : 100) << 20;
constexpr int kRounds = 5;

std::vector<std::string> stream_lines(const std::string& file) {
  std::ifstream in(std::string(VELKOR_AGENT_STREAMS) + "/" + file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// The stream repeated until it holds `kBytes`.
std::vector<std::string_view> fill(const std::vector<std::string>& lines, std::size_t& bytes) {
  std::vector<std::string_view> out;
  bytes = 0;
  while (bytes < kBytes) {
    for (const auto& l : lines) {
      out.push_back(l);
      bytes += l.size() + 1;
    }
  }
  return out;
}

void run(const char* agent, const std::string& file) {
  const auto lines = stream_lines(file);
  std::size_t bytes = 0;
  const auto all = fill(lines, bytes);
  const double mb = static_cast<double>(bytes) / (1 << 20);

  std::size_t steps = 0, parsed = 0;
  std::vector<std::pair<std::string, std::string>> tools;
  for (const auto& l : lines) {
    for (const auto& s : velkor::cli_sessions::parse_cli_line(agent, l)) {
      if (s.kind == "tool" && s.tool) tools.emplace_back(agent, s.tool.value());
    }
  }
  const std::size_t tool_calls = tools.size() * (all.size() / lines.size());

  std::vector<double> ours, bare, canon;
  for (int r = 0; r < kRounds; ++r) {
    // Taking turns, so a busy moment of the machine falls on both.
    ours.push_back(velkor::bench::time_ms([&] {
      for (const auto& l : all) steps += velkor::cli_sessions::parse_cli_line(agent, l).size();
    }));
    bare.push_back(velkor::bench::time_ms([&] {
      for (const auto& l : all) parsed += nlohmann::json::parse(l, nullptr, false).is_discarded() ? 0 : 1;
    }));
    canon.push_back(velkor::bench::time_ms([&] {
      for (std::size_t i = 0; i < tool_calls; ++i) {
        const auto& [a, t] = tools[i % tools.size()];
        steps += velkor::tool_registry::canonicalize(a, t).canonical.size() > 0 ? 0 : 0;
      }
    }));
  }
  const double o = velkor::bench::median(ours), b = velkor::bench::median(bare), c = velkor::bench::median(canon);
  std::printf(
      "%-8s %6.1f MB, %zu lines: parse_cli_line %7.1f ms (%6.1f MB/s), nlohmann::json::parse %7.1f ms "
      "(%6.1f MB/s), ratio %.2f (target <= 1.5); canonicalize %zu calls %.1f ms = %.1f %% of parse_cli_line\n",
      agent, mb, all.size(), o, mb / (o / 1000), b, mb / (b / 1000), o / b, tool_calls, c, 100 * c / o);
  std::fflush(stdout);
  if (parsed == 0 || steps == 0) std::printf("(nothing parsed)\n");
}

}  // namespace

int main() {
  velkor::tool_registry::apply_overrides_json(std::nullopt);
  run("claude", "claude.jsonl");
  run("opencode", "opencode.jsonl");
  return 0;
}
