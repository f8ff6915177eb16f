/*
 * Builds throwaway git repositories on disk and runs the real git tool on them in an isolated
 * configuration. The environment must be installed before git runs: tests get this from a
 * registered gtest environment, and GitRepos also asks for it in its constructor. Checked commands
 * go through run_checked, which takes its dates from a per-object clock, while run_git_tool hands
 * back the raw exit code and output. Two function-local statics are shared by the whole program:
 * the folder holding the home and the compiled locale, and the flag that lets the environment be
 * set up just once.
 */
#include "git/git_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text/text.h"
#include "platform/process/process.h"

namespace velkor::test {

namespace {

// The first fixed date (seconds since the epoch); each commit is a minute after the one before.
constexpr long long kFirstDate = 1'700'000'000;

// Lives for the whole test program: the isolated home folder and, when made, the German locale.
TempDir& program_dir() {
  // Made on the first call, so a program that gives its own home and asks for no locale does not
  // create it.
  static TempDir dir;
  return dir;
}

class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { install_git_environment(); }
};

// The pointer exists only so that the registration runs during static initialization, before main.
// gtest owns the object and deletes it. SetUp runs only under RUN_ALL_TESTS, so a program without
// it has to install the environment itself.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GitEnvironment);

}  // namespace

GitOutcome run_git_tool(const fs::path& dir, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
  platform::process::Options o;
  o.cwd = dir;
  o.env = env;
  o.timeout = std::chrono::seconds(60);
  auto r = platform::process::run("git", args, o);
  // When the process gives no result, the code is -1 and the reason goes into err, so callers need
  // to test only for a code other than 0.
  if (!r) return {-1, "", r.error()};
  return {r->exit_code, r->out, r->err};
}

