// The cost of one command call through the bridge, of the history read over a large table, and
// of reading a page's message against the JSON library's own parse of the same text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/db_cmd.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "host/page_json.h"

namespace {

using namespace velkor;

Result<std::string> echo(std::string key) { return key; }

struct Bridge {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  bridge::CommandTable table;
  Runtime runtime{1};
  Lanes lanes;
  std::unique_ptr<bridge::Dispatcher> d;
  Bridge() {
    table.add<&echo>("echo", bridge::Lane::Sync, bridge::keys("key"));
    commands::db::register_commands(table);
    d = std::make_unique<bridge::Dispatcher>(table, AppHandle(shared), runtime, lanes);
  }
  ~Bridge() {
    lanes.stop(Deadline::max());
    runtime.stop();
  }
};

// Text in, text out, as a host sees a call: parse, decode, hop to the lane and back, encode.
void call_text(Bridge& b, const char* name, const std::string& args_text, benchmark::State& state) {
  auto args = Json::parse(args_text);
  auto r = b.d->call(name, std::move(args));
  if (!r) state.SkipWithError(r.error().c_str());
  benchmark::DoNotOptimize(r->dump());
}

void BM_DispatchSyncEcho(benchmark::State& state) {
  Bridge b;
  const std::string args = R"({"key":"theme"})";
  for (auto _ : state) call_text(b, "echo", args, state);
}
BENCHMARK(BM_DispatchSyncEcho)->UseRealTime();

void BM_DispatchGetSetting(benchmark::State& state) {
  Bridge b;
  b.shared->states.manage(std::make_shared<db::DatabaseState>(db::open_memory_database().value()));
  (void)b.d->call("save_setting", {{"key", "theme"}, {"value", "dark"}});
  const std::string args = R"({"key":"theme"})";
  for (auto _ : state) call_text(b, "get_setting", args, state);
}
BENCHMARK(BM_DispatchGetSetting)->UseRealTime();

// The history read the interface makes, over a long history: target under 1 ms. The same read
// on a file as older versions left it (no index on the time) sorts the whole table each time.
void BM_GetCommandHistory100Of100k(benchmark::State& state, bool with_index) {
  auto dir = std::filesystem::temp_directory_path() / ("velkor-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  Bridge b;
  {
    auto conn = db::init_database_at(dir).value();
    (void)conn.exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO command_history (command, terminal_id, executed_at) "
        "SELECT 'git status --short ' || i, 'term-' || (i % 7), datetime('2024-01-01', '+' || i || ' seconds') FROM n; "
        "COMMIT;");
    if (!with_index) {
      if (auto r = conn.exec("DROP INDEX idx_command_history_executed_at"); !r) state.SkipWithError(r.error().c_str());
    }
    b.shared->states.manage(std::make_shared<db::DatabaseState>(std::move(conn)));
  }
  const std::string args = R"({"limit":100})";
  for (auto _ : state) call_text(b, "get_command_history", args, state);
  std::filesystem::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_GetCommandHistory100Of100k, with_index, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetCommandHistory100Of100k, without_index, false)->UseRealTime()->Unit(benchmark::kMillisecond);

// A keystroke, the message a page sends most.
const std::string kKeystroke = R"({"t":"invoke","id":4711,"cmd":"pty_input","args":{"id":"tab-3","data":"l"}})";

std::string object_message(std::int64_t members) {
  std::string text = R"({"t":"invoke","id":1,"cmd":"x","args":{)";
  for (std::int64_t i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  return text + "}}";
}

void BM_PageMessageKeystroke(benchmark::State& state) {
  for (auto _ : state) {
    Json value;
    std::optional<std::string> refused;
    benchmark::DoNotOptimize(host::parse_page_json(kKeystroke, value, refused));
  }
}
BENCHMARK(BM_PageMessageKeystroke);

void BM_LibraryParseKeystroke(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kKeystroke, nullptr, false));
}
BENCHMARK(BM_LibraryParseKeystroke);

// Members of one object: the library's ordered object searches its keys on every insertion.
void BM_PageMessageMembers(benchmark::State& state) {
  std::string text = object_message(state.range(0));
  for (auto _ : state) {
    Json value;
    std::optional<std::string> refused;
    benchmark::DoNotOptimize(host::parse_page_json(text, value, refused));
  }
}
BENCHMARK(BM_PageMessageMembers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LibraryParseMembers(benchmark::State& state) {
  std::string text = object_message(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text, nullptr, false));
}
BENCHMARK(BM_LibraryParseMembers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
