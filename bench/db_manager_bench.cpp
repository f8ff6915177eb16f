// The database console against the plain client doing the same work in the same run:
// a million rows through `db_query` (the answer's JSON text included) against
// `psql -X --csv -c ... -o /dev/null` on the same PostgreSQL server (the test fixture's), time
// and peak resident memory over psql's output bytes; then the MongoDB command line, whose build
// runs the login shells that look for mongosh.
//
// Each db_query round runs in a child of its own (this program with --child), so its peak
// resident memory is that of one query, not of the rounds before it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "bridge/bridge.h"
#include "bridge/dispatcher.h"
#include "commands/db_manager.h"
#include "platform/process/process.h"
#include "support/db_servers.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace process = velkor::platform::process;
namespace dbm = velkor::commands::db_manager;

constexpr const char* kQuery = "SELECT g, md5(g::text) FROM generate_series(1,1000000) g";
constexpr int kRounds = 3;

using velkor::bench::must;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

using velkor::bench::median;

// One db_query through the dispatcher, its answer as a page gets it (the text the command wrote);
// or, with `tree`, the way answers were made before they could be text: the rows read into a
// QueryResult, its JSON tree, the tree written. Prints
// "<ms> <peak KiB> <baseline KiB> <answer bytes> <rows>".
int child(std::uint16_t port, bool tree) {
  auto shared = std::make_shared<velkor::AppShared>();
  velkor::bridge::CommandTable table;
  velkor::Runtime runtime{1};
  velkor::Lanes lanes;
  shared->states.manage(std::make_shared<dbm::DbManagerState>());
  dbm::register_commands(table);
  velkor::bridge::Dispatcher d(table, velkor::AppHandle(shared), runtime, lanes);
  auto c = d.call("db_connect", {{"id", "b"},
                                 {"name", "b"},
                                 {"dbType", "postgres"},
                                 {"host", "127.0.0.1"},
                                 {"port", port},
                                 {"username", velkor::test::kDbUser},
                                 {"password", velkor::test::kDbPassword},
                                 {"database", "shop"}});
  must(c.has_value(), "db_connect");
  long baseline = status_kib("VmHWM:");
  auto t = Clock::now();
  std::string text;
  if (tree) {
    dbm::DbConnection conn{
        "b",    "b",          "postgres",  "127.0.0.1", port, velkor::test::kDbUser, velkor::test::kDbPassword,
        "shop", std::nullopt, std::nullopt};
    auto r = dbm::exec_query(conn, kQuery);
    must(r.has_value(), "exec_query: " + (r ? std::string() : r.error()));
    velkor::Json j;
    dbm::to_json(j, std::move(*r));
    text = velkor::bridge::json_text(j);
  } else {
    auto r = d.call_text("db_query", {{"connId", "b"}, {"query", kQuery}});
    must(r.has_value(), "db_query: " + (r ? std::string() : r.error()));
    text = std::move(*r);
  }
  double ms = ms_since(t);
  long peak = status_kib("VmHWM:");
  // Checked after the peak is read: the parse costs far more than the answer.
  auto v = velkor::Json::parse(text);
  must(v["error"].is_null(), "db_query error: " + v["error"].dump());
  std::printf("%.1f %ld %ld %zu %zu\n", ms, peak, baseline, text.size(), v["rows"].size());
  lanes.stop(velkor::Deadline::max());
  runtime.stop();
  return 0;
}

struct Child {
  double ms = 0;
  long peak = 0, baseline = 0;
  std::size_t answer = 0, rows = 0;
};

Child run_child(const std::string& port, bool tree) {
  process::Options co;
  co.timeout = std::chrono::minutes(10);
  co.max_out = 1 << 20;
  auto ours = process::run("/proc/self/exe", {tree ? "--tree" : "--child", port}, co);
  must(ours && ours->success(), "child: " + (ours ? ours->err : ours.error()));
  Child c;
  std::sscanf(ours->out.c_str(), "%lf %ld %ld %zu %zu", &c.ms, &c.peak, &c.baseline, &c.answer, &c.rows);
  must(c.rows == 1'000'000, fmt::format("db_query answered {} rows", c.rows));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "--child" || std::string(argv[1]) == "--tree"))
    return child(static_cast<std::uint16_t>(std::atoi(argv[2])), std::string(argv[1]) == "--tree");

  velkor::test::DbServersEnvironment servers;
  auto* pg = velkor::test::PostgresServer::get();
  must(pg != nullptr, velkor::test::PostgresServer::unavailable_reason());
  std::string port = std::to_string(pg->port);

  std::vector<std::string> psql_args{"-X", "--csv", "-h", "127.0.0.1", "-p", port, "-U", velkor::test::kDbUser,
                                     "-d", "shop",  "-c", kQuery};
  process::Options o;
  o.env = {{"PGPASSWORD", velkor::test::kDbPassword}};
  o.timeout = std::chrono::minutes(10);
  o.max_out = std::size_t{1} << 30;
  auto sized = process::run("psql", psql_args, o);
  must(sized && sized->success(), "psql");
  const double out_bytes = static_cast<double>(sized->out.size());
  sized->out = std::string();

  std::vector<double> plain_ms, ours_ms, peak_ratio, growth_ratio, tree_ms, tree_peak;
  std::size_t answer_bytes = 0;
  auto to_null = psql_args;
  to_null.insert(to_null.end(), {"-o", "/dev/null"});
  // Taking turns, so a change in the machine's load falls on all three alike.
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    auto plain = process::run("psql", to_null, o);
    plain_ms.push_back(ms_since(t));
    must(plain && plain->success(), "psql to /dev/null");

    Child ours = run_child(port, false);
    answer_bytes = ours.answer;
    ours_ms.push_back(ours.ms);
    peak_ratio.push_back(ours.peak * 1024.0 / out_bytes);
    growth_ratio.push_back((ours.peak - ours.baseline) * 1024.0 / out_bytes);

    Child tree = run_child(port, true);
    must(tree.answer == ours.answer, "the tree's text and the answer differ in size");
    tree_ms.push_back(tree.ms);
    tree_peak.push_back(tree.peak * 1024.0 / out_bytes);
  }

  std::printf("db_query, 10^6 rows of (g, md5): psql output %.1f MB, JSON answer %.1f MB\n", out_bytes / 1e6,
              answer_bytes / 1e6);
  std::printf("  time: db_query %.0f ms, psql --csv -o /dev/null %.0f ms, ratio %.2f (target <= 1.5)\n",
              median(ours_ms), median(plain_ms), median(ours_ms) / median(plain_ms));
  std::printf("  peak resident / output bytes: %.2f (target <= 3); growth during the call / output bytes: %.2f\n",
              median(peak_ratio), median(growth_ratio));
  std::printf(
      "  the answer as a tree (QueryResult, JSON tree, written): %.0f ms, ratio %.2f; peak resident / output "
      "bytes %.2f\n",
      median(tree_ms), median(tree_ms) / median(plain_ms), median(tree_peak));

  // The MongoDB command line: two login shells, then the fixed places.
  std::vector<double> mongo_ms;
  dbm::DbConnection m{"m", "m", "mongodb", "", 0, "", "", "shop", std::nullopt, std::nullopt};
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    auto cmd = dbm::build_client_command(m);
    mongo_ms.push_back(ms_since(t));
    must(!cmd.program.empty(), "mongosh command line");
  }
  std::printf("MongoDB command line (mongosh search through zsh -l and bash -l): median %.1f ms, max %.1f ms\n",
              median(mongo_ms), *std::max_element(mongo_ms.begin(), mongo_ms.end()));
  servers.TearDown();
  return 0;
}
