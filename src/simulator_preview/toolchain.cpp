/*
 * Finds the path of a device tool on the machine that runs the preview and turns the result into a
 * word for a shell command. For an SSH host, resolve_host_tool builds a shell script from the path
 * tables, runs it there and picks the path out of the printed text. Without a host it hands the
 * search to devices::resolve_local_tool. Nothing is cached here, so each call searches again.
 */
#include "simulator_preview/toolchain.h"

#include "simulator_preview/devices.h"
#include "text/text.h"

namespace velkor::simulator_preview::toolchain {

const char* command_name(HostTool tool) {
  switch (tool) {
    case HostTool::Adb: return "adb";
    case HostTool::Emulator: return "emulator";
    case HostTool::Idb: return "idb";
    case HostTool::IdbCompanion: return "idb_companion";
  }
  return "";
}

const char* missing_hint(HostTool tool) {
  switch (tool) {
    case HostTool::Adb: return "adb not found on the host \u2014 install Android platform-tools or set ANDROID_HOME";
    case HostTool::Emulator:
      return "emulator not found on the host \u2014 install the Android SDK emulator or set ANDROID_HOME";
    case HostTool::Idb:
      return "idb not found on the host \u2014 install fb-idb (`pip install fb-idb`) on the Mac that runs the "
             "simulator";
    case HostTool::IdbCompanion:
      return "idb_companion not found on the host \u2014 install it with `brew install facebook/fb/idb-companion`";
  }
  return "";
}

std::vector<std::string> sdk_relative_paths(HostTool tool) {
  switch (tool) {
    case HostTool::Adb: return {"platform-tools/adb", "platform-tools/adb.exe"};
    case HostTool::Emulator: return {"emulator/emulator", "emulator/emulator.exe"};
    default: return {};
  }
}

std::vector<std::string> fixed_candidates(HostTool tool) {
  switch (tool) {
    case HostTool::Adb:
      return {"$HOME/Library/Android/sdk/platform-tools/adb", "$HOME/.android/sdk/platform-tools/adb",
              "/opt/homebrew/bin/adb", "/usr/local/bin/adb"};
    case HostTool::Emulator:
      return {"$HOME/Library/Android/sdk/emulator/emulator", "$HOME/.android/sdk/emulator/emulator",
              "/opt/homebrew/bin/emulator", "/usr/local/bin/emulator"};
    case HostTool::Idb:
      return {"$HOME/idbenv/bin/idb",
              "$HOME/.local/bin/idb",
              "/opt/homebrew/bin/idb",
              "/usr/local/bin/idb",
              "$HOME/Library/Python/3.9/bin/idb",
              "$HOME/Library/Python/3.10/bin/idb",
              "$HOME/Library/Python/3.11/bin/idb",
              "$HOME/Library/Python/3.12/bin/idb",
              "$HOME/miniconda3/bin/idb",
              "$HOME/miniforge3/bin/idb",
              "$HOME/anaconda3/bin/idb",
              "$HOME/.pyenv/shims/idb"};
    case HostTool::IdbCompanion:
      return {"/opt/homebrew/bin/idb_companion", "/usr/local/bin/idb_companion", "$HOME/idbenv/bin/idb_companion"};
  }
  return {};
}

// A found path is quoted as one literal word, so any "$HOME" in it must already be expanded. With
// no path, or an empty one, the bare name leaves the lookup to the shell's PATH.
std::string command_for(const std::optional<std::string>& path, HostTool tool) {
  if (path && !path->empty()) return text::shell_quote(*path);
  return command_name(tool);
}

// The first hit prints its path and exits, so the order is the priority: SDK roots, fixed places,
// then PATH.
std::string resolve_script(HostTool tool) {
  std::string s;
  auto rel = sdk_relative_paths(tool);
  // Skipped for idb and idb_companion: a shell loop with an empty body is a syntax error.
  if (!rel.empty()) {
    s += "for root in \"$ANDROID_HOME\" \"$ANDROID_SDK_ROOT\"; do\n";
    for (const auto& r : rel) {
      // Without the -n test an unset root would probe "/platform-tools/adb". Braces rather than
      // parentheses let exit end the whole script, not just a subshell.
      s += "  [ -n \"$root\" ] && [ -x \"$root/" + r + "\" ] && { printf '%s\\n' \"$root/" + r + "\"; exit 0; }\n";
    }
    s += "done\n";
  }
  for (const auto& p : fixed_candidates(tool)) {
    // Double quotes let the host's shell expand $HOME, which single quotes would prevent.
    s += "[ -x \"" + p + "\" ] && { printf '%s\\n' \"" + p + "\"; exit 0; }\n";
  }
  // When nothing is found the script prints nothing and still ends with status 0.
  s += std::string("command -v ") + command_name(tool) + " 2>/dev/null || true\n";
  return s;
}

std::optional<std::string> parse_resolved_path(std::string_view output) {
  std::size_t at = 0;
  // The bound includes size(), so empty output or a trailing newline gives one last empty line,
  // and substr stays in range.
  while (at <= output.size()) {
    auto nl = output.find('\n', at);
    auto line = text::trim(output.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    // Other text in the output, such as warnings or a bare name from command -v, is passed over,
    // as is a lone "/".
    if (line.size() >= 2 && line.front() == '/') return std::string(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> resolve_host_tool(const transport::HostTarget& host, HostTool tool,
                                                     std::chrono::milliseconds timeout) {
  if (!host) return devices::resolve_local_tool(tool, timeout);
  auto out = transport::exec_with_timeout(host, resolve_script(tool), timeout);
  if (!out) return std::unexpected(out.error());
  // A tool that isn't found is a success holding nullopt, so callers check both layers.
  return parse_resolved_path(*out);
}

}  // namespace velkor::simulator_preview::toolchain
