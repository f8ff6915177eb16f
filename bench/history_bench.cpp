// Reading a Claude Code transcript: `parse_claude_jsonl` and `finalize_history` over 4 MiB of
// generated lines, against jq selecting the same lines from the same text (jq only filters; we
// also collect, trim and page). Prints the medians and their ratio; target: at least 5x faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "platform/process/process.h"

namespace {

std::string generate(std::size_t bytes) {
  std::mt19937 rng(24);
  std::string out;
  const char* types[] = {"user", "assistant", "summary", "system"};
  while (out.size() < bytes) {
    const std::string type = types[rng() % 4];
    std::string text(20 + rng() % 400, 'x');
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    velkor::Json line = {{"type", type},
                         {"uuid", std::to_string(rng())},
                         {"message", {{"role", type}, {"content", velkor::Json::array({{{"type", "text"}, {"text", text}}})}}},
                         {"timestamp", "2025-06-01T12:30:45.123Z"}};
    out += line.dump();
    out += '\n';
  }
  return out;
}

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  namespace cs = velkor::cli_sessions;
  namespace proc = velkor::platform::process;
  const std::string text = generate(4 * 1024 * 1024);
  std::size_t kept = 0;
  const double ours = median_ms(7, [&] { kept = cs::finalize_history(cs::parse_claude_jsonl(text), 0).messages.size(); });
  proc::Options opt;
  opt.input = text;
  opt.timeout = std::chrono::milliseconds(60'000);
  bool jq_ok = true;
  const double jq = median_ms(7, [&] {
    auto r = proc::run("jq", {"-c", R"(select(.type=="user" or .type=="assistant"))"}, opt);
    jq_ok = jq_ok && r.has_value() && r->success();
  });
  std::printf("claude transcript, %zu bytes: parse+page %.1f ms (%zu messages kept), jq select %.1f ms%s, ratio %.1fx (target >= 5x)\n",
              text.size(), ours, kept, jq, jq_ok ? "" : " (jq failed)", jq / ours);
  return 0;
}
