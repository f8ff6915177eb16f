// The tarnix-mcp server's cold start to its tools/list answer against `node -e 0`, and
// marketplace_list("cline") over a 2,000-entry catalogue served on 127.0.0.1 against
// `curl -s -o /dev/null` of the same document, taking turns in the same run.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "commands/marketplace.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;
namespace process = velkor::platform::process;
using velkor::bench::median;
using velkor::bench::must;
using velkor::bench::time_ms;

namespace {

// Shared by all three loops. Being odd, it makes each median one real sample.
constexpr int kRounds = 21;
constexpr int kEntries = 2000;

// Every third entry, starting with 0, is a skill: 667 skills and 1,333 MCP servers. The listing is
// later checked against the full 2,000, so both types have to come through.
void write_catalog(const fs::path& file) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back({{"id", fmt::format("server-{}", i)},
                       {"type", i % 3 ? "mcp" : "skill"},
                       {"name", fmt::format("Server {}", i)},
                       {"tagline", "Reads and writes things for the agent"},
                       {"description", std::string(300, 'd')},
                       {"author", {{"name", "Someone"}, {"url", "https://example.invalid"}}},
                       {"tags", {"files", "search", "git"}},
                       {"verified", i % 2 == 0},
                       {"featured", i % 50 == 0},
                       {"install", {{"command", fmt::format("npx -y @example/server-{}", i)}, {"args", {"--stdio"}}}},
                       {"repo", fmt::format("https://example.invalid/server-{}", i)}});
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server is asked for it.
  std::ofstream(file) << nlohmann::ordered_json{{"version", 1}, {"entries", entries}}.dump();
}

}  // namespace

int main() {
  // The process id in the name keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("velkor-mcp-bench-{}", ::getpid());
  fs::create_directories(dir);

  // Cold start: a new process each round, answered once tools/list is, ended by end of input.
  const std::string lines =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  process::Options server;
  server.input = lines;
  // Points the server at a path inside the temporary directory, where nothing here creates a
  // database, so the run does not depend on one the user has.
  server.env["VELKOR_DB"] = (dir / "velkor.db").string();
  std::vector<double> ours, bare;
  for (int round = 0; round < kRounds; ++round) {
    // The time runs from starting node to the process's exit, not just to the answer. Exit code 0
    // alone would not show that the tools were listed, so the output must also hold the quoted
    // name of one.
    ours.push_back(time_ms([&] {
      auto r = process::run("node", {VELKOR_TARNIX_MCP}, server);
      must(r && r->exit_code == 0 && r->out.find("\"ssh_exec\"") != std::string::npos,
           "tarnix-mcp did not list its tools");
    }));
    // The floor for the figure above: node's own start and exit with an empty script's work. At 80
    // ms against 40 ms the ratio prints as 2.00, just on target.
    bare.push_back(time_ms([&] {
      auto r = process::run("node", {"-e", "0"});
      must(r && r->exit_code == 0, "node -e 0 failed");
    }));
  }
  const double a = median(ours), b = median(bare);
  std::printf("tarnix-mcp cold start to tools/list: %.1f ms, node -e 0: %.1f ms, ratio %.2f (target <= 2)\n", a, b,
              a / b);

  // The catalogue listing.
  write_catalog(dir / "catalog.json");
  process::Options forever;
  forever.env["MP_SERVER_FOREVER"] = "1";
  // One server process has to last through all the rounds of both sides, so it is started before
  // the loop and killed at the end.
  auto peer = process::start_child("/usr/bin/python3", {VELKOR_MP_SERVER, dir.string()}, forever);
  must(bool(peer), "the catalogue server did not start");
  std::string first;
  // Reading single bytes stops exactly at the newline. End of file or a read error ends the loop
  // too, and the check after it then catches a missing or cut prefix.
  char c;
  while (::read(peer->out.get(), &c, 1) == 1 && c != '\n') first += c;
  must(first.starts_with("port "), "the catalogue server gave no port");
  // Skips the five characters of "port ", so "port 40123" gives "40123". curl takes this address
  // as an argument, while the listing is given it through the environment, which therefore has to
  // be set before the first round.
  const std::string url = fmt::format("http://127.0.0.1:{}/file/catalog.json", first.substr(5));
  ::setenv("VELKOR_CLINE_CATALOG_URL", url.c_str(), 1);
  std::vector<double> list, curl;
  for (int round = 0; round < kRounds; ++round) {
    list.push_back(time_ms([&] {
      auto r = velkor::commands::marketplace::marketplace_list("cline", std::nullopt, std::nullopt);
      must(r && r->size() == kEntries, "the listing did not give every entry");
    }));
    // curl is a new process each round, so its time includes starting up, while the listing runs
    // inside this process.
    curl.push_back(time_ms([&] {
      auto r = process::run("curl", {"-s", "-o", "/dev/null", url});
      must(r && r->exit_code == 0, "curl failed");
    }));
  }
  // The reading of the document alone, to tell it from the transfer.
  std::ifstream in(dir / "catalog.json");
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> parse;
  // The text is already in memory, so neither disk nor network is timed. If the listing takes 12
  // ms and this 5 ms, about 7 ms go to everything else.
  for (int round = 0; round < kRounds; ++round) {
    parse.push_back(time_ms(
        [&] { must(velkor::commands::marketplace::parse_catalog(body).has_value(), "the catalogue did not read"); }));
  }
  std::printf("reading the %zu-byte catalogue alone: %.1f ms\n", body.size(), median(parse));
  const double l = median(list), k = median(curl);
  std::printf(
      "marketplace_list(cline), %d entries: %.1f ms, curl -s -o /dev/null: %.1f ms, ratio %.2f (target <= 1.5)\n",
      kEntries, l, k, l / k);

  ::kill(-peer->pid, SIGKILL);
  (void)process::wait_exited(peer->pid);
  // The signal went to the negated id, which means the whole process group. Reaping comes last
  // because it frees the id, which the system could then give to another process.
  process::reap_child(peer->pid);
  // Removed only once the server that was given this directory has ended.
  fs::remove_all(dir);
  return 0;
}
