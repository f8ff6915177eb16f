#include "commands/engine_bin.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "bin_resolver/bin_resolver.h"
#include "bridge/command_table.h"
#include "text/text.h"

namespace velkor::commands::engine_bin {

namespace fs = std::filesystem;
using bin_resolver::trim;
using text::lower;

namespace {

// Names as the interface and the settings spell them, lower-cased, and the binary of each.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"agy", "agy"},
    {"antigravity", "agy"},
    {"claude", "claude"},
    {"claude-code", "claude"},
    {"claudecode", "claude"},
    {"copilot", "copilot"},
    {"copilot-cli", "copilot"},
    {"copilotcli", "copilot"},
    {"github-copilot", "copilot"},
    {"gemini", "gemini"},
    {"gemini-cli", "gemini"},
    {"agent", "agent"},
    {"cursor", "agent"},
    {"cursor-agent", "agent"},
    {"mimo", "mimo"},
    {"mimo-code", "mimo"},
    {"muse", "muse"},
    {"muse-code", "muse"},
};

constexpr std::string_view kKnownBinaries[] = {
    "antigravity",    "agy",      "claude",    "claude-code", "claudecode", "copilot", "copilot-cli",  "copilotcli",
    "github-copilot", "opencode", "codex",     "gemini",      "gemini-cli", "cursor",  "cursor-agent", "agent",
    "crush",          "amp",      "aider",     "goose",       "cline",      "pi",      "kilo",         "mimo",
    "mimo-code",      "muse",     "muse-code",
};
static_assert(std::size(kKnownBinaries) == 27);

struct Capabilities {
  std::string_view agent;
  bool skills;
};
// Every agent listed accepts MCP servers and plug-ins; only some accept skills.
constexpr Capabilities kCapabilities[] = {
    {"claude", true}, {"gemini", true}, {"opencode", true}, {"cline", true},   {"goose", true},
    {"amp", true},    {"kilo", true},   {"mimo", true},     {"muse", true},    {"codex", false},
    {"crush", false}, {"aider", false}, {"copilot", false}, {"cursor", false}, {"pi", false},
};

bool has_blank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::optional<std::string> binary_name(std::string_view name) {
  auto trimmed = trim(name);
  if (trimmed.empty()) return std::nullopt;
  auto key = lower(trimmed);
  for (const auto& [alias, binary] : kAliases) {
    if (alias == key) return std::string(binary);
  }
  return std::string(trimmed);
}

bool is_known_binary(std::string_view command) {
  auto trimmed = trim(command);
  if (trimmed.empty() || trimmed.find_first_of("/\\") != std::string_view::npos || has_blank(trimmed)) return false;
  auto key = lower(trimmed);
  return std::find(std::begin(kKnownBinaries), std::end(kKnownBinaries), key) != std::end(kKnownBinaries);
}

std::vector<fs::path> search_folders(const fs::path& home) {
  return {
      home / ".local/bin",
      home / ".opencode/bin",
      home / ".cargo/bin",
      home / ".bun/bin",
      home / ".npm-global/bin",
      home / "bin",
      "/home/linuxbrew/.linuxbrew/bin",
      "/usr/local/bin",
      "/usr/bin",
      "/bin",
  };
}

bool is_executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> resolve_in(std::string_view binary, std::span<const fs::path> folders,
                                   std::string_view path_env) {
  for (const auto& folder : folders) {
    auto candidate = folder / binary;
    if (is_executable(candidate)) return candidate;
  }
  while (true) {
    auto colon = path_env.find(':');
    auto piece = trim(path_env.substr(0, colon));
    if (!piece.empty()) {
      auto candidate = fs::path(piece) / binary;
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_env.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<fs::path> resolve(std::string_view name) {
  const fs::path home = bin_resolver::env_text("HOME").value_or("/");
  const std::string path_env = bin_resolver::env_text("PATH").value_or("");
  const auto folders = search_folders(home);

  auto trimmed = trim(name);
  if (trimmed.empty()) return fail("No engine selected");
  if (fs::path(trimmed).is_absolute()) {
    if (is_executable(fs::path(trimmed))) return fs::path(trimmed);
    return fail(fmt::format("{} is not executable or does not exist", trimmed));
  }
  const std::string binary = *binary_name(trimmed);
  if (auto found = resolve_in(binary, folders, path_env)) return *found;

  std::string listed;
  for (const auto& f : folders) {
    if (!listed.empty()) listed += ", ";
    listed += f.string();
  }
  return fail(fmt::format("{} is not installed: looked for '{}' in {} and in PATH", name, binary, listed));
}

void to_json(Json& j, const CliCapabilities& c) {
  j = Json{{"skills", c.skills}, {"mcp", c.mcp}, {"plugins", c.plugins}, {"installed", c.installed}};
}

Result<CliCapabilities> cli_capabilities(std::string agent) {
  const std::string key = lower(agent);
  CliCapabilities caps;
  for (const auto& c : kCapabilities) {
    if (c.agent == key) {
      caps.skills = c.skills;
      caps.mcp = true;
      caps.plugins = true;
    }
  }
  caps.installed = resolve(key).has_value();
  return caps;
}

void register_commands(bridge::CommandTable& table) {
  table.add<&cli_capabilities>("cli_capabilities", bridge::Lane::Sync, bridge::keys("agent"));
}

}  // namespace velkor::commands::engine_bin
