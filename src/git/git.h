#pragma once
// Local git repositories through the git command-line tool: one runner, the status and changes
// of a repository, staging, commit, pull, push and sync, branches and history, diffs and file
// reads. Nothing here keeps state; every call starts its own git processes and waits for them.
//
// Every value from outside reaches git as an argument of its own. Paths go after "--" (and are
// matched literally, never as patterns), hashes must be hexadecimal and branch names may not
// begin with "-", so nothing the interface sends can be read by git as an option.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/parse.h"
#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::git {

// ---- records ----------------------------------------------------------------------------------

struct GitStatusFile {
  std::string path;
  std::string status;
  bool staged = false;
};

struct GitRepoStatus {
  std::string repo_path;
  std::string repo_name;
  std::string branch;
  std::vector<GitStatusFile> files;
  std::int32_t ahead = 0;
  std::int32_t behind = 0;
  // The branch's upstream ("origin/main"); none when it has none (ahead and behind are then 0).
  std::optional<std::string> upstream;
  bool is_worktree = false;
  std::optional<std::string> worktree_of;
};

struct GitChangedFile {
  std::string path;
  std::string status;
  std::int32_t additions = 0;
  std::int32_t deletions = 0;
  std::string diff;
};

struct GitCommitResult {
  bool success = false;
  std::string output;
  std::optional<std::string> commit_hash;
};

struct GitCommitDetail {
  std::string hash;
  std::string author;
  std::string email;
  std::string date;
  std::string message;
  std::string refs;
  std::vector<GitCommitFile> files;
};

void to_json(Json& j, const GitStatusFile& f);
void to_json(Json& j, const GitRepoStatus& s);
void to_json(Json& j, const GitChangedFile& f);
void to_json(Json& j, const GitCommitResult& r);
void to_json(Json& j, const GitCommitEntry& e);
void to_json(Json& j, const GitCommitFile& f);
void to_json(Json& j, const GitCommitDetail& d);

// ---- the runner -------------------------------------------------------------------------------

// How long one git process may run before its process group is stopped. Generous, because a
// pull or push over a slow link takes what it takes; the tests shorten it.
inline constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::minutes(10)};
void set_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds timeout();

// Whether a run may start the programs a repository's configuration names: the fsmonitor
// hook, hooks (git status writes the index and so runs "post-index-change"), clean and smudge
// filters, external diffs and textconv drivers, the signature checker of log.showSignature.
// Only the user's own actions (commit, pull, push, sync, checkout) may; whatever the
// application runs on its own (status, changes, history, diffs, reads) is run on any folder it
// is shown, an unpacked archive included, and starts git and nothing else.
struct Programs {
  bool allowed = false;
  // Set over the environment by `without_filters`: each filter driver the configuration
  // defines, turned off (filter names are the repository's own, so they cannot be fixed here).
  std::map<std::string, std::string> env;
};
// The user's own action: git's behaviour as configured.
inline Programs user_action() { return Programs{true, {}}; }
// For a run that reads the work tree's files (status, a work-tree diff): one `git config`
// run that names the repository's filter drivers, each turned off. Without a readable
// configuration there is nothing to turn off.
Programs without_filters(const std::string& dir);
// Before the subcommand, on every run that may start none of the repository's programs. Given
// on the command line, they outrank every configuration file and reach the git processes git
// starts itself (submodules). An empty core.fsmonitor reads as false; hooks are looked up in
// /dev/null, where none can be; without optional locks git status never writes the index.
inline constexpr std::string_view kNoRepoProgramArgs[] = {
    "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false", "--no-optional-locks"};
// The diff options that keep git's diffs from running diff.external, diff.<driver>.command
// and diff.<driver>.textconv; every diff the application asks for on its own carries them.
inline constexpr std::string_view kNoDiffPrograms[] = {"--no-ext-diff", "--no-textconv"};

// One finished git process, as started by `start_git`.
struct GitRun {
  bool success = false;
  std::string out;  // decoded (invalid UTF-8 replaced), untrimmed
  std::string err;
};

// Starts git (found by the tool resolver) in `dir` with `args` and waits for it, with no
// repository test. Fails with "Git error: {e}" only when git cannot be started or waited for
// (or ran past the time-out). `literal_paths` makes git match path arguments literally. Unless
// `programs` allows them, the run starts none of the repository's programs (see `Programs`).
Result<GitRun> start_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths = false,
                         const Programs& programs = {});

// The runner: fails with "Not a git repository: {dir}" when `dir` holds no ".git" entry, with
// "Git error: {e}" when git cannot be started, with git's trimmed standard error when it ends
// without success; otherwise answers git's trimmed standard output.
Result<std::string> run_git(const std::string& dir, const std::vector<std::string>& args, bool literal_paths = false,
                            const Programs& programs = {});

// True when `dir`/.git exists (file or folder, symbolic links followed).
bool has_git_entry(const std::string& dir);

// "{owner}/{repo}" from the URL of the remote named origin.
std::optional<std::string> remote_owner_repo(const std::string& dir);
// The main working tree's folder when `dir` is a linked worktree.
std::optional<std::string> worktree_main(const std::string& dir);

// ---- status -----------------------------------------------------------------------------------

Result<GitRepoStatus> status(const std::string& dir);
Result<std::vector<GitChangedFile>> changes(const std::string& dir);

// ---- staging, commit, pull, push, sync --------------------------------------------------------

inline constexpr std::string_view kAutoStashMessage = "velkor-auto-stash";

Result<std::string> add(const std::string& dir, const std::vector<std::string>& paths);
Result<std::string> unstage(const std::string& dir, const std::vector<std::string>& paths);
// Stages everything first, unless `staged_only`: then the index is committed as the user left it.
Result<GitCommitResult> commit(const std::string& dir, const std::string& message, bool staged_only = false);
Result<std::string> pull(const std::string& dir);
Result<std::string> push(const std::string& dir);
Result<std::string> sync(const std::string& dir);

// ---- branches and history ---------------------------------------------------------------------

Result<std::vector<std::string>> branch_list(const std::string& dir);
Result<std::string> switch_branch(const std::string& dir, const std::string& branch);
Result<std::string> log(const std::string& dir, std::optional<std::uint32_t> max_count);
Result<std::string> log_graph(const std::string& dir, std::optional<std::uint32_t> max_count);
Result<std::vector<GitCommitEntry>> log_detail(const std::string& dir, std::optional<std::uint32_t> max_count);
Result<GitCommitDetail> commit_detail(const std::string& dir, const std::string& hash);

// A commit hash the interface may name: 4 to 64 hexadecimal digits.
bool is_commit_hash(std::string_view hash);

// ---- diffs and file reads ---------------------------------------------------------------------

Result<std::string> commit_diff(const std::string& dir, const std::string& hash, const std::string& file_path);
Result<std::string> diff(const std::string& dir, const std::string& path);
Result<std::string> show(const std::string& dir, const std::string& path);
Result<std::string> read_file(const std::string& path);

}  // namespace velkor::git
