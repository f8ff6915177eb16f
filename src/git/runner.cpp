// The one way local git is started: the tool resolver's git, an argument vector, the repository
// as working folder, both streams captured, a time-out.
#include <sys/stat.h>

#include <atomic>

#include <fmt/format.h>

#include "bin_resolver/bin_resolver.h"
#include "git/git.h"
#include "text/text.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace velkor::git {

namespace {

std::atomic<std::int64_t> g_timeout_ms{kDefaultTimeout.count()};

}  // namespace

void set_timeout(std::chrono::milliseconds t) { g_timeout_ms = t.count(); }
std::chrono::milliseconds timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

bool has_git_entry(const std::string& dir) {
  struct stat st{};
  std::string path = (std::filesystem::path(dir) / ".git").string();
  return ::stat(path.c_str(), &st) == 0;
}

Result<GitRun> start_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths) {
  auto cmd = bin_resolver::command("git");
  platform::process::Options o;
  o.cwd = dir;
  o.timeout = timeout();
  // Diffs and file contents are answered whole; the caps only guard against a runaway.
  o.max_out = std::size_t{1} << 30;
  o.max_err = std::size_t{16} << 20;
  // A path from the interface names that file, never a pattern such as "*" or ":(top)".
  if (literal_paths) o.env.emplace("GIT_LITERAL_PATHSPECS", "1");
  auto run = platform::process::run(cmd.program, args, o);
  if (!run) return fail(fmt::format("Git error: {}", run.error()));
  if (run->timed_out) return fail(fmt::format("Git error: git did not finish within {} ms", o.timeout.count()));
  return GitRun{run->success(), platform::utf8_lossy(run->out), platform::utf8_lossy(run->err)};
}

Result<std::string> run_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths) {
  if (!has_git_entry(dir)) return fail(fmt::format("Not a git repository: {}", dir));
  auto run = start_git(dir, args, literal_paths);
  if (!run) return fail(run.error());
  if (!run->success) return fail(std::string(text::trim(run->err)));
  return std::string(text::trim(run->out));
}

}  // namespace velkor::git
