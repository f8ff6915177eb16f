#pragma once
// The agent kinds the core knows: one row each (catalog.cpp), which every module reads for what
// it needs of an agent: its key and other names, its programs, what it accepts, how its version is
// asked and how it is installed. What an agent does its own way stays with the module that does
// it: its headless argument form and its output parser (cli_sessions), its tool names and
// contract (tool_registry, under the row's `registry_key`).
// The module's other headers, each included by itself:
//   - executables.h: where an agent's executable is found (the user's folders, then PATH);
//   - agy_projects.h: Antigravity's projects as its CLI keeps them, and the project of a folder.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::agents {

// The agents by kind, in the order the launcher names them; `Other` for a key of none.
enum class AgentKind {
  Claude,
  Copilot,
  OpenCode,
  Codex,
  Gemini,
  Cursor,
  Crush,
  Amp,
  Aider,
  Goose,
  Pi,
  Kilo,
  Cline,
  MiMo,
  Muse,
  Antigravity,
  Other
};

// What an agent takes beside a prompt (`cli_capabilities`).
struct Capabilities {
  bool skills = false;
  bool mcp = false;
  bool plugins = false;
};

// The line that installs an agent through the user's login shell. `{target}` in `line` stands for
// the platform's target name ("unknown-linux-gnu" on Linux, else "apple-darwin"), `{key}` in
// `windows_refusal` for the agent's key.
struct Install {
  std::string_view line;             // elsewhere than on Windows
  std::string_view windows_line;     // on Windows; empty: `line`
  std::string_view windows_refusal;  // not empty: no line on Windows, this failure instead
};

// Where the latest published version of an agent is asked.
struct Latest {
  bool checked = false;          // false: the agent has no latest-version check
  std::string_view npm_package;  // empty: none
  std::string_view github_repo;  // empty: none
};

struct AgentRow {
  AgentKind kind;
  // The key every command, setting and stored record names it by ("claude").
  std::string_view key;
  // The name people read ("Claude Code").
  std::string_view display;
  // The launcher's name of it ("ClaudeCode"), and the name the launcher resolves to start it.
  std::string_view launcher;
  std::string_view launches;
  // The executable's file name, and the names (any letter case) a setting or a terminal gives for
  // it, `binary_name` maps to it; a row without such names keeps a name's letter case.
  std::string_view binary;
  std::span<const std::string_view> binary_names;
  // Other names a reader or a turn may answer to: its program's ("agy"), the agents it runs under
  // their own names ("plan", "build"), and the names its session rows give their agent
  // ("subagent"). Which of them a call answers to is the caller's choice (`Agent::name`).
  std::string_view program_name;
  std::span<const std::string_view> own_agents;
  std::span<const std::string_view> row_agents;
  Capabilities capabilities;
  // The version probe: each of `version_binaries` (none: the key) with each flag in turn until one
  // answers a version.
  std::span<const std::string_view> version_flags;
  std::span<const std::string_view> version_binaries;
  Latest latest;
  Install install;
  // The agent's key in the tool registry's tables; empty: it has none there.
  std::string_view registry_key;
  // The words put before a prompt the agent is to work on at once in a terminal (the git panel's
  // commit through an agent); none: the prompt alone.
  std::span<const std::string_view> prompt_args;
};

// Every row, in the order of the tools' status list.
std::span<const AgentRow> rows();
// The row of a kind other than `Other`.
const AgentRow& row(AgentKind kind);
// The row whose key is `key`, compared exactly; none for another text.
const AgentRow* row_of_key(std::string_view key);

// ---- Names -------------------------------------------------------------------------------------

// The agent a key names, which the modules compare instead of the key's text; the texts sent and
// stored stay the keys. A key names its agent by the agent's own key or by one of the row's other
// names (`program_name`, `own_agents`, `row_agents`); which of those a reader or a turn answers to
// is its own choice.
enum class AgentName { Own, Program, OpencodeAgent, OpencodeRow };
struct Agent {
  AgentKind kind = AgentKind::Other;
  AgentName name = AgentName::Own;
  // Named by its own key.
  bool is(AgentKind k) const { return kind == k && name == AgentName::Own; }
  // OpenCode, by its own key or one of its agents' (the names a headless turn of OpenCode takes).
  bool opencode_run() const { return kind == AgentKind::OpenCode && name != AgentName::OpencodeRow; }
  bool operator==(const Agent&) const = default;
};
// The agent of a key, compared exactly (the callers lower-case it); `Other` for a key of none.
Agent agent_of(std::string_view key);

// Nothing for a name that is empty once trimmed; otherwise the binary one of a row's
// `binary_names` stands for, or the trimmed name itself in the letter case it was given.
std::optional<std::string> binary_name(std::string_view name);

// A bare command (no path, no arguments) that names one of the agent CLIs: a row's key, binary or
// one of its `binary_names`, in any letter case.
bool is_known_binary(std::string_view command);

}  // namespace velkor::agents
