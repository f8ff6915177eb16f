#pragma once
// What the WireGuard and desktop commands share: bounded runs of outside programs and the
// administrator prompt. Private to the remote-access group.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"
#include "commands/remote_access.h"
#include "platform/process/process.h"

namespace velkor::commands::remote_access {

// Runs `program` to its end within `timeout`. Fails with the system's error text when it cannot
// be started (prefixed with `name_in_error` when that is given, for the programs a user may lack),
// and with "{name} timed out after {n}s" when it ran too long.
Result<platform::process::Outcome> run_bounded(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout,
                                               const std::map<std::string, std::string>& env = {},
                                               std::string_view name_in_error = {});

// `line` inside AppleScript's "do shell script" asking for an administrator's password.
std::string admin_script(std::string_view line);

// Runs `line` as an administrator through osascript, waiting for the person at the prompt.
Result<platform::process::Outcome> administrator_prompt(std::string_view line);

// A program's standard error as text, without the white space around it.
std::string trimmed_err(const platform::process::Outcome& r);

}  // namespace velkor::commands::remote_access
