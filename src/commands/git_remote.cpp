/*
 * Passes the git panel's commands for SSH hosts on to the engine in `velkor::git_remote`. A
 * handler gets the login and paths from the bridge along with the shared SFTP state, and
 * dereferences that state for the engine call. Status and the commands that act on a repository
 * also hand over the shared status cache; the log, diff, show and other lookups do without it. The
 * file read alone does work of its own, building its JSON answer while the pieces arrive.
 * `register_commands` at the end ties handlers to names and argument keys.
 */
#include "commands/git_remote_cmd.h"

namespace velkor::commands::git_remote {

namespace engine = velkor::git_remote;
using velkor::sftp::Target;

// The connection's id and name travel as one braced argument, apart from the login; the login and
// `repo_path` are passed beside them.
Result<RemoteGitRepoStatus> remote_git_status(Target login, std::int64_t ssh_connection_id,
                                              std::string ssh_connection_name, bridge::PathArg repo_path,
                                              Sessions sftp_state, Cache cache) {
  return engine::status(*sftp_state, *cache, login, {ssh_connection_id, ssh_connection_name}, repo_path);
}
// Has no login parameter: whatever the engine needs to reach a repository must be in its own entry
// of `repos`. One Result covers the whole batch, so an error here replaces the complete list.
Result<std::vector<RemoteGitRepoStatus>> remote_git_status_batch(std::vector<RemoteRepoRequest> repos,
                                                                 Sessions sftp_state, Cache cache) {
  return engine::status_batch(*sftp_state, *cache, repos);
}

// As in the two log commands below, an absent count is passed on as absent; no default is set at
// this level.
Result<std::string> remote_git_log(Target login, bridge::PathArg repo_path, Count max_count, Sessions sftp_state) {
  return engine::log(*sftp_state, login, repo_path, max_count);
}
Result<std::string> remote_git_log_graph(Target login, bridge::PathArg repo_path, Count max_count,
                                         Sessions sftp_state) {
  return engine::log_graph(*sftp_state, login, repo_path, max_count);
}
Result<std::vector<RemoteGitCommitEntry>> remote_git_log_detail(Target login, bridge::PathArg repo_path,
                                                                Count max_count, Sessions sftp_state) {
  return engine::log_detail(*sftp_state, login, repo_path, max_count);
}
Result<RemoteGitCommitDetail> remote_git_commit_detail(Target login, bridge::PathArg repo_path, bridge::LineArg hash,
                                                       Sessions sftp_state) {
  return engine::commit_detail(*sftp_state, login, repo_path, hash);
}
Result<std::string> remote_git_commit_diff(Target login, bridge::PathArg repo_path, bridge::LineArg hash,
                                           bridge::PathArg file_path, Sessions sftp_state) {
  return engine::commit_diff(*sftp_state, login, repo_path, hash, file_path);
}

// Pull, push, switch, commit and sync take the same cache object as the status commands, so the
// engine can keep the two in step. A new command that changes a repository needs the "cache" key
// in its table row as well.
Result<std::string> remote_git_pull(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache) {
  return engine::pull(*sftp_state, *cache, login, repo_path);
}
Result<std::string> remote_git_push(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache) {
  return engine::push(*sftp_state, *cache, login, repo_path);
}
Result<std::string> remote_git_switch_branch(Target login, bridge::PathArg repo_path, bridge::LineArg branch,
                                             Sessions sftp_state, Cache cache) {
  return engine::switch_branch(*sftp_state, *cache, login, repo_path, branch);
}
// Unlike the local commit there is no staged-only flag, so the caller has no say here in what gets
// staged.
Result<std::string> remote_git_commit(Target login, bridge::PathArg repo_path, bridge::LineArg message,
                                      Sessions sftp_state, Cache cache) {
  return engine::commit(*sftp_state, *cache, login, repo_path, message);
}
Result<std::string> remote_git_sync(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache) {
  return engine::sync(*sftp_state, *cache, login, repo_path);
}
Result<std::string> remote_git_remote_url(Target login, bridge::PathArg repo_path, Sessions sftp_state) {
  return engine::remote_url(*sftp_state, login, repo_path);
}

Result<std::vector<std::string>> remote_git_branch_list(Target login, bridge::PathArg repo_path, Sessions sftp_state) {
  return engine::branch_list(*sftp_state, login, repo_path);
}
Result<std::string> remote_git_show(Target login, bridge::PathArg repo_path, bridge::PathArg file_path,
                                    Sessions sftp_state) {
  return engine::show(*sftp_state, login, repo_path, file_path);
}
Result<std::string> remote_git_diff(Target login, bridge::PathArg repo_path, bridge::PathArg file_path,
                                    Sessions sftp_state) {
  return engine::diff(*sftp_state, login, repo_path, file_path);
}
// Two kinds of "no" are kept apart: a false value is the engine's answer about the path, an error
// means that no answer was had.
Result<bool> remote_git_detect(Target login, bridge::PathArg path, Sessions sftp_state) {
  return engine::detect(*sftp_state, login, path);
}
Result<bridge::JsonText> remote_git_read_file(Target login, bridge::PathArg file_path, Sessions sftp_state) {
  // The answer's JSON string is written as the file's pieces come: the file's text is never held
  // as such, nor copied, nor made a value tree (docs/DESIGN.md, "Git on SSH hosts"). Past its
  // first pieces (1 MiB) the buffer is made at once as large as the largest file's text with an
  // eighth more for its escapes, which the C library maps on its own and gives back whole when
  // the answer is done (smaller buffers it keeps for the thread, resident). Only what is written
  // becomes resident: the address space is reserved, not the memory. Grown by doubling from
  // 32 MiB, a large text moved three times, each move writing the old text into pages the
  // kernel had to find and clear; those faults were most of the time its pieces took.
  constexpr std::size_t kSmallText = 1u << 20;
  // The eighth is whole-number division: a limit of 8 MiB would give a buffer of 9 MiB. It is an
  // estimate for the escapes, not a cap; text that needs more still fits, as the string then grows
  // by itself.
  constexpr std::size_t kLargestText = engine::kMaxReadFile + engine::kMaxReadFile / 8;
  // The opening quote goes in before the first piece, and its partner only after the last, so an
  // empty file gives the two characters of an empty JSON string.
  std::string json = "\"";
  // The callback writes to `json` by reference, so the pieces must come in file order and before
  // this call returns, as the lines below already read the result.
  auto read = engine::read_file_pieces(*sftp_state, login, file_path, [&](std::string_view piece) {
    // Counts the piece before it is escaped. With 1,000,000 bytes written, a piece of 65,536 makes
    // 1,065,536, which is over 1,048,576, so the large buffer is reserved now; with 900,000
    // written it is not. The capacity test makes this happen once: after the reserve it is false
    // for the rest of the file.
    if (json.size() + piece.size() > kSmallText && json.capacity() < kLargestText) json.reserve(kLargestText);
    bridge::append_json_escaped(json, piece);
  });
  // A read that fails midway has already left text in `json`; returning here drops it, so half a
  // file never goes out as an answer.
  if (!read) return fail(std::move(read.error()));
  json.push_back('"');
  return bridge::JsonText(std::move(json));
}
Result<std::vector<std::string>> remote_scan_repos(Target login, bridge::PathArg base_path, Sessions sftp_state) {
  return engine::scan_repos(*sftp_state, login, base_path);
}

// Keys fill parameters by position, so `login` stays first in a row, as Target is the first
// parameter, whichever key `checked_after` names. That key is one of the same row, so renaming an
// argument means changing it in both places.
void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // sftp::Target from "host", "port", "username", "password", "keyPath".
  constexpr auto login = bridge::Key::flat_record("login");
  // Every command waits on the network and on its account's channel guard: the blocking pool.
  table.add<&remote_git_status>(
      "remote_git_status", Lane::Async,
      keys(login.checked_after("repoPath"), "sshConnectionId", "sshConnectionName", "repoPath", "sftpState", "cache"));
  // The one row without the login record, matching a handler that takes none.
  table.add<&remote_git_status_batch>("remote_git_status_batch", Lane::Async, keys("repos", "sftpState", "cache"));

