// canonicalize over a mixed set of tool names, on 1 and 8 threads, against a bare hash-map lookup
// of the same names (the least a lookup could cost); and a rebuild of the registry under its lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tool_registry/tool_registry.h"

namespace {

namespace reg = velkor::tool_registry;

struct Name {
  std::string agent, raw;
};

// What agents report: canonical names in other spellings, aliases, per-agent names, namespaced
// and MCP names, names only a keyword catches, and a few that match nothing.
const std::vector<Name>& names() {
  static const std::vector<Name> list = {
      {"claude", "Read"},
      {"claude", "Bash"},
      {"claude", "Edit"},
      {"claude", "TodoWrite"},
      {"claude", "mcp__github__create_issue"},
      {"codex", "shell"},
      {"codex", "apply_patch"},
      {"gemini", "run_shell_command"},
      {"gemini", "read_many_files"},
      {"gemini", "google_web_search"},
      {"cursor", "run_terminal_cmd"},
      {"cursor", "codebase_search"},
      {"cline", "replace_in_file"},
      {"cline", "ask_question"},
      {"goose", "text_editor"},
      {"goose", "developer__shell"},
      {"opencode", "read_file"},
      {"opencode", "WRITE_FILE"},
      {"opencode", "todoread"},
      {"amp", "Grep"},
      {"amp", "glob_files"},
      {"amp", "frobnicate"},
      {"aider", "zorp"},
      {"aider", "blorb_tool"},
      {"copilot", "view"},
      {"copilot", "str_replace_editor"},
      {"kilo", "list_directory"},
      {"muse", "WebFetch"},
      {"pi", "server__list_files"},
      {"crush", "Überprüfen_Datei"},
      {"mimo", "spawn_worker"},
      {"muse", "ExitPlanMode"},
  };
  return list;
}

void BM_Canonicalize(benchmark::State& state) {
  const auto& list = names();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const Name& n = list[i++ % list.size()];
    benchmark::DoNotOptimize(reg::canonicalize(n.agent, n.raw));
  }
}
BENCHMARK(BM_Canonicalize)->Threads(1)->Threads(8)->UseRealTime();

// The same names looked up in a plain map of their answers, no lock, no normalising.
void BM_BareMapLookup(benchmark::State& state) {
  static const auto answers = [] {
    std::unordered_map<std::string, std::string> m;
    for (const auto& n : names()) m.emplace(n.raw, reg::canonicalize(n.agent, n.raw).canonical);
    return m;
  }();
  const auto& list = names();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const Name& n = list[i++ % list.size()];
    auto it = answers.find(n.raw);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BareMapLookup)->Threads(1)->Threads(8)->UseRealTime();

// A change of the overrides: the whole registry built anew and put in place under the lock.
void BM_RebuildUnderLock(benchmark::State& state) {
  reg::Overrides o;
  for (int i = 0; i < 20; ++i) o.global["tool_" + std::to_string(i)] = "read_file";
  for (int i = 0; i < 20; ++i) o.map["agent" + std::to_string(i % 4)]["name_" + std::to_string(i)] = "edit_file";
  for (auto _ : state) {
    auto r = reg::registry();
    r.value = reg::build_registry(o);
  }
}
BENCHMARK(BM_RebuildUnderLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Collects each run's time per iteration, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* threads : {"threads:1", "threads:8"}) {
      const std::string suffix = std::string("/real_time/") + threads;
      auto c = times_.find("BM_Canonicalize" + suffix);
      auto b = times_.find("BM_BareMapLookup" + suffix);
      if (c == times_.end() || b == times_.end()) continue;
      std::printf("canonicalize %s: %.0f ns per call, bare map %.1f ns, ratio %.1f (target: under 1000 ns)\n", threads,
                  c->second, b->second, c->second / b->second);
    }
    if (auto r = times_.find("BM_RebuildUnderLock/real_time"); r != times_.end()) {
      std::printf("rebuild under the lock: %.1f us (target: under 100 us)\n", r->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
