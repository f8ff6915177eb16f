// The status of repositories on SSH hosts: one script over one channel, its parsers, the 30 s
// cache, and the three-run fallback of a single repository.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "git_remote/git_remote.h"
#include "git_remote/run.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::git_remote {

// Reports the state of git repositories on SSH hosts as records that also turn into JSON. A
// request is answered from the cache when a fresh record exists; otherwise one script runs on the
// host, its marked sections are parsed, and the result is stored under account id and path. When
// the script fails, the single-repository path falls back on separate git runs, while the batch
// path puts the failure in that repository's record and goes on. The cache locks its mutex within
// each call, not across a lookup, the run and the store.
void to_json(Json& j, const RemoteGitStatusFile& f) {
  j = Json{{"path", f.path}, {"status", f.status}, {"staged", f.staged}};
}

void to_json(Json& j, const RemoteGitRepoStatus& s) {
  // The "error" key is present in every record: null stands for success, so a reader need not test
  // whether the key exists.
  j = Json{{"sshConnectionId", s.ssh_connection_id},
           {"sshConnectionName", s.ssh_connection_name},
           {"remotePath", s.remote_path},
           {"repoName", s.repo_name},
           {"branch", s.branch},
           {"files", s.files},
           {"ahead", s.ahead},
           {"behind", s.behind},
           {"isRemote", s.is_remote},
           {"error", nullptr}};
  if (s.error) j["error"] = *s.error;
}

// ---- the cache ----------------------------------------------------------------------------------

namespace {

// The id is a plain number, so the first colon ends it and a path with colons of its own cannot
// collide with another account's key.
std::string cache_key(std::int64_t id, const std::string& repo_path) { return fmt::format("{}:{}", id, repo_path); }

}  // namespace

std::optional<RemoteGitRepoStatus> RemoteGitCache::get(std::int64_t id, const std::string& repo_path) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(cache_key(id, repo_path));
  if (it == entries_.end()) return std::nullopt;
  // A record exactly kLifetime old already counts as expired, the same bound as the sweep in
  // set().
  if (clock_.now() - it->second.stored >= kLifetime) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.status;
}

void RemoteGitCache::set(std::int64_t id, const std::string& repo_path, const RemoteGitRepoStatus& status) {
  std::lock_guard lock(mu_);
  // One reading of the clock serves both the sweep and the new record's stamp.
  const auto now = clock_.now();
  // A pass over at most kMaxRecords small records, once per repository fetched from its host:
  // nothing next to the round trip that fetched it.
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.stored >= kLifetime; });
  entries_[cache_key(id, repo_path)] = Cached{status, now};
  // The bound is enforced after the insertion, so replacing an existing key evicts nothing; a new
  // key over the limit costs the record stored longest ago.
  while (entries_.size() > kMaxRecords) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    entries_.erase(oldest);
  }
}

std::size_t RemoteGitCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void RemoteGitCache::invalidate_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

// Takes no lock, so other threads can use the cache during the wait. A clock without a sleep
// function waits in real time.
void RemoteGitCache::pause(std::chrono::milliseconds ms) const {
  if (clock_.sleep) clock_.sleep(ms);
  else std::this_thread::sleep_for(ms);
}

// ---- the script ---------------------------------------------------------------------------------

std::string status_script(std::string_view folder) {
  // "|| exit 1": without it the later commands would report the login folder's repository under
  // this folder's name. printf, not echo: dash and zsh expand backslashes in echo's argument.
  // The status is probed on its own, so git starts none of the repository's programs.
  return fmt::format(
      "cd {0} || exit 1; "
      "BRANCH=$({1} rev-parse --abbrev-ref HEAD 2>/dev/null); "
      "STATUS=$({1} -c core.quotePath=false status --porcelain 2>/dev/null); "
      "AHEAD_BEHIND=$({1} rev-list --count --left-right '@{{u}}...HEAD' 2>/dev/null); "
      "REMOTE=$({1} remote get-url origin 2>/dev/null); "
      "printf '%s\\n' \"===BRANCH===$BRANCH\" \"===STATUS===$STATUS\" \"===AB===$AHEAD_BEHIND\" "
      "\"===REMOTE===$REMOTE\"",
      shell_path_word(folder), quiet_git_words());
}

ScriptRun exec_git_status_combined_blocking(SftpState& state, const Target& target, const std::string& folder) {
  auto t = transport(state, target, status_script(folder));
  // Only a run without output can carry the dead-session flag. Once the script has run, its
  // failure is returned with false, and the callers do not repeat it.
  if (!t.output) return ScriptRun{fail(std::move(*t.failure)), t.dead_cached_session};
  const auto& run = *t.output;
  // The script ends in printf, so a git command failing inside it leaves an empty section rather
  // than a failing status; a failed cd does exit with 1.
  if (run.exit_status != 0 || !run.exit_signal.empty()) return ScriptRun{fail(failure_of(run)), false};
  // With core.quotePath=false git writes non-ASCII names as raw bytes, which need not be UTF-8,
  // and the JSON library refuses to serialize invalid UTF-8.
  std::string out = platform::utf8_lossy(run.out);
  CombinedStatus s;
  s.branch = std::string(text::trim(extract_section(out, "===BRANCH===")));
  // Not trimmed, unlike the other sections: a leading blank is a status column. " M a.txt" trimmed
  // to "M a.txt" would read as staged, with the path ".txt".
  s.files = parse_status_output(extract_section(out, "===STATUS==="));
  std::tie(s.first, s.second) = parse_ahead_behind(extract_section(out, "===AB==="));
  s.url = std::string(text::trim(extract_section(out, "===REMOTE===")));
  return ScriptRun{std::move(s), false};
}

