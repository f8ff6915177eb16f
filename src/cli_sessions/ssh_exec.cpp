// One shell command line on an SSH host over the account's cached session, its standard output
// as the answer.
#include <algorithm>

#include <fmt/format.h>

#include "cli_sessions/remote.h"
#include "sftp/sftp.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Standard output is the answer, unless it is blank while standard error says something.
Result<std::string> judge_streams(std::string out, std::string_view err) {
  const auto trimmed_err = text::trim(err);
  if (!trimmed_err.empty() && text::trim(out).empty()) return fail(std::string(trimmed_err));
  return out;
}

}  // namespace

Result<std::string> ssh_exec(sftp::SftpState& state, const sftp::Target& target, const std::string& command) {
  const std::string key = sftp::session_key(target);
  for (int attempt = 0;; ++attempt) {
    // The session is taken before the guard and the guard held for the whole run, both streams
    // read together (sftp::exec_staged), so a command that fills its standard error first is
    // not stalled.
    auto run = sftp::exec_staged(state, target, command);
    if (run) {
      if (!text::is_utf8(run->out)) return fail(fmt::format("Read stdout failed: {}", kNotUtf8));
      return judge_streams(std::move(run->out), run->err);
    }
    auto& e = run.error();
    switch (e.stage) {
      case sftp::ExecStage::Session: return fail(std::move(e.text));
      case sftp::ExecStage::Start:
        // A session that cannot open a channel or start a command has lost its link; the host
        // never took the command, so a new session may run it once.
        state.invalidate_session(key);
        if (e.cached && attempt == 0) continue;
        return fail(std::move(e.text));
      case sftp::ExecStage::Output:
        // The command may have run: it is not run again, but its channel is lost mid-stream and
        // the next caller starts on a new session.
        state.invalidate_session(key);
        return fail(fmt::format("Read stdout failed: {}", e.reason));
    }
  }
}

}  // namespace velkor::cli_sessions
