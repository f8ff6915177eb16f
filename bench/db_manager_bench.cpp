// The database console against the plain client doing the same work in the same run:
// a million rows through `db_query` (the answer's JSON included) against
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

// One db_query through the dispatcher; prints "<ms> <peak KiB> <baseline KiB> <answer bytes> <rows>".
int child(std::uint16_t port) {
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
  auto r = d.call("db_query", {{"connId", "b"}, {"query", kQuery}});
  double ms = ms_since(t);
  must(r.has_value(), "db_query: " + (r ? std::string() : r.error()));
  must((*r)["error"].is_null(), "db_query error: " + (*r)["error"].dump());
  std::size_t rows = (*r)["rows"].size();
  std::size_t answer = r->dump().size();
  std::printf("%.1f %ld %ld %zu %zu\n", ms, status_kib("VmHWM:"), baseline, answer, rows);
  lanes.stop(velkor::Deadline::max());
  runtime.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(static_cast<std::uint16_t>(std::atoi(argv[2])));

  velkor::test::DbServersEnvironment servers;
  auto* pg = velkor::test::PostgresServer::get();
  must(pg != nullptr, velkor::test::PostgresServer::unavailable_reason());
  std::string port = std::to_string(pg->port);

  std::vector<std::string> psql_args{"-X", "--csv", "-h", "127.0.0.1", "-p", port, "-U", velkor::test::kDbUser,
                                     "-d", "shop", "-c", kQuery};
  process::Options o;
  o.env = {{"PGPASSWORD", velkor::test::kDbPassword}};
  o.timeout = std::chrono::minutes(10);
  o.max_out = std::size_t{1} << 30;
  auto sized = process::run("psql", psql_args, o);
  must(sized && sized->success(), "psql");
  const double out_bytes = static_cast<double>(sized->out.size());
  sized->out = std::string();

  std::vector<double> plain_ms, ours_ms, peak_ratio, growth_ratio;
  std::size_t answer_bytes = 0, rows = 0;
  auto to_null = psql_args;
  to_null.insert(to_null.end(), {"-o", "/dev/null"});
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    auto plain = process::run("psql", to_null, o);
    plain_ms.push_back(ms_since(t));
    must(plain && plain->success(), "psql to /dev/null");

    process::Options co;
    co.timeout = std::chrono::minutes(10);
    auto ours = process::run("/proc/self/exe", {"--child", port}, co);
    must(ours && ours->success(), "child: " + (ours ? ours->err : ours.error()));
    double ms = 0;
    long peak = 0, baseline = 0;
    std::sscanf(ours->out.c_str(), "%lf %ld %ld %zu %zu", &ms, &peak, &baseline, &answer_bytes, &rows);
    ours_ms.push_back(ms);
    peak_ratio.push_back(peak * 1024.0 / out_bytes);
    growth_ratio.push_back((peak - baseline) * 1024.0 / out_bytes);
  }
  must(rows == 1'000'000, fmt::format("db_query answered {} rows", rows));

  std::printf("db_query, 10^6 rows of (g, md5): psql output %.1f MB, JSON answer %.1f MB\n", out_bytes / 1e6,
              answer_bytes / 1e6);
  std::printf("  time: db_query %.0f ms, psql --csv > /dev/null %.0f ms, ratio %.2f (target <= 2)\n", median(ours_ms),
              median(plain_ms), median(ours_ms) / median(plain_ms));
  std::printf("  peak resident / output bytes: %.2f (target <= 3); growth during the call / output bytes: %.2f\n",
              median(peak_ratio), median(growth_ratio));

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
