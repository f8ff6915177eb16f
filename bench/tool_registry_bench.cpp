// canonicalize over a mixed set of tool names, on 1 and 8 threads, against a bare hash-map lookup
// of the same names (the least a lookup could cost); a rebuild of the registry under its lock; and
// one change of the overrides among none and among 6,000 names, against a whole rebuild of them;
// and one change stored in a real SQLite file among 6,000 names, its own rows against the whole
// setting each change wrote before.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/db.h"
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
// iteration, each in place and each answering the names it changed.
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

// The text of the whole overrides, which each change wrote to the setting before it stored its
// own rows (the start-up still reads such a text once from an older version's setting).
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

// The application database of the stored benchmarks: one file in a fresh folder, the old row of
// 6,000 names read into the store.
struct StoredFile {
  std::filesystem::path dir;
  velkor::db::Connection conn;
};

StoredFile stored_file(std::size_t n) {
  StoredFile f;
  f.dir = std::filesystem::temp_directory_path() / ("velkor-registry-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(f.dir);
  auto conn = velkor::db::init_database_at(f.dir);
  if (!conn) std::abort();
  f.conn = std::move(*conn);
  auto st = f.conn.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('agentToolRegistry', ?1)");
  if (!st) std::abort();
  st->bind(1, std::string_view(reg::overrides_text(overrides_of(n))));
  if (!st->run()) std::abort();
  auto stored = reg::read_store(f.conn);
  if (!stored) std::abort();
  reg::apply_overrides(std::move(*stored));
  return f;
}

// Bytes the file took from the connection since the last call: its pages written.
double written_bytes(velkor::db::Connection& conn) {
  int pages = 0, high = 0;
  sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &high, 1);
  auto size = conn.query_value<std::int64_t>("SELECT page_size FROM pragma_page_size() WHERE ?1", 1);
  return static_cast<double>(pages) * static_cast<double>(size.value_or(0));
}

// Two changes an iteration: the bytes written and answered per change, and the file gone.
void finish_stored(benchmark::State& state, StoredFile& f, double written, double answered) {
  state.SetItemsProcessed(2 * state.iterations());
  const double changes = 2.0 * static_cast<double>(state.iterations());
  state.counters["written_per_change"] = written / changes;
  state.counters["answered_per_change"] = answered / changes;
  reg::apply_overrides_json(std::nullopt);
  f.conn = velkor::db::Connection{};
  std::filesystem::remove_all(f.dir);
}

// One change among n names, stored: a name mapped for all agents and unmapped again, each change
// in memory and its rows written in a transaction of their own.
void BM_StoredChangeAmong(benchmark::State& state) {
  auto f = stored_file(static_cast<std::size_t>(state.range(0)));
  double written = 0, answered = 0;
  (void)written_bytes(f.conn);
  for (auto _ : state) {
    auto put = reg::upsert_override(std::nullopt, "probe_tool", "web_fetch");
    if (!put || !reg::write_change(f.conn, *put)) std::abort();
    answered += static_cast<double>(reg::change_to_json(*put).dump().size());
    auto removed = reg::remove_override(std::nullopt, "probe_tool");
    if (!reg::write_change(f.conn, removed)) std::abort();
    answered += static_cast<double>(reg::change_to_json(removed).dump().size());
    written += written_bytes(f.conn);
  }
  finish_stored(state, f, written, answered);
}
BENCHMARK(BM_StoredChangeAmong)->Arg(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What each change stored before: the whole overrides' text over the setting, and the whole
// registry answered.
void BM_WholeSettingChangeAmong(benchmark::State& state) {
  auto f = stored_file(static_cast<std::size_t>(state.range(0)));
  auto st = f.conn.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('agentToolRegistry', ?1)");
  if (!st) std::abort();
  double written = 0, answered = 0;
  (void)written_bytes(f.conn);
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      if (step == 0) (void)reg::upsert_override(std::nullopt, "probe_tool", "web_fetch");
      else (void)reg::remove_override(std::nullopt, "probe_tool");
      const std::string text = reg::overrides_text(reg::dump().overrides);
      st->reset().bind(1, std::string_view(text));
      if (!st->run()) std::abort();
      velkor::Json answer;
      reg::to_json(answer, reg::dump());
      answered += static_cast<double>(answer.dump().size());
    }
    written += written_bytes(f.conn);
  }
  finish_stored(state, f, written, answered);
}
BENCHMARK(BM_WholeSettingChangeAmong)->Arg(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Collects each run's time per iteration, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      const auto written = r.counters.find("written_per_change"), answered = r.counters.find("answered_per_change");
      if (written != r.counters.end() && answered != r.counters.end()) {
        bytes_[r.benchmark_name()] = {written->second.value, answered->second.value};
      }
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
    const double stored6k = at("BM_StoredChangeAmong", 6000) / 2, whole6k = at("BM_WholeSettingChangeAmong", 6000) / 2;
    if (stored6k > 0 && whole6k > 0) {
      std::printf(
          "a change among 6,000 names stored in SQLite: %.0f us, its own rows (%.0f bytes written, %.0f answered); "
          "the whole setting as before: %.0f us (%.0f bytes written, %.0f answered)\n",
          stored6k, bytes_["BM_StoredChangeAmong/6000/real_time"].first,
          bytes_["BM_StoredChangeAmong/6000/real_time"].second, whole6k,
          bytes_["BM_WholeSettingChangeAmong/6000/real_time"].first,
          bytes_["BM_WholeSettingChangeAmong/6000/real_time"].second);
    }
    if (change6k > 0) {
      std::printf(
          "a change among 6,000 names of 1 KiB in memory: %.1f us (among none: %.1f us); the text of all of them, "
          "which each change wrote before, %.0f us; a whole rebuild (each change before that) %.0f us\n",
          change6k, change0, text6k, rebuild6k);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::pair<double, double>> bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
