#pragma once
// Real repositories for the git tests: a bare origin.git on disk, a working clone the commands
// act on, and a second clone that makes the commits the first one is behind. Commits made here
// carry fixed, increasing author and committer dates; git's configuration is isolated from the
// machine's (GIT_CONFIG_GLOBAL, GIT_CONFIG_NOSYSTEM and HOME point into a temporary folder).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velkor::test {

namespace fs = std::filesystem;

struct GitOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs git in `dir`; `env` is set over the inherited environment.
GitOutcome run_git_tool(const fs::path& dir, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});

// Installs the isolated configuration once per program (a gtest environment in the tests): HOME
// and the global .gitconfig in `home` when given, else in a folder that lives as long as the
// program.
void install_git_environment(const std::optional<fs::path>& home = std::nullopt);
// What git, or a program started with it, needs to use that configuration (no XDG_CONFIG_HOME).
std::map<std::string, std::string> git_environment();

class GitRepos {
 public:
  // origin.git with one commit ("README.md") and `work` cloned from it; `other` is cloned from it
  // by the first `make_behind`.
  GitRepos();
  // The same under `base`, kept after this object: <name>-origin.git, <name> and <name>-other.
  // Repositories already there are taken as they are, and the next date follows their newest
  // commit, so that a later run of the browser suite's program keeps the dates increasing.
  GitRepos(const fs::path& base, const std::string& name);

  // Scratch space of this object; the repositories are in it unless a base was given.
  TempDir tmp;
  fs::path origin;
  fs::path work;
  fs::path other;

  // git in `dir`, failing the current test when git fails (throwing std::runtime_error outside a
  // test); its trimmed standard output.
  std::string git(const fs::path& dir, const std::vector<std::string>& args);
  // The same with `when` (seconds since the epoch) as the author and committer date.
  std::string git_at(const fs::path& dir, const std::vector<std::string>& args, long long when);
  // Writes `content` to `dir`/`name` (folders made as needed).
  void write(const fs::path& dir, const std::string& name, const std::string& content);
  std::string read(const fs::path& dir, const std::string& name);
  // Writes, stages and commits one file with the next fixed date; the new commit's hash.
  std::string commit_file(const fs::path& dir, const std::string& name, const std::string& content,
                          const std::string& message);
  // A commit in `other`, pushed to origin and fetched by `work`: `work` is then one behind.
  void make_behind(const std::string& name, const std::string& content);
  // origin.git refuses every push, printing `message` on standard error.
  void refuse_pushes(const std::string& message);
  // origin.git takes pushes again.
  void allow_pushes();
  // The hashes of `dir`'s stash list, newest first.
  std::vector<std::string> stashes(const fs::path& dir);

  // Environment of a commit made with the next fixed date.
  std::map<std::string, std::string> next_date();

 private:
  std::string run_checked(const fs::path& dir, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);

  int clock_ = 0;
};

// Environment variables that give git a German locale: the system's when installed, else one
// compiled into a private folder with localedef (LOCPATH). None when neither works.
std::optional<std::map<std::string, std::string>> german_locale();

}  // namespace velkor::test
