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

#include "bin_resolver/bin_resolver.h"
#include "git/git.h"
#include "platform/process/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 50'000;
constexpr int kCommits = 5'000;
constexpr int kFilesPerCommit = 10;
constexpr int kChanged = 200;
constexpr int kRounds = 25;

std::string path_of(int i) { return fmt::format("d{:03}/f{:05}.txt", i / 100, i); }

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "Fatal: %s\n", what.c_str());
    std::exit(1);
  }
}

void git_in(const fs::path& dir, const std::vector<std::string>& args, std::optional<std::string> input = {}) {
  velkor::platform::process::Options o;
  o.cwd = dir;
  o.input = std::move(input);
  o.timeout = std::chrono::minutes(30);
  auto r = velkor::platform::process::run("git", args, o);
  must(r && r->success(), fmt::format("git {} failed: {}", args.front(), r ? r->err : r.error()));
}

std::string fast_import_stream() {
  std::string s;
  s.reserve(16 << 20);
  auto inline_file = [&s](int i, const std::string& content) {
    s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", path_of(i), content.size(), content);
  };
  for (int c = 0; c < kCommits; ++c) {
    std::string msg = fmt::format("commit {}", c);
    s += fmt::format("commit refs/heads/main\nauthor Bench <bench@example.com> {} +0000\n", 1'600'000'000 + c * 60);
    s += fmt::format("committer Bench <bench@example.com> {} +0000\ndata {}\n{}\n", 1'600'000'000 + c * 60,
                     msg.size(), msg);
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

fs::path prepare(const fs::path& repo) {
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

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

  // The same command lines git_status runs, one after another.
  const std::vector<std::vector<std::string>> lines{{"remote", "get-url", "origin"},
                                                    {"rev-parse", "--abbrev-ref", "HEAD"},
                                                    {"status", "--porcelain", "-z"},
                                                    {"rev-list", "--count", "@{u}..HEAD", "--"},
                                                    {"rev-list", "--count", "HEAD..@{u}", "--"}};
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
