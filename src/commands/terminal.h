#pragma once
// Local terminals as the interface drives them, and what the interface asks about the user's
// shell and the platform.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "pty/pty.h"

namespace velkor::commands::terminal {

// The terminals of the process. Every terminal command holds the lock for its whole run, so
// they are serialized.
struct PtyLocalState {
  // Its terminals' activity is stamped from `clock` (the system clock when empty).
  explicit PtyLocalState(pty::WallClock clock = {});
  std::mutex mu;
  std::optional<pty::PtyManager> manager;
};
using Pty = bridge::State<PtyLocalState>;

struct ShellDetectionResult {
  std::string path;
  std::string method;
  bool exists = false;
  std::optional<std::string> version;
};
void to_json(Json& j, const ShellDetectionResult& r);

// The shell as found, with how it was found ("env:SHELL", "path" or "PATH").
std::pair<std::string, std::string> detect_shell();

Result<void> pty_start(AppHandle app, Pty state, std::string id, bridge::PathArg shell,
                       std::optional<std::vector<std::string>> args, std::optional<bridge::PathArg> cwd,
                       std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                       std::optional<std::map<std::string, std::string>> env);
Result<void> pty_input(Pty state, std::string id, std::string data);
Result<void> pty_resize(Pty state, std::string id, std::uint16_t cols, std::uint16_t rows);
Result<void> pty_kill(Pty state, std::string id);
Result<std::vector<std::uint16_t>> pty_get_modes(std::string id);
Result<std::string> get_default_shell();
Result<std::string> app_platform();
Result<std::string> test_spawn();
Result<ShellDetectionResult> detect_shell_detailed();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::terminal
