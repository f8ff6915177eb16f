// The extra cost of starting an Antigravity terminal: `pty_start` with the shell "agy" (the account
// rotation, reading three 128 KiB CLI logs, the project lookup over 500 project files, the account
// stamp) against `pty_start` of the same script under another name, through the dispatcher, the
// two taking turns. Target: at most 20 ms more at the median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agy_projects.h"
#include "bench_sink.h"
#include "bench_timing.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/agy_accounts.h"
#include "commands/terminal.h"

namespace {

using namespace velkor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;
constexpr int kProjects = 500;
constexpr std::size_t kLogSize = 128 * 1024;

using bench::NullSink;
using bench::percentile;

void write(const fs::path& p, const std::string& content) {
  // The folder is made first because an ofstream opens no file in a missing one.
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends. The
  // mode and the file time set later therefore apply to a finished file, and the scripts are not
  // still open for writing when they are run.
  std::ofstream(p, std::ios::binary) << content;
}

// A home folder as a heavy Antigravity user's: 500 projects, three full logs whose only sign-in
// line is the oldest line of the oldest log, so every byte of the three tails is read.
fs::path make_home() {
  // The process id keeps two runs at the same time apart; a folder left under the same id is
  // cleared before use.
  fs::path home = fs::temp_directory_path() / fmt::format("velkor-agy-bench-{}", getpid());
  fs::remove_all(home);
  // With `exec` the shell is replaced by cat, which waits for input, so both names start the same
  // single process.
  const std::string script = "#!/bin/sh\nexec cat\n";
  write(home / ".local/bin/agy", script);
  write(home / ".local/bin/plain-agent", script);
  // A new file from ofstream has no execute bit, and neither script could be started without it.
  fs::permissions(home / ".local/bin/agy", fs::perms::owner_all);
  fs::permissions(home / ".local/bin/plain-agent", fs::perms::owner_all);
  for (int i = 0; i < kProjects; ++i) {
    write(home / fmt::format(".gemini/config/projects/{:04}.json", i),
          fmt::format(R"({{"id":"id-{0}","name":"Project {0}","projectResources":{{"resources":[)"
                      R"({{"gitFolder":{{"folderUri":"file://{1}/work/p{0}"}}}},)"
                      R"({{"folder":{{"folderUri":"file://{1}/shared/p{0}/docs"}}}}]}}}})",
                      i, home.string()));
  }
  // No project file names this folder itself: 0250.json gives its parent, work/p250, so the lookup
  // can only succeed by matching a folder above the working directory.
  fs::create_directories(home / "work/p250/src");
  for (int i = 0; i < 3; ++i) {
    std::string log = i == 2 ? "2026-01-01 09:00:00 [auth] applyAuthResult: email=bench@example.com, ok\n" : "";
    while (log.size() < kLogSize) log += "2026-01-01 10:00:00 [agent] step finished without anything of note\n";
    // The loop stops at or past the size, and this cuts the excess, so each log is exactly 131072
    // bytes and its last line may end midway.
    log.resize(kLogSize);
    const fs::path p = home / fmt::format(".gemini/antigravity-cli/log/cli-{}.log", i);
    write(p, log);
    // Set after the write, which would itself renew the time: cli-0 is the newest and cli-2, with
    // the sign-in line, is two minutes older.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(i));
  }
  return home;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const fs::path home = make_home();
  // The environment is settled before the runtime and the lanes exist, since setenv is not safe
  // beside threads that read it.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  unsetenv("TARNIX_AGY_ACCOUNT");
  unsetenv("TARNIX_AGY_LOG_DIR");
  const std::string cwd = (home / "work/p250/src").string();

  auto shared = std::make_shared<AppShared>();
  shared->events.attach(std::make_shared<NullSink>());
  shared->states.manage(std::make_shared<commands::terminal::PtyLocalState>());
  bridge::CommandTable table;
  commands::terminal::register_commands(table);
  commands::agy_accounts::register_commands(table);
  Runtime runtime{1};
  Lanes lanes;
  bridge::Dispatcher d(table, AppHandle(shared), runtime, lanes);

  // Starts one terminal and answers the milliseconds of the `pty_start` call alone: the clock
  // stops before the result is checked and before the terminal is killed. Each call gets an id of
  // its own.
  auto start = [&](const std::string& id, const std::string& shell) {
    auto t0 = Clock::now();
    auto r = d.call("pty_start", {{"id", id}, {"shell", shell}, {"cwd", cwd}});
    auto t = Clock::now() - t0;
    if (!r) {
      std::fprintf(stderr, "Fatal: pty_start %s: %s\n", shell.c_str(), r.error().c_str());
      std::exit(1);
    }
    (void)d.call("pty_kill", {{"id", id}});
    return ms(t);
  };
  const std::string plain = (home / ".local/bin/plain-agent").string();
  for (int i = 0; i < 3; ++i) {  // warm the page cache and the lanes
    start(fmt::format("warm-a{}", i), "agy");
    start(fmt::format("warm-p{}", i), plain);
  }
  std::vector<double> agy, other;
  // Alternating the two lets a slow spell of the machine fall on both sides.
  for (int i = 0; i < kRounds; ++i) {
    agy.push_back(start(fmt::format("agy-{}", i), "agy"));
    other.push_back(start(fmt::format("plain-{}", i), plain));
  }

  // The two reads that make the difference, alone.
  std::vector<double> signal, lookup, boundary;
  // Each round times the three steps one after the other, restarting `t0` before each, so none
  // includes another.
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    (void)commands::agy_accounts::rotate_boundary(AppHandle(shared));
    boundary.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto a = commands::agy_accounts::current_account_signal();
    signal.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto p = agents::resolve_antigravity_project_for_path(cwd);
    lookup.push_back(ms(Clock::now() - t0));
    // An empty answer would mean the home did not lead to the sign-in line or the project, and the
    // times would describe a failed search.
    if (!a || !p) {
      std::fprintf(stderr, "Fatal: no account or no project in the benchmark's home\n");
      return 1;
    }
  }

  // With 40 rounds, p50 is index 20 of the sorted times and p95 is index 38, the second largest.
  const double a50 = percentile(agy, 0.5), o50 = percentile(other, 0.5);
  std::printf("pty_start \"agy\" (%d projects, 3 x 128 KiB logs): p50 %.2f ms, p95 %.2f ms\n", kProjects, a50,
              percentile(agy, 0.95));
  std::printf("pty_start same script, other name:               p50 %.2f ms, p95 %.2f ms\n", o50,
              percentile(other, 0.95));
  // This is the difference of the two medians, not the median of the paired differences.
  std::printf("extra cost of an Antigravity start: %.2f ms at p50 (target <= 20 ms), ratio %.2f\n", a50 - o50,
              a50 / o50);
  std::printf(
      "  of which: rotation p50 %.2f ms, account signal p50 %.2f ms (once more for the stamp), project "
      "lookup p50 %.2f ms\n",
      percentile(boundary, 0.5), percentile(signal, 0.5), percentile(lookup, 0.5));

  // The lanes stop before the runtime, and the home is removed only after both, when the
  // terminals' working folder is no longer needed.
  lanes.stop(Deadline::max());
  runtime.stop();
  fs::remove_all(home);
  return 0;
}
