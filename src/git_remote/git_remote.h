#pragma once
// Git in repositories on SSH hosts, over the sessions of the sftp module's cache: one frame that
// runs git there (`exec_git_cmd`, `run_remote_git_cmd`), the combined status script and the
// status cache, and the history, write and read operations of the git panel. Records and
// parsers shared with local git come from the git module.
//
// Every value from outside is one single-quoted shell word on the remote line; values that git
// could read as options are refused (branch names beginning with "-", hashes that are not
// hexadecimal) or placed after "--", and a folder or file beginning with "-" reaches cd and cat
// as "./-...". Success is git's exit status 0, never a guess from which stream it wrote to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "git/git.h"
#include "sftp/sftp.h"

namespace velkor::git_remote {

using sftp::SftpState;
using sftp::Target;

// ---- records ----------------------------------------------------------------------------------

struct RemoteGitStatusFile {
  std::string path;
  std::string status;  // "??", "A", "D", "M", "R" or "U"
  bool staged = false;
  bool operator==(const RemoteGitStatusFile&) const = default;
};

struct RemoteGitRepoStatus {
  std::int64_t ssh_connection_id = 0;
  std::string ssh_connection_name;
  std::string remote_path;
  std::string repo_name;
  std::string branch;
  std::vector<RemoteGitStatusFile> files;
  std::int32_t ahead = 0;
  std::int32_t behind = 0;
  bool is_remote = true;
  std::optional<std::string> error;
};

// One repository of a batch, as an object or as an array of its eight values.
struct RemoteRepoRequest {
  static constexpr std::string_view record_name = "RemoteRepoRequest";
  std::int64_t ssh_connection_id = 0;
  std::string ssh_connection_name;
  Target login;  // its keys among the request's own
  std::string remote_path;
  template <class F>
  static void fields(F&& field, RemoteRepoRequest& r) {
    field("sshConnectionId", r.ssh_connection_id);
    field("sshConnectionName", r.ssh_connection_name);
    Target::fields(field, r.login);
    field("remotePath", r.remote_path);
  }
};

// The history records are local git's, with the same keys.
using RemoteGitCommitEntry = git::GitCommitEntry;
using RemoteGitCommitFile = git::GitCommitFile;
using RemoteGitCommitDetail = git::GitCommitDetail;

void to_json(Json& j, const RemoteGitStatusFile& f);
void to_json(Json& j, const RemoteGitRepoStatus& s);

// ---- the frame --------------------------------------------------------------------------------

// "cd {folder} && git {args}", every part one shell word.
std::string remote_git_line(std::string_view folder, const std::vector<std::string>& args);
// A folder or file as one shell word for cd or cat: "~" and "~/" stay for the shell, a leading
// "-" becomes "./-".
std::string shell_path_word(std::string_view path);

// What one run left: git's output when it exited 0, else the failure text, and whether the run
// stopped before the host took the command on a session that came from the cache.
struct RemoteRun {
  Result<std::string> outcome;
  bool dead_cached_session = false;
};

// One run of git in `folder` on the host, blocking. Success iff git exited with status 0: its
// standard output, untrimmed, decoded with invalid bytes replaced. Failure: git's trimmed
// standard error, else its trimmed standard output, else "git exited with status {n}" ("git was
// ended by signal {name}"); the session's, "Channel open failed: {e}", "Exec failed: {e}" and
// "Read stdout failed: {e}" for the transport. A transport failure drops the cached session.
RemoteRun exec_git_cmd(SftpState& state, const Target& target, const std::string& folder,
                       const std::vector<std::string>& args);

// The step every command runs: one run, and one more on a fresh session only when the first
// stopped before the host took the command on a cached session (it had died in the cache).
// Anything later is never run twice: the host may have done the work.
Result<std::string> run_remote_git_cmd(SftpState& state, const Target& target, const std::string& folder,
                                       const std::vector<std::string>& args);

// ---- status and its cache ---------------------------------------------------------------------

// Injectable time for the cache's ages and the batch's pauses.
struct RemoteGitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// Complete status records by "{sshConnectionId}:{repoPath}", each answered for 30 s; emptied as
// a whole by the write operations. A record past its age is dropped when it is looked up or when
// another is stored, and at most kMaxRecords are kept (the oldest go first), so a session that
// polls many hosts and folders over days holds no more than one panel's worth.
class RemoteGitCache {
 public:
  static constexpr std::chrono::seconds kLifetime{30};
  static constexpr std::size_t kMaxRecords = 1024;
  explicit RemoteGitCache(RemoteGitClock clock = {}) : clock_(std::move(clock)) {}

