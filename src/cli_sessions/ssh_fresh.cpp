#include "cli_sessions/remote.h"
#include "sftp/sftp.h"
#include "text/text.h"

namespace velkor::cli_sessions {

Result<FreshExecOutput> ssh_exec_fresh(const sftp::Target& target, const std::string& command,
                                       const FreshExecLimits& limits) {
  sftp::Timeouts timeouts;
  timeouts.session = limits.login;
  auto session = sftp::open_session(target, timeouts);
  if (!session) return fail(session.error());
  (*session)->set_call_timeout(limits.call);
  sftp::ExecOptions options;
  options.read_limit = limits.call;
  auto run = sftp::exec_staged(**session, command, options);
  FreshExecOutput out;
  if (!run) {
    // Nothing ran on the host before the output stage: that is the caller's error. From there on
    // the command may have run, so its texts so far are the answer, and it did not succeed.
    if (run.error().stage != sftp::ExecStage::Output) return fail(std::move(run.error().text));
    auto& partial = run.error().partial;
    out.out = text::is_utf8(partial.out) ? std::move(partial.out) : std::string();
    out.err = text::is_utf8(partial.err) ? std::move(partial.err) : std::string();
    return out;
  }
  out.out = text::is_utf8(run->out) ? std::move(run->out) : std::string();
  out.err = text::is_utf8(run->err) ? std::move(run->err) : std::string();
  // libssh2 starts every channel's status at 0: a command ended by a signal reports a signal and
  // no status, which must not read as success.
  out.success = run->exit_status == 0 && run->exit_signal.empty();
  return out;
}

}  // namespace velkor::cli_sessions
