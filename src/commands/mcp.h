#pragma once
// The application's own MCP server "tarnix-mcp" (a Node.js script among the resources): where it
// lies, which Node.js starts it, its registration in OpenCode's configuration, and the client
// installer that registers it with the other agent CLIs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::mcp {

// A version name as a list of numbers: leading "v"s dropped, split at ".", the pieces that read
// as unsigned 32-bit decimals kept ("v24.1.0" → 24, 1, 0; "20.0.0-rc1" → 20, 0).
std::vector<std::uint32_t> version_key(std::string_view name);

// The Node.js binary to start the server and the installer with: $VELKOR_NODE when it names
// something that exists, the newest nvm version, the usual install places, else the bare "node".
std::string find_node();

// The "mcp" folder of the resources, or "resource folder not found: mcp".
Result<std::filesystem::path> mcp_resource_root();

// OpenCode's configuration file: $XDG_CONFIG_HOME (when not empty) or ~/.config, then
// "opencode/opencode.json".
Result<std::filesystem::path> opencode_config_path();
// The copy under the data folder ($XDG_DATA_HOME, else ~/.local/share) that earlier
// registrations wrote and that must lose its entry.
std::filesystem::path opencode_data_config_path();
// The settings database the server reads: the application folder's velkor.db.
std::string settings_db_path();

// Waits of the client installer; tests shorten them.
struct Limits {
  std::chrono::milliseconds installer{60'000};
};
Limits limits();
void set_limits(const Limits& l);

// Writes the server's entry into OpenCode's configuration and answers the path written. Runs
// of the command and of the start-up are serialized, so neither ever reads the other's half.
Result<std::string> register_opencode_mcp();
Result<std::string> get_mcp_resource_dir();

// Node.js with "clients/setup.mjs", the given arguments, then "--node" and the binary.
Result<std::string> run_client_installer(const std::vector<std::string>& args);
Result<std::string> mcp_clients_status();
Result<std::string> mcp_client_apply(std::string id);
Result<std::string> mcp_client_prompt(std::string id);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::mcp
