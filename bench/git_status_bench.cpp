// `git_status` on a big repository against the plain git command lines it runs, timed in the
// same run, and against one `git status --porcelain=v2 -z`.
//
// The repository (50,000 files, 5,000 commits, 200 changed files, an upstream 3 commits behind)
// is made with `git fast-import` once and kept under the build folder between runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "bench_timing.h"
#include "bin_resolver/bin_resolver.h"
#include "git/git.h"
#include "git_bench_repo.h"
#include "platform/process/process.h"

extern char** environ;

namespace {

using namespace velkor_bench_git;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 25;

// The plain way to run one git command line: spawn, drain standard output, wait.
void plain_git(const std::string& git, const fs::path& dir, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int p[2];
  must(::pipe(p) == 0, "pipe");
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  posix_spawn_file_actions_addclose(&fa, p[1]);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> argv{const_cast<char*>(git.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  must(posix_spawn(&pid, git.c_str(), &fa, nullptr, argv.data(), environ) == 0, "spawn git");
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  char buf[65536];
  while (::read(p[0], buf, sizeof buf) > 0) {
  }
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

using velkor::bench::median;
using velkor::bench::time_ms;

}  // namespace

int main() {
  // The machine's own git settings stay out of the figures.
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("LC_ALL", "C", 1);
  fs::path repo = prepare(VELKOR_GIT_BENCH_CACHE);
  std::string dir = repo.string();
  std::string git = velkor::bin_resolver::command("git").program;

  auto check = velkor::git::status(dir);
  must(check.has_value(), check ? "" : check.error());
  must(check->files.size() == kChanged && check->ahead == 3 && check->repo_name == "velkor/bench",
       fmt::format("unexpected status: {} files, ahead {}", check->files.size(), check->ahead));

  // The same command lines git_status runs, one after another: each after the options that keep
  // git from starting the repository's programs, and the one run that names its filter drivers.
  std::vector<std::vector<std::string>> lines{{"remote", "get-url", "origin"},
                                              {"rev-parse", "--abbrev-ref", "HEAD"},
                                              {"config", "-z", "--name-only", "--get-regexp", "^filter\\."},
                                              {"status", "--porcelain", "-z"},
                                              {"rev-list", "--count", "@{u}..HEAD", "--"},
                                              {"rev-list", "--count", "HEAD..@{u}", "--"}};
  for (auto& l : lines) {
    l.insert(l.begin(), std::begin(velkor::git::kNoRepoProgramArgs), std::end(velkor::git::kNoRepoProgramArgs));
  }
  std::vector<double> ours, plain, single;
  for (int round = 0; round < kRounds; ++round) {
    // Interleaved, so that a busy moment of the machine weighs on all three alike.
    ours.push_back(time_ms([&] { must(velkor::git::status(dir).has_value(), "git_status failed"); }));
    plain.push_back(time_ms([&] {
      for (const auto& l : lines) plain_git(git, repo, l);
    }));
    single.push_back(time_ms([&] { plain_git(git, repo, {"status", "--porcelain=v2", "-z"}); }));
  }
  double o = median(ours), p = median(plain), s = median(single);
  std::printf("git_status on %d files, %d commits, %d changed (median of %d rounds)\n", kFiles, kCommits, kChanged,
              kRounds);
  std::printf("  git_status                          %8.1f ms\n", o);
  std::printf("  the same git command lines, plain   %8.1f ms   ratio %.3f (target <= 1.1)\n", p, o / p);
  std::printf("  one git status --porcelain=v2 -z    %8.1f ms   ratio %.3f\n", s, o / s);
  return 0;
}
