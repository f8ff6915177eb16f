// canonicalize over a mixed set of tool names, on 1 and 8 threads, against a bare hash-map lookup
// of the same names (the least a lookup could cost); a rebuild of the registry under its lock; and
// one change of the overrides among none and among 6,000 names, against a whole rebuild of them.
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

// Overrides of `n` names of 1 KiB each (the longest a change takes), a third mapped for one
// agent, a third for all, a third ignored: what the user's registry holds after n changes.
reg::Overrides overrides_of(std::size_t n) {
  reg::Overrides o;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "tool_" + std::to_string(i) + "_";
    name.resize(1024, 'n');
    if (i % 3 == 0) o.map["agent" + std::to_string(i % 4)][name] = "read_file";
    else if (i % 3 == 1) o.global[name] = "edit_file";
    else o.ignored.push_back(name);
  }
  return o;
}

// One change among n names: a name mapped for all agents and unmapped again, two changes an
// iteration, each in place and each answering the stored text.
void BM_ChangeAmong(benchmark::State& state) {
  reg::apply_overrides_json(reg::overrides_text(overrides_of(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(reg::upsert_override(std::nullopt, "probe_tool", "web_fetch"));
    benchmark::DoNotOptimize(reg::remove_override(std::nullopt, "probe_tool"));
  }
  state.SetItemsProcessed(2 * state.iterations());
  reg::apply_overrides_json(std::nullopt);
}
BENCHMARK(BM_ChangeAmong)->Arg(0)->Arg(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Of that, the stored text of the whole overrides, which the caller writes to the setting.
void BM_StoredTextOf(benchmark::State& state) {
  const auto o = overrides_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reg::overrides_text(o));
}
BENCHMARK(BM_StoredTextOf)->Arg(0)->Arg(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What each change cost before it was made in place: a copy of the overrides and a whole build.
void BM_WholeRebuildOf(benchmark::State& state) {
  const auto o = overrides_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    reg::Overrides next = o;
    benchmark::DoNotOptimize(reg::build_registry(next));
  }
}
BENCHMARK(BM_WholeRebuildOf)->Arg(0)->Arg(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
    const auto at = [&](const char* name, int n) {
      auto it = times_.find(std::string(name) + "/" + std::to_string(n) + "/real_time");
      return it == times_.end() ? 0.0 : it->second;
    };
    // BM_ChangeAmong times two changes an iteration.
    const double change0 = at("BM_ChangeAmong", 0) / 2, change6k = at("BM_ChangeAmong", 6000) / 2;
    const double text6k = at("BM_StoredTextOf", 6000), rebuild6k = at("BM_WholeRebuildOf", 6000);
    if (change6k > 0) {
      std::printf(
          "a change among 6,000 names of 1 KiB: %.0f us (among none: %.1f us); of it the stored text %.0f us, the "
          "change itself %.0f us; a whole rebuild (each change before) %.0f us\n",
          change6k, change0, text6k, change6k - text6k, rebuild6k);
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
