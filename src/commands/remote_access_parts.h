#pragma once
// What the WireGuard and desktop commands share: bounded runs of outside programs and the
// administrator prompt. Private to the remote-access group.
#include <chrono>
#include <map>
#include <optional>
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

// ---- What the WireGuard commands read (remote_access_wg_parse.cpp) ----------------------------

// The first key of `config` that wg-quick would run as a command (PreUp, PostUp, PreDown,
// PostDown, in any case), as written; keys are read as wg-quick reads them, comments left out.
// wg-quick runs these through bash, and here as root: a pasted configuration must not be able to
// run a command of its own.
std::optional<std::string> command_hook(std::string_view config);
// The first address of [Interface]'s Address, without its prefix length: this device's own
// address in the tunnel, which wg show does not print.
std::optional<std::string> interface_address(std::string_view config);
// The first address of a list such as "10.8.0.1/32, 192.168.1.0/24".
std::optional<std::string> first_address(std::string_view list);
// The output of `wg show`: the labelled lines, the last of each winning; an output with text but
// no "interface:" line is "wg0".
WgStatus parse_wg_show(std::string_view out);

// A program's standard error as text, without the white space around it.
std::string trimmed_err(const platform::process::Outcome& r);

}  // namespace velkor::commands::remote_access
