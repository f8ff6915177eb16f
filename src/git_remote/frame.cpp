// The one way git runs on an SSH host: a shell line of quoted words over the door's exec, judged
// by git's exit status.
#include <fmt/format.h>

#include "git_remote/git_remote.h"
#include "git_remote/run.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::git_remote {

std::string shell_path_word(std::string_view path) {
  // cd and cat would read a leading "-" as an option.
  if (path.starts_with('-')) return text::shell_quote("./" + std::string(path));
  return text::shell_quote_path(path);
}

std::string remote_git_line(std::string_view folder, const std::vector<std::string>& args) {
  std::string line = fmt::format("cd {} && git", shell_path_word(folder));
  for (const auto& a : args) {
    line += ' ';
    line += text::shell_quote(a);
  }
  return line;
}

std::vector<std::string> quiet(std::vector<std::string> args) {
  args.insert(args.begin(), std::begin(git::kNoRepoProgramArgs), std::end(git::kNoRepoProgramArgs));
  return args;
}

std::string quiet_git_words() {
  std::string words = "git";
  for (auto a : git::kNoRepoProgramArgs) {
    words += ' ';
    words += text::shell_quote(a);
  }
  return words;
}

std::string failure_of(const sftp::ExecOutput& run) {
  const std::string err = platform::utf8_lossy(run.err);
  if (auto trimmed = text::trim(err); !trimmed.empty()) return std::string(trimmed);
  const std::string out = platform::utf8_lossy(run.out);
  if (auto trimmed = text::trim(out); !trimmed.empty()) return std::string(trimmed);
  if (!run.exit_signal.empty()) return fmt::format("git was ended by signal {}", run.exit_signal);
  return fmt::format("git exited with status {}", run.exit_status);
}

Transport transport(SftpState& state, const Target& target, std::string_view line, std::size_t max_output,
                    std::string_view read_label) {
  return judge(state, target, sftp::exec_staged(state, target, line, max_output), read_label);
}

Transport judge(SftpState& state, const Target& target, std::expected<sftp::ExecOutput, sftp::ExecFailure> run,
                std::string_view read_label) {
  if (run) return Transport{std::move(*run), {}, false};
  auto& e = run.error();
  Transport t;
  t.dead_cached_session = e.cached && e.stage == sftp::ExecStage::Start;
  switch (e.stage) {
    case sftp::ExecStage::Session: t.failure = std::move(e.text); break;
    case sftp::ExecStage::Start:
      t.failure = std::move(e.text);
      // A session that cannot open a channel or start a command is of no use to anyone.
      state.invalidate_session(sftp::session_key(target));
      break;
    case sftp::ExecStage::Output:
      t.failure = fmt::format("{}: {}", read_label, e.reason);
      // The connection may be sound and only the command slow, but its channel is lost to us
      // mid-stream: the next borrower starts on a new session rather than behind it.
      state.invalidate_session(sftp::session_key(target));
      break;
  }
  return t;
}

RemoteRun exec_git_cmd(SftpState& state, const Target& target, const std::string& folder,
                       const std::vector<std::string>& args) {
  auto t = transport(state, target, remote_git_line(folder, args));
  if (!t.output) return RemoteRun{fail(std::move(*t.failure)), t.dead_cached_session};
  const auto& run = *t.output;
  if (run.exit_status == 0 && run.exit_signal.empty()) return RemoteRun{platform::utf8_lossy(run.out), false};
  return RemoteRun{fail(failure_of(run)), false};
}

Result<std::string> run_remote_git_cmd(SftpState& state, const Target& target, const std::string& folder,
                                       const std::vector<std::string>& args) {
  auto first = exec_git_cmd(state, target, folder, args);
  if (!first.dead_cached_session) return std::move(first.outcome);
  // The host never took the command: running it on a new session cannot do the work twice.
  return std::move(exec_git_cmd(state, target, folder, args).outcome);
}

}  // namespace velkor::git_remote