  std::optional<RemoteGitRepoStatus> get(std::int64_t ssh_connection_id, const std::string& repo_path);
  void set(std::int64_t ssh_connection_id, const std::string& repo_path, const RemoteGitRepoStatus& status);
  void invalidate_all();
  void pause(std::chrono::milliseconds ms) const;
  // The records held, answerable or not yet dropped.
  std::size_t size();

 private:
  struct Cached {
    RemoteGitRepoStatus status;
    std::chrono::steady_clock::time_point stored;
  };
  RemoteGitClock clock_;
  std::mutex mu_;
  std::map<std::string, Cached> entries_;
};

// The text between a line beginning with `marker` and the next line beginning with "===".
std::string extract_section(std::string_view output, std::string_view marker);
// Porcelain lines (`git -c core.quotePath=false status --porcelain`), C-quoted names unquoted; a
// rename keeps "old -> new".
std::vector<RemoteGitStatusFile> parse_status_output(std::string_view text);
// The two counts of `rev-list --count --left-right`; 0 and 0 unless two pieces are there.
std::pair<std::int32_t, std::int32_t> parse_ahead_behind(std::string_view text);
using git::parse_remote_owner_repo;
// The last non-empty piece of the folder split at "/", else the folder itself.
std::string default_repo_name(std::string_view folder);

// The combined status script for `folder`.
std::string status_script(std::string_view folder);

struct CombinedStatus {
  std::string branch;
  std::vector<RemoteGitStatusFile> files;
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::string url;
};
struct ScriptRun {
  Result<CombinedStatus> outcome;
  bool dead_cached_session = false;
};
ScriptRun exec_git_status_combined_blocking(SftpState& state, const Target& target, const std::string& folder);

struct StatusOrigin {
  std::int64_t ssh_connection_id = 0;
  std::string ssh_connection_name;
};
RemoteGitRepoStatus status(SftpState& state, RemoteGitCache& cache, const Target& target, const StatusOrigin& origin,
                           const std::string& repo_path);
std::vector<RemoteGitRepoStatus> status_batch(SftpState& state, RemoteGitCache& cache,
                                              const std::vector<RemoteRepoRequest>& repos);

// ---- history ----------------------------------------------------------------------------------

Result<std::string> log(SftpState& state, const Target& target, const std::string& repo,
                        std::optional<std::uint32_t> max_count);
Result<std::string> log_graph(SftpState& state, const Target& target, const std::string& repo,
                              std::optional<std::uint32_t> max_count);
Result<std::vector<RemoteGitCommitEntry>> log_detail(SftpState& state, const Target& target, const std::string& repo,
                                                     std::optional<std::uint32_t> max_count);
Result<RemoteGitCommitDetail> commit_detail(SftpState& state, const Target& target, const std::string& repo,
                                            const std::string& hash);
Result<std::string> commit_diff(SftpState& state, const Target& target, const std::string& repo,
                                const std::string& hash, const std::string& file_path);

// ---- writes -----------------------------------------------------------------------------------

Result<std::string> pull(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo);
Result<std::string> push(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo);
Result<std::string> switch_branch(SftpState& state, RemoteGitCache& cache, const Target& target,
                                  const std::string& repo, const std::string& branch);
Result<std::string> commit(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo,
                           const std::string& message);
Result<std::string> sync(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo);
Result<std::string> remote_url(SftpState& state, const Target& target, const std::string& repo);

// ---- reads, detection, scan -------------------------------------------------------------------

// The most `read_file` takes of one file.
inline constexpr std::size_t kMaxReadFile = 256u << 20;

Result<std::vector<std::string>> branch_list(SftpState& state, const Target& target, const std::string& repo);
Result<std::string> show(SftpState& state, const Target& target, const std::string& repo, const std::string& file_path);
Result<std::string> diff(SftpState& state, const Target& target, const std::string& repo, const std::string& file_path);
Result<bool> detect(SftpState& state, const Target& target, const std::string& path);
Result<std::string> read_file(SftpState& state, const Target& target, const std::string& file_path);
// The same read, its text handed to `piece` as it comes (a piece may cut a character): success
// only once the whole text was checked UTF-8, so a caller drops what it made of the pieces on
// failure. For an answer written while the bytes arrive, never held twice.
Result<void> read_file_pieces(SftpState& state, const Target& target, const std::string& file_path,
                              const sftp::OutputPieces& piece);
// Every run of "/" as one, no "/" at the end, "/" for nothing.
std::string normalize_base(std::string_view base);
std::string scan_script(std::string_view base);
Result<std::vector<std::string>> scan_repos(SftpState& state, const Target& target, const std::string& base_path);

}  // namespace velkor::git_remote