  // Here the login's check follows "maxCount", while the two log commands below name "repoPath";
  // copying a row from one to the other changes that order.
  table.add<&remote_git_log>("remote_git_log", Lane::Async,
                             keys(login.checked_after("maxCount"), "repoPath", "maxCount", "sftpState"));
  table.add<&remote_git_log_graph>("remote_git_log_graph", Lane::Async,
                                   keys(login.checked_after("repoPath"), "repoPath", "maxCount", "sftpState"));
  table.add<&remote_git_log_detail>("remote_git_log_detail", Lane::Async,
                                    keys(login.checked_after("repoPath"), "repoPath", "maxCount", "sftpState"));
  table.add<&remote_git_commit_detail>("remote_git_commit_detail", Lane::Async,
                                       keys(login.checked_after("repoPath"), "repoPath", "hash", "sftpState"));
  table.add<&remote_git_commit_diff>(
      "remote_git_commit_diff", Lane::Async,
      keys(login.checked_after("repoPath"), "repoPath", "hash", "filePath", "sftpState"));

  table.add<&remote_git_pull>("remote_git_pull", Lane::Async,
                              keys(login.checked_after("repoPath"), "repoPath", "sftpState", "cache"));
  table.add<&remote_git_push>("remote_git_push", Lane::Async,
                              keys(login.checked_after("repoPath"), "repoPath", "sftpState", "cache"));
  // The check follows the last argument the caller sends, "branch" here and "message" in the
  // commit below; "sftpState" and "cache" fill the State parameters.
  table.add<&remote_git_switch_branch>("remote_git_switch_branch", Lane::Async,
                                       keys(login.checked_after("branch"), "repoPath", "branch", "sftpState", "cache"));
  table.add<&remote_git_commit>("remote_git_commit", Lane::Async,
                                keys(login.checked_after("message"), "repoPath", "message", "sftpState", "cache"));
  table.add<&remote_git_sync>("remote_git_sync", Lane::Async,
                              keys(login.checked_after("repoPath"), "repoPath", "sftpState", "cache"));
  table.add<&remote_git_remote_url>("remote_git_remote_url", Lane::Async,
                                    keys(login.checked_after("repoPath"), "repoPath", "sftpState"));

  table.add<&remote_git_branch_list>("remote_git_branch_list", Lane::Async,
                                     keys(login.checked_after("repoPath"), "repoPath", "sftpState"));
  table.add<&remote_git_show>("remote_git_show", Lane::Async,
                              keys(login.checked_after("filePath"), "repoPath", "filePath", "sftpState"));
  table.add<&remote_git_diff>("remote_git_diff", Lane::Async,
                              keys(login.checked_after("filePath"), "repoPath", "filePath", "sftpState"));
  table.add<&remote_git_detect>("remote_git_detect", Lane::Async,
                                keys(login.checked_after("path"), "path", "sftpState"));
  table.add<&remote_git_read_file>("remote_git_read_file", Lane::Async,
                                   keys(login.checked_after("filePath"), "filePath", "sftpState"));
  // Plain `login`, with no later key named for its check, unlike the other rows that carry it.
  table.add<&remote_scan_repos>("remote_scan_repos", Lane::Async, keys(login, "basePath", "sftpState"));
}

}  // namespace velkor::commands::git_remote