// ---- the commands' work -------------------------------------------------------------------------

namespace {

RemoteGitRepoStatus record(const StatusOrigin& origin, const std::string& repo_path) {
  RemoteGitRepoStatus r;
  r.ssh_connection_id = origin.ssh_connection_id;
  r.ssh_connection_name = origin.ssh_connection_name;
  r.remote_path = repo_path;
  r.repo_name = default_repo_name(repo_path);
  return r;
}

RemoteGitRepoStatus from_combined(const StatusOrigin& origin, const std::string& repo_path, CombinedStatus s) {
  auto r = record(origin, repo_path);
  // The name from the origin URL wins over the folder's name, which stays when the URL yields
  // none.
  if (auto named = parse_remote_owner_repo(s.url)) r.repo_name = *named;
  r.branch = std::move(s.branch);
  r.files = std::move(s.files);
  // The range is "@{u}...HEAD", so the left count is the upstream's commits: "3 1" means 3 behind
  // and 1 ahead.
  r.ahead = s.second;
  r.behind = s.first;
  return r;
}

}  // namespace

RemoteGitRepoStatus status(SftpState& state, RemoteGitCache& cache, const Target& target, const StatusOrigin& origin,
                           const std::string& repo_path) {
  if (auto hit = cache.get(origin.ssh_connection_id, repo_path)) return *hit;
  auto run = exec_git_status_combined_blocking(state, target, repo_path);
  // A session that died in the cache never took the script: one more try on a new one.
  if (!run.outcome && run.dead_cached_session) {
    auto again = exec_git_status_combined_blocking(state, target, repo_path);
    // A failed second try is dropped, so the first failure remains the one reported.
    if (again.outcome) run = std::move(again);
  }
  if (run.outcome) {
    auto r = from_combined(origin, repo_path, std::move(*run.outcome));
    cache.set(origin.ssh_connection_id, repo_path, r);
    return r;
  }
  const std::string first_failure = run.outcome.error();
  // A failed step counts as empty output, so one failing command does not lose what the others
  // found.
  auto step = [&](std::vector<std::string> args) {
    auto out = run_remote_git_cmd(state, target, repo_path, args);
    return out ? std::move(*out) : std::string();
  };
  auto r = record(origin, repo_path);
  auto branch = step(quiet({"rev-parse", "--abbrev-ref", "HEAD"}));
  auto listing = step(quiet({"-c", "core.quotePath=false", "status", "--porcelain"}));
  auto counts = step(quiet({"rev-list", "--count", "--left-right", "@{u}...HEAD"}));
  r.branch = std::string(text::trim(branch));
  r.files = parse_status_output(listing);
  auto [first, second] = parse_ahead_behind(counts);
  r.ahead = second;
  r.behind = first;
  // An empty listing alone is just a clean work tree, and an empty branch alone still leaves files
  // to show; only both together count as failure.
  if (branch.empty() && listing.empty()) r.error = first_failure;
  // Stored even with the error set, so calls within kLifetime get this record without contacting
  // the host.
  cache.set(origin.ssh_connection_id, repo_path, r);
  return r;
}

// Gives one record per request, in request order; a failing repository does not stop the rest.
std::vector<RemoteGitRepoStatus> status_batch(SftpState& state, RemoteGitCache& cache,
                                              const std::vector<RemoteRepoRequest>& repos) {
  std::vector<RemoteGitRepoStatus> out;
  out.reserve(repos.size());
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const auto& q = repos[i];
    // Looked up before the pause, so a cached repository costs no waiting.
    if (auto hit = cache.get(q.ssh_connection_id, q.remote_path)) {
      out.push_back(std::move(*hit));
      continue;
    }
    // Paced, so that polling many repositories of one host does not hammer it.
    if (i > 0) cache.pause(std::chrono::milliseconds(100));
    const Target& target = q.login;
    const StatusOrigin origin{q.ssh_connection_id, q.ssh_connection_name};
    auto run = exec_git_status_combined_blocking(state, target, q.remote_path);
    if (!run.outcome && run.dead_cached_session) {
      cache.pause(std::chrono::milliseconds(150));
      auto again = exec_git_status_combined_blocking(state, target, q.remote_path);
      if (again.outcome) run = std::move(again);
    }
    if (run.outcome) {
      auto r = from_combined(origin, q.remote_path, std::move(*run.outcome));
      cache.set(q.ssh_connection_id, q.remote_path, r);
      out.push_back(std::move(r));
      continue;
    }
    // Not stored, so the next poll asks the host again.
    auto r = record(origin, q.remote_path);
    r.error = run.outcome.error();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velkor::git_remote