void install_git_environment(const std::optional<fs::path>& given_home) {
  static bool done = false;
  // The first call decides the home; a later one returns here and its argument is ignored. A
  // program with its own home must therefore call this before it makes a GitRepos, whose
  // constructor calls it without one.
  if (done) return;
  done = true;
  fs::path home = given_home ? *given_home : program_dir().path() / "home";
  fs::create_directories(home);
  // A home kept between runs may carry what a test added to it since (a safe.directory).
  if (!fs::exists(home / ".gitconfig")) {
    write_file(home / ".gitconfig",
               "[user]\n\tname = Test User\n\temail = test@example.com\n"
               "[init]\n\tdefaultBranch = main\n"
               "[pull]\n\trebase = false\n"
               "[commit]\n\tgpgsign = false\n"
               "[advice]\n\tdetachedHead = false\n");
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  ::setenv("GIT_EDITOR", "true", 1);
  // Inherited values of these would win over the folder a command runs in or the dates given to
  // it: GIT_DIR, for one, would send every command to another repository.
  for (const char* v : {"LANGUAGE", "LOCPATH", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_AUTHOR_DATE",
                        "GIT_COMMITTER_DATE", "GIT_OBJECT_DIRECTORY", "GIT_CEILING_DIRECTORIES"}) {
    ::unsetenv(v);
  }
}

std::map<std::string, std::string> git_environment() {
  std::map<std::string, std::string> env;
  for (const char* v : {"HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "LC_ALL", "LANG"}) {
    if (const char* value = std::getenv(v)) env[v] = value;
  }
  return env;
}

// An empty base selects the scratch folder; the name is then unused.
GitRepos::GitRepos() : GitRepos(fs::path(), "") {}

GitRepos::GitRepos(const fs::path& base, const std::string& name) {
  install_git_environment();
  if (base.empty()) {
    origin = tmp.path() / "origin.git";
    work = tmp.path() / "work";
    other = tmp.path() / "other";
  } else {
    origin = base / (name + "-origin.git");
    work = base / name;
    other = base / (name + "-other");
  }
  // An existing clone means an earlier run made the repositories, so only the clock is restored.
  // The log call itself ticks clock_, which does not matter because the value is overwritten
  // below.
  if (fs::exists(work)) {
    int newest = 0;
    std::istringstream times(git(work, {"log", "--all", "--format=%ct"}));
    // Rounds up to whole minutes so that the next date is later than the newest commit. A commit
    // at kFirstDate + 61 gives (61 + 59) / 60 = 2, and the next date is kFirstDate + 180. Dates
    // before kFirstDate leave the clock at 0.
    for (long long t; times >> t;) newest = std::max(newest, static_cast<int>((t - kFirstDate + 59) / 60));
    clock_ = newest;
    return;
  }
  git(tmp.path(), {"init", "-q", "--bare", origin.string()});
  // A bare repository has no working tree to commit in, so the first commit is made in a passing
  // one and pushed. The clone comes last, so that it finds main and tracks it.
  fs::path seed = tmp.path() / "seed";
  git(tmp.path(), {"init", "-q", seed.string()});
  commit_file(seed, "README.md", "hello\n", "initial");
  git(seed, {"push", "-q", origin.string(), "main"});
  fs::remove_all(seed);
  git(tmp.path(), {"clone", "-q", origin.string(), work.string()});
}

// Inside a test a failure is recorded but does not stop it: the caller still gets whatever git
// printed, possibly nothing.
std::string GitRepos::run_checked(const fs::path& dir, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) {
  auto r = run_git_tool(dir, args, env);
  if (r.code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    std::string what = "git" + joined + " in " + dir.string() + ": " + r.err;
    // The browser suite's program has no test to fail: it stops with the reason instead.
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) throw std::runtime_error(what);
    ADD_FAILURE() << what;
  }
  return std::string(text::trim(r.out));
}

std::string GitRepos::git(const fs::path& dir, const std::vector<std::string>& args) {
  // The clock moves with each call, not with each commit. commit_file makes three calls, so two of
  // its commits in a row are three minutes apart.
  return run_checked(dir, args, next_date());
}

std::string GitRepos::git_at(const fs::path& dir, const std::vector<std::string>& args, long long when) {
  std::string date = std::to_string(when) + " +0000";
  return run_checked(dir, args, {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
}

void GitRepos::write(const fs::path& dir, const std::string& name, const std::string& content) {
  fs::create_directories((dir / name).parent_path());
  write_file(dir / name, content);
}

std::string GitRepos::read(const fs::path& dir, const std::string& name) {
  // Binary mode keeps the bytes as they are; a file that cannot be opened reads as empty text.
  std::ifstream in(dir / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> GitRepos::next_date() {
  // One minute apart, so that the history's date order is the order the commits were made in.
  std::string date = std::to_string(kFirstDate + 60 * ++clock_) + " +0000";
  return {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
}

std::string GitRepos::commit_file(const fs::path& dir, const std::string& name, const std::string& content,
                                  const std::string& message) {
  write(dir, name, content);
  // The "--" keeps a name that starts with a dash from being read as an option.
  git(dir, {"add", "--", name});
  git(dir, {"commit", "-q", "-m", message});
  return git(dir, {"rev-parse", "HEAD"});
}

void GitRepos::make_behind(const std::string& name, const std::string& content) {
  // Cloned when first needed: most tests never make a commit elsewhere.
  if (!fs::exists(other)) git(tmp.path(), {"clone", "-q", origin.string(), other.string()});
  // `other` is not pulled first. If `work` has pushed since `other` was cloned, this commit does
  // not build on origin's tip and the push is refused.
  commit_file(other, name, content, "from other: " + name);
  git(other, {"push", "-q"});
  // Fetching moves only origin/main in `work`; its own branch and files stay.
  git(work, {"fetch", "-q"});
}

void GitRepos::refuse_pushes(const std::string& message) {
  fs::path hook = origin / "hooks" / "pre-receive";
  // The hook reads its whole input so that git does not write into a closed pipe, then refuses all
  // refs with exit 1. The message stands in single quotes in the script, so it must not contain
  // one.
  write_file(hook, "#!/bin/sh\ncat >/dev/null\nprintf '%s\\n' '" + message + "' >&2\nexit 1\n");
  // Git skips a hook that is not executable.
  fs::permissions(hook, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void GitRepos::allow_pushes() { fs::remove(origin / "hooks" / "pre-receive"); }

std::vector<std::string> GitRepos::stashes(const fs::path& dir) {
  // Goes around run_checked: a failing git gives an empty list instead of a failed test, and the
  // clock does not move.
  auto r = run_git_tool(dir, {"stash", "list", "--format=%H"});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> german_locale() {
  static std::optional<std::map<std::string, std::string>> cached;
  static bool probed = false;
  // A failed probe is remembered too, so the tools run at most once per program.
  if (probed) return cached;
  probed = true;
  auto listed = platform::process::run("locale", {"-a"});
  if (listed &&
      (listed->out.find("de_DE.utf8") != std::string::npos || listed->out.find("de_DE.UTF-8") != std::string::npos)) {
    cached = std::map<std::string, std::string>{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}};
    return cached;
  }
  // Not installed: compile it privately; the C library of git's process finds it through LOCPATH.
  fs::path dir = program_dir().path() / "locales";
  fs::create_directories(dir);
  platform::process::Options o;
  o.timeout = std::chrono::seconds(60);
  auto made = platform::process::run("localedef", {"-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()}, o);
  // localedef exits with 1 when it only had warnings and still wrote the locale, so only higher
  // codes count as failure. The folder check confirms that the message category is there.
  if (!made || made->exit_code > 1 || !fs::exists(dir / "de_DE.UTF-8" / "LC_MESSAGES")) return std::nullopt;
  cached =
      std::map<std::string, std::string>{{"LOCPATH", dir.string()}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}};
  return cached;
}

}  // namespace velkor::test
