// The one way local git is started: the tool resolver's git, an argument vector, the repository
// as working folder, both streams captured, a time-out; and, unless the user acts, none of the
// programs the repository's configuration names.
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>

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
  struct stat st {};
  std::string path = (std::filesystem::path(dir) / ".git").string();
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

std::vector<std::string> quiet_args(const std::vector<std::string>& args) {
  std::vector<std::string> out(std::begin(kNoRepoProgramArgs), std::end(kNoRepoProgramArgs));
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// Where our keys start among git's environment-given configuration: after any the user's own
// environment already gives.
std::size_t inherited_config_count() {
  const char* v = std::getenv("GIT_CONFIG_COUNT");
  if (v == nullptr) return 0;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  return ec == std::errc{} && *end == '\0' ? n : 0;
}

}  // namespace

Programs without_filters(const std::string& dir) {
  Programs p;
  // NUL-separated names, so that a driver named with blanks or line feeds comes out whole; the
  // environment's key and value stay apart, where "-c" would cut a name holding "=".
  auto run = start_git(dir, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."});
  if (!run || !run->success) return p;
  std::set<std::string> drivers;
  for (auto name : split_fields(run->out, std::string_view("\0", 1), SIZE_MAX)) {
    auto dot = name.rfind('.');
    if (!name.starts_with("filter.") || dot == std::string_view::npos || dot <= 7) continue;
    drivers.emplace(name.substr(7, dot - 7));
  }
  std::size_t i = inherited_config_count();
  auto set = [&](const std::string& key, std::string_view value) {
    p.env[fmt::format("GIT_CONFIG_KEY_{}", i)] = key;
    p.env[fmt::format("GIT_CONFIG_VALUE_{}", i)] = std::string(value);
    ++i;
  };
  // An empty command is no filter; a required filter without one would fail the run instead.
  for (const auto& d : drivers) {
    for (std::string_view k : {"clean", "smudge", "process"}) set(fmt::format("filter.{}.{}", d, k), "");
    set(fmt::format("filter.{}.required", d), "false");
  }
  if (!drivers.empty()) p.env["GIT_CONFIG_COUNT"] = std::to_string(i);
  return p;
}

Result<GitRun> start_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths,
                         const Programs& programs) {
  auto cmd = bin_resolver::command("git");
  platform::process::Options o;
  o.env = programs.env;
  o.cwd = dir;
  o.timeout = timeout();
  // Diffs and file contents are answered whole; the caps only guard against a runaway.
  o.max_out = std::size_t{1} << 30;
  o.max_err = std::size_t{16} << 20;
  // A path from the interface names that file, never a pattern such as "*" or ":(top)".
  if (literal_paths) o.env.emplace("GIT_LITERAL_PATHSPECS", "1");
  auto run = platform::process::run(cmd.program, programs.allowed ? args : quiet_args(args), o);
  if (!run) return fail(fmt::format("Git error: {}", run.error()));
  if (run->timed_out) return fail(fmt::format("Git error: git did not finish within {} ms", o.timeout.count()));
  return GitRun{run->success(), platform::utf8_lossy(run->out), platform::utf8_lossy(run->err)};
}

Result<std::string> run_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths,
                            const Programs& programs) {
  if (!has_git_entry(dir)) return fail(fmt::format("Not a git repository: {}", dir));
  auto run = start_git(dir, args, literal_paths, programs);
  if (!run) return fail(run.error());
  if (!run->success) return fail(std::string(text::trim(run->err)));
  return std::string(text::trim(run->out));
}

}  // namespace velkor::git
