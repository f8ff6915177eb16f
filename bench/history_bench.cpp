// Reading a Claude Code transcript: `parse_claude_jsonl` and `finalize_history` over 4 MiB of
// generated lines, against jq selecting the same lines from the same text (jq only filters; we
// also collect, trim and page), taking turns. Prints the medians and their ratio; target: at least
// 5x faster.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "platform/process/process.h"

namespace {

constexpr int kRounds = 9;

std::string generate(std::size_t bytes) {
  std::mt19937 rng(24);
  std::string out;
  const char* types[] = {"user", "assistant", "summary", "system"};
  while (out.size() < bytes) {
    const std::string type = types[rng() % 4];
    std::string text(20 + rng() % 400, 'x');
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    velkor::Json line = {
        {"type", type},
        {"uuid", std::to_string(rng())},
        {"message", {{"role", type}, {"content", velkor::Json::array({{{"type", "text"}, {"text", text}}})}}},
        {"timestamp", "2025-06-01T12:30:45.123Z"}};
    out += line.dump();
    out += '\n';
  }
  return out;
}

}  // namespace

int main() {
  namespace cs = velkor::cli_sessions;
  namespace proc = velkor::platform::process;
  const std::string text = generate(4 * 1024 * 1024);
  std::size_t kept = 0;
  auto ours = [&] { kept = cs::finalize_history(cs::parse_claude_jsonl(text), 0).messages.size(); };
  proc::Options opt;
  opt.input = text;
  opt.timeout = std::chrono::milliseconds(60'000);
  bool jq_ok = true;
  auto jq = [&] {
    auto r = proc::run("jq", {"-c", R"(select(.type=="user" or .type=="assistant"))"}, opt);
    jq_ok = jq_ok && r.has_value() && r->success();
  };
  // Taking turns, so that both see the same load on a shared machine.
  std::vector<double> o, j;
  for (int i = 0; i < kRounds; ++i) {
    o.push_back(velkor::bench::time_ms(ours));
    j.push_back(velkor::bench::time_ms(jq));
  }
  const double om = velkor::bench::median(o), jm = velkor::bench::median(j);
  std::printf(
      "claude transcript, %zu bytes: parse+page %.1f ms (%zu messages kept), jq select %.1f ms%s, ratio %.1fx (target "
      ">= 5x)\n",
      text.size(), om, kept, jm, jq_ok ? "" : " (jq failed)", jm / om);
  return 0;
}
