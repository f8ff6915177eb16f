#pragma once
// The big repository of the git benchmarks (50,000 files, 5,000 commits, 200 changed files, an
// upstream 3 commits behind), made with `git fast-import` once and kept under the build folder
// between runs; local and remote status are measured on the same one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.h"
#include "platform/process/process.h"

namespace velkor_bench_git {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kCommits = 5'000;
constexpr int kFilesPerCommit = 10;
constexpr int kChanged = 200;

inline std::string path_of(int i) { return fmt::format("d{:03}/f{:05}.txt", i / 100, i); }

using velkor::bench::must;

inline void git_in(const fs::path& dir, const std::vector<std::string>& args, std::optional<std::string> input = {}) {
  velkor::platform::process::Options o;
  o.cwd = dir;
  o.input = std::move(input);
  o.timeout = std::chrono::minutes(30);
  auto r = velkor::platform::process::run("git", args, o);
  must(r && r->success(), fmt::format("git {} failed: {}", args.front(), r ? r->err : r.error()));
}

inline std::string fast_import_stream() {
  std::string s;
  s.reserve(16 << 20);
  auto inline_file = [&s](int i, const std::string& content) {
    s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", path_of(i), content.size(), content);
  };
  for (int c = 0; c < kCommits; ++c) {
    std::string msg = fmt::format("commit {}", c);
    s += fmt::format("commit refs/heads/main\nauthor Bench <bench@example.com> {} +0000\n", 1'600'000'000 + c * 60);
    s += fmt::format("committer Bench <bench@example.com> {} +0000\ndata {}\n{}\n", 1'600'000'000 + c * 60, msg.size(),
                     msg);
    if (c == 0) {
      for (int i = 0; i < kFiles; ++i) inline_file(i, fmt::format("file {}\n", i));
    } else {
      for (int k = 0; k < kFilesPerCommit; ++k) {
        int i = (c * 7919 + k * 104729) % kFiles;
        inline_file(i, fmt::format("file {} at commit {}\n", i, c));
      }
    }
    s += "\n";
  }
  return s;
}

inline fs::path prepare(const fs::path& repo) {
  auto ready = repo / ".git" / "velkor-bench-ready";
  if (!fs::exists(ready)) {
    std::printf("making the repository (once) in %s ...\n", repo.c_str());
    std::fflush(stdout);
    fs::remove_all(repo);
    fs::create_directories(repo);
    git_in(repo, {"init", "-q"});
    git_in(repo, {"symbolic-ref", "HEAD", "refs/heads/main"});
    git_in(repo, {"fast-import", "--quiet"}, fast_import_stream());
    git_in(repo, {"reset", "-q", "--hard", "main"});
    // An upstream three commits behind, and an origin URL for the name.
    git_in(repo, {"remote", "add", "origin", "git@github.com:velkor/bench.git"});
    git_in(repo, {"update-ref", "refs/remotes/origin/main", "main~3"});
    git_in(repo, {"branch", "-q", "--set-upstream-to=origin/main", "main"});
    std::ofstream(ready) << "ok\n";
  }
  // The changed files: rewritten on every run, so a cached repository looks the same.
  for (int k = 0; k < kChanged; ++k) {
    int i = (k * 250) % kFiles;
    std::ofstream(repo / path_of(i)) << "changed " << i << "\n";
  }
  return repo;
}

}  // namespace velkor_bench_git
