// `cli_read_session` of a Claude Code transcript through the dispatcher, on generated files of
// 100 MB and 1 GB, against `tail -c 4194304 FILE | jq -c 'select(...)'` on the same file in the
// same run (with `tail -n +2` between them: jq stops at the cut first line, where the command
// skips it). Each side's rounds run in a child of their own, so that its peak resident memory is
// its own. Targets: under 20 ms warm, at least 5x jq, the same time and memory for both sizes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "bench_sink.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/cli_sessions_cmd.h"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

constexpr int kRounds = 15;

using bench::NullSink;

// Lines as Claude Code writes them, a few hundred bytes of text each.
void generate(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::string chunk;
  for (int i = 0; chunk.size() < (std::size_t{1} << 20); ++i) {
    const bool user = i % 2 == 0;
    Json line = {
        {"type", user ? "user" : "assistant"},
        {"uuid", fmt::format("u-{}", i)},
        {"timestamp", "2025-06-01T12:30:45.123Z"},
        {"message",
         {{"role", user ? "user" : "assistant"},
          {"content", Json::array({{{"type", "text"}, {"text", std::string(200 + i % 300, 'a' + i % 26)}}})}}}};
    chunk += line.dump();
    chunk += '\n';
  }
  for (std::size_t written = 0; written < bytes; written += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

bench::ChildFigures ours(const std::string& id) {
  return bench::in_child([&] {
    auto shared = std::make_shared<AppShared>();
    shared->events.attach(std::make_shared<NullSink>());
    bridge::CommandTable table;
    commands::cli_sessions::register_commands(table);
    Runtime runtime{1};
    Lanes lanes;
    bridge::Dispatcher d(table, AppHandle(shared), runtime, lanes);
    bench::ChildFigures f;
    auto once = [&] {
      auto r = d.call("cli_read_session", {{"agent", "claude"}, {"path", "/bench"}, {"sessionId", id}});
      if (!r) {
        std::fprintf(stderr, "Fatal: cli_read_session: %s\n", r.error().c_str());
        std::exit(1);
      }
      f.count = (*r)["messages"].size();
    };
    for (int i = 0; i < 3; ++i) once();  // warm: the page cache, the pool
    std::vector<double> t;
    for (int i = 0; i < kRounds; ++i) t.push_back(bench::time_ms(once));
    f.median_ms = bench::median(t);
    lanes.stop(Deadline::max());
    runtime.stop();
    return f;
  });
}

bench::ChildFigures jq(const fs::path& file) {
  const std::string line = fmt::format(
      "tail -c 4194304 '{}' | tail -n +2 | jq -c 'select(.type==\"user\" or .type==\"assistant\")' > /dev/null",
      file.string());
  std::vector<double> t;
  long peak = 0;
  for (int i = 0; i < kRounds / 3; ++i) {
    t.push_back(bench::time_ms([&] {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      peak = std::max(peak, ru.ru_maxrss);
    }));
  }
  return bench::ChildFigures{bench::median(t), peak, 0};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("velkor-history-read-{}", ::getpid());
  const fs::path project = root / ".claude/projects/-bench";
  fs::create_directories(project);
  ::setenv("HOME", root.c_str(), 1);
  struct Size {
    const char* id;
    std::size_t bytes;
  };
  const Size sizes[] = {{"t100m", std::size_t{100} << 20}, {"t1g", std::size_t{1} << 30}};
  for (const auto& s : sizes) {
    const fs::path file = project / (std::string(s.id) + ".jsonl");
    if (!fs::exists(file) || fs::file_size(file) < s.bytes) generate(file, s.bytes);
    const bench::ChildFigures a = ours(s.id);
    const bench::ChildFigures b = jq(file);
    std::printf(
        "cli_read_session claude, %zu MiB transcript: %.1f ms, peak %ld KiB (%zu messages); "
        "tail | jq %.1f ms, peak %ld KiB; ratio %.1fx (targets: < 20 ms, >= 5x)\n",
        s.bytes >> 20, a.median_ms, a.peak_kib, a.count, b.median_ms, b.peak_kib, b.median_ms / a.median_ms);
  }
  if (argc <= 1) fs::remove_all(root);
  return 0;
}
