#pragma once
// The transport under every remote run, private to the module: the door's exec with its failures
// as this module's texts, and the failure text of a command that did not succeed.
#include <optional>
#include <string>
#include <string_view>

#include "git_remote/git_remote.h"

namespace velkor::git_remote {

struct Transport {
  std::optional<sftp::ExecOutput> output;
  std::optional<std::string> failure;  // when `output` is empty
  bool dead_cached_session = false;    // stopped before the host took the line, on a cached session
};

// Runs `line`; a failure of the channel or of the output drops the account's cached session.
// The output failure reads "{read_label}: {e}".
Transport transport(SftpState& state, const Target& target, std::string_view line,
                    std::size_t max_output = sftp::kMaxExecOutput, std::string_view read_label = "Read stdout failed");
// The same judgement of a run made some other way (the door's exec_bulk).
Transport judge(SftpState& state, const Target& target, std::expected<sftp::ExecOutput, sftp::ExecFailure> run,
                std::string_view read_label);

// `args` after the options that keep git from starting the repository's programs: every run
// the application makes on its own, as local git's (the user's writes keep git's behaviour).
std::vector<std::string> quiet(std::vector<std::string> args);
// The same options as words of a shell line, "git" first.
std::string quiet_git_words();

// Trimmed standard error, else trimmed standard output, else the exit status or signal.
std::string failure_of(const sftp::ExecOutput& run);

}  // namespace velkor::git_remote
