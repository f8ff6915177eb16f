/*
 * Passes the git panel's commands on to the local engine in `velkor::git`. A handler here turns
 * the bridge's arguments into what the engine takes and returns the engine's Result as it came;
 * the exception is the file read, whose text is made into a JSON string first. `register_commands`
 * gives each handler its command name, its lane and the names of its arguments. The handlers keep
 * no state of their own, so the order of work on one repository comes from the lane options set
 * there.
 */
#include "commands/git_cmd.h"

#include "bridge/command_table.h"

namespace velkor::commands::git {

namespace engine = velkor::git;

Result<GitRepoStatus> git_status(bridge::PathArg dir) { return engine::status(dir); }
Result<std::vector<GitChangedFile>> git_changes(bridge::PathArg dir) { return engine::changes(dir); }

// The engine takes plain strings, so the paths are copied into a new list; order and duplicates
// stay, and an empty list goes on as an empty list.
Result<std::string> git_add(bridge::PathArg dir, std::vector<bridge::PathArg> paths) {
  return engine::add(dir, std::vector<std::string>(paths.begin(), paths.end()));
}
Result<std::string> git_unstage(bridge::PathArg dir, std::vector<bridge::PathArg> paths) {
  return engine::unstage(dir, std::vector<std::string>(paths.begin(), paths.end()));
}
// An absent flag counts as false, so the engine can't tell "not given" from "false"; just an
// explicit true asks for the staged files alone.
Result<GitCommitResult> git_commit(bridge::PathArg dir, std::string message, std::optional<bool> staged_only) {
  return engine::commit(dir, message, staged_only.value_or(false));
}
Result<std::string> git_pull(bridge::PathArg dir) { return engine::pull(dir); }
Result<std::string> git_push(bridge::PathArg dir) { return engine::push(dir); }
Result<std::string> git_sync(bridge::PathArg dir) { return engine::sync(dir); }

Result<std::vector<std::string>> git_branch_list(bridge::PathArg dir) { return engine::branch_list(dir); }
Result<std::string> git_switch_branch(bridge::PathArg dir, std::string branch) {
  return engine::switch_branch(dir, branch);
}
// No default is chosen here or in the two commands below: an absent count reaches the engine as an
// empty optional.
Result<std::string> git_log(bridge::PathArg dir, std::optional<std::uint32_t> max_count) {
  return engine::log(dir, max_count);
}
Result<std::string> git_log_graph(bridge::PathArg dir, std::optional<std::uint32_t> max_count) {
  return engine::log_graph(dir, max_count);
}
Result<std::vector<GitCommitEntry>> git_log_detail(bridge::PathArg dir, std::optional<std::uint32_t> max_count) {
  return engine::log_detail(dir, max_count);
}
Result<GitCommitDetail> git_commit_detail(bridge::PathArg dir, std::string hash) {
  return engine::commit_detail(dir, hash);
}

Result<std::string> git_commit_diff(bridge::PathArg dir, std::string hash, bridge::PathArg file_path) {
  return engine::commit_diff(dir, hash, file_path);
}
Result<std::string> git_diff(bridge::PathArg dir, bridge::PathArg path) { return engine::diff(dir, path); }
Result<std::string> git_show(bridge::PathArg dir, bridge::PathArg path) { return engine::show(dir, path); }
Result<bridge::JsonText> git_read_file(bridge::PathArg path) {
  auto text = engine::read_file(path);
  if (!text) return fail(std::move(text.error()));
  // The file's buffer becomes the answer's text, so a large file is never held twice.
  bridge::make_json_string(*text);
  // The text must be a finished JSON string by now, because JsonText goes into the answer as JSON;
  // without the step above, the file's raw text would stand there unquoted.
  return bridge::JsonText(std::move(*text));
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Status and changes may take long on a big work tree: they run on the blocking pool.
  table.add<&git_status>("git_status", Lane::Async, keys("dir"));
  table.add<&git_changes>("git_changes", Lane::Async, keys("dir"));

  // Git may wait on the network, a hook or a lock: the rest run on the repository's slow lane, in
  // order per repository; a file is read on its own path's lane (docs/DESIGN.md, Threading).
  const auto changes = bridge::on_slow("dir");
  // Two options on the same key: `changes` for the commands that write to the repository or talk
  // to its remote, `reads` for those that only look.
  const auto reads = bridge::read_on_slow("dir");
  table.add<&git_add>("git_add", Lane::Sync, keys("dir", "paths"), changes);
  table.add<&git_unstage>("git_unstage", Lane::Sync, keys("dir", "paths"), changes);
  // Keys bind to the handler's parameters by position, so "stagedOnly" must stay third to fill
  // `staged_only`.
  table.add<&git_commit>("git_commit", Lane::Sync, keys("dir", "message", "stagedOnly"), changes);
  table.add<&git_pull>("git_pull", Lane::Sync, keys("dir"), changes);
  table.add<&git_push>("git_push", Lane::Sync, keys("dir"), changes);
  table.add<&git_sync>("git_sync", Lane::Sync, keys("dir"), changes);

  table.add<&git_branch_list>("git_branch_list", Lane::Sync, keys("dir"), reads);
  // Stands among the reads but takes `changes`, since switching a branch rewrites the work tree.
  table.add<&git_switch_branch>("git_switch_branch", Lane::Sync, keys("dir", "branch"), changes);
  table.add<&git_log>("git_log", Lane::Sync, keys("dir", "maxCount"), reads);
  table.add<&git_log_graph>("git_log_graph", Lane::Sync, keys("dir", "maxCount"), reads);
  table.add<&git_log_detail>("git_log_detail", Lane::Sync, keys("dir", "maxCount"), reads);
  table.add<&git_commit_detail>("git_commit_detail", Lane::Sync, keys("dir", "hash"), reads);

  table.add<&git_commit_diff>("git_commit_diff", Lane::Sync, keys("dir", "hash", "filePath"), reads);
  table.add<&git_diff>("git_diff", Lane::Sync, keys("dir", "path"), reads);
  table.add<&git_show>("git_show", Lane::Sync, keys("dir", "path"), reads);
  // This command has no "dir", so its lane is keyed on "path" instead.
  table.add<&git_read_file>("git_read_file", Lane::Sync, keys("path"), bridge::read_on_slow("path"));
}

}  // namespace velkor::commands::git
