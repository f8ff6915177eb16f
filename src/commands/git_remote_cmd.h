/*
 * Declares the commands on remote repositories and the short names their signatures use. A call
 * that reaches one repository or folder carries a full login, so no command depends on an earlier
 * one having chosen a host. The SFTP state and the status cache are shared objects handed in
 * through `bridge::State`, not owned by the handlers. Parameter order matters, because the table
 * in the .cpp binds argument names to parameters by position.
 */
#pragma once
// The git panel's commands on repositories on SSH hosts, on the sessions of the sftp module's
// cache. All run on the blocking pool: each waits on the network and on its account's guard.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "git_remote/git_remote.h"

namespace velkor::commands::git_remote {

using velkor::git_remote::RemoteGitCache;
using velkor::git_remote::RemoteGitCommitDetail;
using velkor::git_remote::RemoteGitCommitEntry;
using velkor::git_remote::RemoteGitRepoStatus;
using velkor::git_remote::RemoteRepoRequest;
using velkor::sftp::Target;
using Sessions = bridge::State<velkor::sftp::SftpState>;
using Cache = bridge::State<RemoteGitCache>;
using Count = std::optional<std::uint32_t>;

// `ssh_connection_id` and `ssh_connection_name` come on top of the login and are handed to the
// engine together as a pair.
Result<RemoteGitRepoStatus> remote_git_status(Target login, std::int64_t ssh_connection_id,
                                              std::string ssh_connection_name, bridge::PathArg repo_path,
                                              Sessions sftp_state, Cache cache);
// Fails or succeeds as a whole at this level: there is one Result around the list, not one for
// each repository.
Result<std::vector<RemoteGitRepoStatus>> remote_git_status_batch(std::vector<RemoteRepoRequest> repos,
                                                                 Sessions sftp_state, Cache cache);

// An empty Count means no limit was given; it is left to the engine what that amounts to.
Result<std::string> remote_git_log(Target login, bridge::PathArg repo_path, Count max_count, Sessions sftp_state);
Result<std::string> remote_git_log_graph(Target login, bridge::PathArg repo_path, Count max_count, Sessions sftp_state);
Result<std::vector<RemoteGitCommitEntry>> remote_git_log_detail(Target login, bridge::PathArg repo_path,
                                                                Count max_count, Sessions sftp_state);
Result<RemoteGitCommitDetail> remote_git_commit_detail(Target login, bridge::PathArg repo_path, bridge::LineArg hash,
                                                       Sessions sftp_state);
// Takes two paths of the same type, the repository first and the file second; swapping them would
// still compile.
Result<std::string> remote_git_commit_diff(Target login, bridge::PathArg repo_path, bridge::LineArg hash,
                                           bridge::PathArg file_path, Sessions sftp_state);

// A Cache parameter marks the commands that work with the stored status: this one, the next four
// with it, and the two status commands above.
Result<std::string> remote_git_pull(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache);
Result<std::string> remote_git_push(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache);
Result<std::string> remote_git_switch_branch(Target login, bridge::PathArg repo_path, bridge::LineArg branch,
                                             Sessions sftp_state, Cache cache);
Result<std::string> remote_git_commit(Target login, bridge::PathArg repo_path, bridge::LineArg message,
                                      Sessions sftp_state, Cache cache);
Result<std::string> remote_git_sync(Target login, bridge::PathArg repo_path, Sessions sftp_state, Cache cache);
Result<std::string> remote_git_remote_url(Target login, bridge::PathArg repo_path, Sessions sftp_state);

Result<std::vector<std::string>> remote_git_branch_list(Target login, bridge::PathArg repo_path, Sessions sftp_state);
Result<std::string> remote_git_show(Target login, bridge::PathArg repo_path, bridge::PathArg file_path,
                                    Sessions sftp_state);
Result<std::string> remote_git_diff(Target login, bridge::PathArg repo_path, bridge::PathArg file_path,
                                    Sessions sftp_state);
// Test the Result before its value: an error is not the same as a false answer.
Result<bool> remote_git_detect(Target login, bridge::PathArg path, Sessions sftp_state);
// The file's text as the JSON string of the answer, written from the buffer it was read into.
Result<bridge::JsonText> remote_git_read_file(Target login, bridge::PathArg file_path, Sessions sftp_state);
// Starts from a base folder rather than a repository, and returns strings, not status rows.
Result<std::vector<std::string>> remote_scan_repos(Target login, bridge::PathArg base_path, Sessions sftp_state);

// Shares its name with the function of other command modules; the namespace tells them apart.
void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::git_remote
