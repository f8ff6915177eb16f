#pragma once
// The git panel's commands on local repositories. `git_status` and `git_changes` run on the
// blocking pool; the rest on the sync lane, one after another in arrival order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/git.h"
#include "bridge/json_text.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::git {

using velkor::git::GitChangedFile;
using velkor::git::GitCommitDetail;
using velkor::git::GitCommitEntry;
using velkor::git::GitCommitResult;
using velkor::git::GitRepoStatus;

Result<GitRepoStatus> git_status(bridge::PathArg dir);
Result<std::vector<GitChangedFile>> git_changes(bridge::PathArg dir);

Result<std::string> git_add(bridge::PathArg dir, std::vector<bridge::PathArg> paths);
Result<std::string> git_unstage(bridge::PathArg dir, std::vector<bridge::PathArg> paths);
// Without `stagedOnly` (or false) everything is staged first, as the terminal git panel expects.
Result<GitCommitResult> git_commit(bridge::PathArg dir, std::string message, std::optional<bool> staged_only);
Result<std::string> git_pull(bridge::PathArg dir);
Result<std::string> git_push(bridge::PathArg dir);
Result<std::string> git_sync(bridge::PathArg dir);

Result<std::vector<std::string>> git_branch_list(bridge::PathArg dir);
Result<std::string> git_switch_branch(bridge::PathArg dir, std::string branch);
Result<std::string> git_log(bridge::PathArg dir, std::optional<std::uint32_t> max_count);
Result<std::string> git_log_graph(bridge::PathArg dir, std::optional<std::uint32_t> max_count);
Result<std::vector<GitCommitEntry>> git_log_detail(bridge::PathArg dir, std::optional<std::uint32_t> max_count);
Result<GitCommitDetail> git_commit_detail(bridge::PathArg dir, std::string hash);

Result<std::string> git_commit_diff(bridge::PathArg dir, std::string hash, bridge::PathArg file_path);
Result<std::string> git_diff(bridge::PathArg dir, bridge::PathArg path);
Result<std::string> git_show(bridge::PathArg dir, bridge::PathArg path);
Result<bridge::JsonText> git_read_file(bridge::PathArg path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::git
