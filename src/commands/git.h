/*
 * Declares local git commands on plain strings: a directory comes first, then what the command
 * needs, and the outcome comes back in a Result that holds either the value or an error. The file
 * read is the exception, as it takes a path alone. The result types belong to `velkor::git` and
 * are only given shorter names here.
 */
#pragma once
// The git panel's commands on local repositories. `git_status` and `git_changes` run on the
// blocking pool; the rest on the sync lane, one after another in arrival order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/git.h"
#include "bridge/result.h"

namespace velkor::bridge {
// A forward declaration is enough, as the table is only taken by reference; code that calls its
// methods needs bridge/command_table.h.
class CommandTable;
}

namespace velkor::commands::git {

using velkor::git::GitChangedFile;
using velkor::git::GitCommitDetail;
using velkor::git::GitCommitEntry;
using velkor::git::GitCommitResult;
using velkor::git::GitRepoStatus;

Result<GitRepoStatus> git_status(std::string dir);
Result<std::vector<GitChangedFile>> git_changes(std::string dir);

Result<std::string> git_add(std::string dir, std::vector<std::string> paths);
Result<std::string> git_unstage(std::string dir, std::vector<std::string> paths);
Result<GitCommitResult> git_commit(std::string dir, std::string message);
Result<std::string> git_pull(std::string dir);
Result<std::string> git_push(std::string dir);
Result<std::string> git_sync(std::string dir);

Result<std::vector<std::string>> git_branch_list(std::string dir);
Result<std::string> git_switch_branch(std::string dir, std::string branch);
// An empty `max_count` means the caller set no limit, which is not the same as a limit of 0.
Result<std::string> git_log(std::string dir, std::optional<std::uint32_t> max_count);
Result<std::string> git_log_graph(std::string dir, std::optional<std::uint32_t> max_count);
Result<std::vector<GitCommitEntry>> git_log_detail(std::string dir, std::optional<std::uint32_t> max_count);
Result<GitCommitDetail> git_commit_detail(std::string dir, std::string hash);

Result<std::string> git_commit_diff(std::string dir, std::string hash, std::string file_path);
Result<std::string> git_diff(std::string dir, std::string path);
Result<std::string> git_show(std::string dir, std::string path);
Result<std::string> git_read_file(std::string path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::git
