#pragma once
// Where the application keeps its files on this platform.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkor::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing when no home is known.
std::optional<std::filesystem::path> config_dir();

// The application folder: the configuration folder joined with "Velkor", or the relative
// folder "Velkor" when there is no configuration folder.
std::filesystem::path app_dir();

// The folder of the application's resources (the MCP server and its client installer, staged
// by the build): $VELKOR_RESOURCE_DIR when set and not empty, else "resources" beside the
// executable.
std::filesystem::path resource_dir();

// The user's home folder: $HOME, else the account's entry.
std::optional<std::filesystem::path> home_dir();

// This process's command-line arguments, the program first, as UTF-8 text (invalid bytes
// become U+FFFD).
std::vector<std::string> process_arguments();
// The same, byte for byte as the process got them (for starting it again).
std::vector<std::string> raw_process_arguments();

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace velkor::platform
