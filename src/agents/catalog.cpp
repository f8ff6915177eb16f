// The rows of the agent catalogue.
#include <array>

#include "agents/catalog.h"

namespace velkor::agents {

namespace {

using sv = std::string_view;
using enum AgentKind;

// A row picks one of these two lists for its version_flags. The longer one adds the bare word
// "version" after the same two flags, so the shared flags keep their order in both.
constexpr std::array<sv, 2> kVersion2 = {"--version", "-v"};
constexpr std::array<sv, 3> kVersion3 = {"--version", "-v", "version"};

// The two sets differ in the first flag only. Antigravity uses neither: its row has an empty
// initializer in place of a named set.
constexpr Capabilities kAll{true, true, true};
constexpr Capabilities kNoSkills{false, true, true};

// "{key}" is part of the text as stored, and nothing in these tables replaces it, so whoever shows
// the text has to fill it in. The same goes for "{target}" in the Goose line below. MiMo and Muse
// share this sentence, while Goose and Cursor carry their own.
constexpr sv kNoWindowsInstaller =
    "{key} has no verified Windows installer. Use WSL or the vendor's Windows instructions.";

// Each of the seven name lists from here to kAntigravityNames contains the binary of the row that
// uses it, next to its other spellings. Keep that when a binary is renamed. A row with no other
// spelling, such as Codex, leaves binary_names out.
constexpr std::array<sv, 3> kClaudeNames = {"claude", "claude-code", "claudecode"};
constexpr std::array<sv, 4> kCopilotNames = {"copilot", "copilot-cli", "copilotcli", "github-copilot"};
constexpr std::array<sv, 2> kGeminiNames = {"gemini", "gemini-cli"};
// "agent" is the binary of the Cursor row, while its key is "cursor"; both are in the list, so
// either word can be matched to the row.
constexpr std::array<sv, 3> kCursorNames = {"agent", "cursor", "cursor-agent"};
constexpr std::array<sv, 2> kMimoNames = {"mimo", "mimo-code"};
constexpr std::array<sv, 2> kMuseNames = {"muse", "muse-code"};
constexpr std::array<sv, 2> kAntigravityNames = {"agy", "antigravity"};
// These two lists belong to the OpenCode row alone: this one fills own_agents and the next one
// row_agents. The other rows leave both fields at their defaults.
constexpr std::array<sv, 4> kOpencodeAgents = {"plan", "build", "general", "explore"};
constexpr std::array<sv, 2> kOpencodeRows = {"subagent", "chat"};
// Holds the same three words as kCursorNames in another order. The two fill different fields,
// version_binaries here and binary_names there, so replacing one by the other would change the
// order that a reader of the field sees.
constexpr std::array<sv, 3> kCursorProbed = {"cursor", "cursor-agent", "agent"};
// Narrower than kAntigravityNames: "antigravity" is a name of this agent, but only "agy" is listed
// as a binary for its version.
constexpr std::array<sv, 1> kAntigravityProbed = {"agy"};
// Claude and Copilot take this one, OpenCode takes kRunPrompt. The remaining rows set no
// prompt_args, so a reader must expect the field's default.
constexpr std::array<sv, 1> kPrintPrompt = {"-p"};
constexpr std::array<sv, 1> kRunPrompt = {"run"};

// The archive is fetched into a folder of its own: a fixed name under the shared /tmp could be
// planted by another user and swapped before it is unpacked into the user's PATH.
constexpr sv kGooseLine =
    "d=$(mktemp -d) && curl --proto '=https' -fsSL "
    "https://github.com/block/goose/releases/download/stable/goose-$(uname -m | sed "
    "'s/arm64/aarch64/')-{target}.tar.bz2 "
    "-o \"$d/goose.tar.bz2\" && mkdir -p \"$HOME/.local/bin\" && tar -xjf \"$d/goose.tar.bz2\" -C "
    "\"$HOME/.local/bin\" && chmod +x \"$HOME/.local/bin/goose\" && rm -rf \"$d\"";

// Scripts piped into a shell must not be fetched over plain HTTP after a redirect.
constexpr std::array<AgentRow, 16> kRows = {{
    {.kind = Claude,
     .key = "claude",
     .display = "Claude Code",
     .launcher = "ClaudeCode",
     .launches = "claude",
     .binary = "claude",
     .binary_names = kClaudeNames,
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "@anthropic-ai/claude-code", ""},
     .install = {"claude update || npm install -g @anthropic-ai/claude-code",
                 "npm install -g @anthropic-ai/claude-code", ""},
     .registry_key = "claude",
     .prompt_args = kPrintPrompt},
    {.kind = OpenCode,
     .key = "opencode",
     .display = "OpenCode",
     .launcher = "OpenCode",
     .launches = "opencode",
     .binary = "opencode",
     .own_agents = kOpencodeAgents,
     .row_agents = kOpencodeRows,
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "", "sst/opencode"},
     .install = {"curl --proto '=https' -fsSL https://opencode.ai/install | bash", "npm install -g opencode-ai", ""},
     .registry_key = "opencode",
     .prompt_args = kRunPrompt},
    {.kind = Codex,
     .key = "codex",
     .display = "Codex",
     .launcher = "Codex",
     .launches = "codex",
     .binary = "codex",
     .capabilities = kNoSkills,
     .version_flags = kVersion3,
     .latest = {true, "@openai/codex", ""},
     .install = {"codex update || npm install -g @openai/codex", "npm install -g @openai/codex", ""},
     .registry_key = "codex"},
    {.kind = Copilot,
     .key = "copilot",
     .display = "GitHub Copilot",
     .launcher = "CopilotCli",
     .launches = "copilot",
     .binary = "copilot",
     .binary_names = kCopilotNames,
     .capabilities = kNoSkills,
     .version_flags = kVersion2,
     .latest = {true, "@github/copilot", ""},
     .install = {"npm install -g @github/copilot", "", ""},
     .registry_key = "copilot",
     .prompt_args = kPrintPrompt},
    {.kind = Gemini,
     .key = "gemini",
     .display = "Gemini CLI",
     .launcher = "Gemini",
     .launches = "gemini",
     .binary = "gemini",
     .binary_names = kGeminiNames,
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "@google/gemini-cli", ""},
     .install = {"npm install -g @google/gemini-cli", "", ""},
     .registry_key = "gemini"},
    {.kind = Crush,
     .key = "crush",
     .display = "Crush",
     .launcher = "Crush",
     .launches = "crush",
     .binary = "crush",
     .capabilities = kNoSkills,
     .version_flags = kVersion2,
     .latest = {true, "@charmland/crush", ""},
     .install = {"npm install -g @charmland/crush", "", ""},
     .registry_key = "crush"},
    {.kind = Amp,
     .key = "amp",
     .display = "Amp",
     .launcher = "Amp",
     .launches = "amp",
     .binary = "amp",
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "@ampcode/cli", ""},
     .install = {"curl --proto '=https' -fsSL https://ampcode.com/install.sh | bash", "npm install -g @sourcegraph/amp",
                 ""},
     .registry_key = "amp"},
    {.kind = Aider,
     .key = "aider",
     .display = "Aider",
     .launcher = "Aider",
     .launches = "aider",
     .binary = "aider",
     .capabilities = kNoSkills,
     .version_flags = kVersion2,
     .latest = {true, "aider-chat", ""},
     .install = {"curl --proto '=https' -LsSf https://aider.chat/install.sh | sh",
                 "python -m pip install -U aider-chat", ""},
     .registry_key = "aider"},
    {.kind = Goose,
     .key = "goose",
     .display = "Goose",
     .launcher = "Goose",
     .launches = "goose",
     .binary = "goose",
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "", ""},
     .install = {kGooseLine, "", "Goose ships a Unix installer only in this app. Use its Windows release or WSL."},
     .registry_key = "goose"},
    {.kind = Cursor,
     .key = "cursor",
     .display = "Cursor Agent",
     .launcher = "Cursor",
     .launches = "agent",
     .binary = "agent",
     .binary_names = kCursorNames,
     .capabilities = kNoSkills,
     .version_flags = kVersion3,
     .version_binaries = kCursorProbed,
     .latest = {true, "", ""},
     .install = {"curl --proto '=https' https://cursor.com/install -fsS | bash", "",
                 "Cursor Agent's installer is Unix-only. Install the Cursor desktop app on Windows."},
     .registry_key = "cursor"},
    {.kind = Cline,
     .key = "cline",
     .display = "Cline",
     .launcher = "Cline",
     .launches = "cline",
     .binary = "cline",
     .capabilities = kAll,
     .version_flags = kVersion2,
     .latest = {true, "cline", ""},
     .install = {"npm install -g cline", "", ""},
     .registry_key = "cline"},
    {.kind = Pi,
     .key = "pi",
     .display = "Pi",
     .launcher = "Pi",
     .launches = "pi",
     .binary = "pi",
     .capabilities = kNoSkills,
     .version_flags = kVersion3,
     .latest = {true, "@earendil-works/pi-coding-agent", ""},
     .install = {"npm install -g --ignore-scripts @earendil-works/pi-coding-agent", "", ""},
     .registry_key = "pi"},
    {.kind = Kilo,
     .key = "kilo",
     .display = "Kilo",
     .launcher = "Kilo",
     .launches = "kilo",
     .binary = "kilo",
     .capabilities = kAll,
     .version_flags = kVersion3,
     .latest = {true, "@kilocode/cli", ""},
     .install = {"npm install -g @kilocode/cli", "", ""},
     .registry_key = "kilo"},
    {.kind = MiMo,
     .key = "mimo",
     .display = "MiMo Code",
     .launcher = "MiMo",
     .launches = "mimo",
     .binary = "mimo",
     .binary_names = kMimoNames,
     .capabilities = kAll,
     .version_flags = kVersion3,
     .install = {"mimo update || npm install -g @mimo/code", "", kNoWindowsInstaller},
     .registry_key = "mimo"},
    {.kind = Muse,
     .key = "muse",
     .display = "Muse Code",
     .launcher = "Muse",
     .launches = "muse",
     .binary = "muse",
     .binary_names = kMuseNames,
     .capabilities = kAll,
     .version_flags = kVersion3,
     .install = {"muse update || npm install -g @muse/code", "", kNoWindowsInstaller},
     .registry_key = "muse"},
    {.kind = Antigravity,
     .key = "antigravity",
     .display = "Antigravity",
     .launcher = "Antigravity",
     .launches = "antigravity",
     .binary = "agy",
     .binary_names = kAntigravityNames,
     .program_name = "agy",
     .capabilities = {},
     .version_flags = kVersion3,
     .version_binaries = kAntigravityProbed,
     .install = {"See https://antigravity.google/docs/cli/reference", "", ""}},
}};

// Each kind's row, found once.
constexpr auto kByKind = [] {
  // Other is used as the number of kinds, so it has to follow the last real kind in the
  // enumeration, with the kinds counting up from 0. The braces set every slot to null first, which
  // is what the check below relies on.
  std::array<const AgentRow*, static_cast<std::size_t>(Other)> out{};
  // The slot comes from the row's kind, not from its place in kRows, so rows can be reordered
  // without changing what row() answers. Each kind needs exactly one row: a second one would
  // replace the first here. A kind numbered Other or higher would index past the array, which
  // stops the build because this runs as a constant expression.
  for (const auto& r : kRows) out[static_cast<std::size_t>(r.kind)] = &r;
  return out;
}();
// Turns a forgotten row into a build error: a kind added before Other without a row in kRows
// leaves its slot null. This is also why row() can follow the pointer without a test.
static_assert(
    [] {
      for (const auto* r : kByKind)
        if (!r) return false;
      return true;
    }(),
    "every kind has a row");

}  // namespace

// The rows come in the order they are written in kRows, and there is none for Other. The span
// looks at static storage, so it and pointers to its rows stay valid for the whole run.
std::span<const AgentRow> rows() { return kRows; }

// The kind must be a real one. Other has no slot, since its number is the size of the array, and
// the index is not checked here, so callers have to deal with Other before they ask.
const AgentRow& row(AgentKind kind) { return *kByKind[static_cast<std::size_t>(kind)]; }

// Compares with the key alone, byte for byte. "antigravity" finds its row, but its binary "agy"
// gives null, and so do "claude-code" and "Claude". An unknown or empty key gives null too, so the
// result needs a test before use.
const AgentRow* row_of_key(std::string_view key) {
  // The sixteen keys are all different, so the order of the search does not affect the answer. A
  // new row needs a key of its own, or it would be hidden behind the earlier one.
  for (const auto& r : kRows)
    if (r.key == key) return &r;
  return nullptr;
}

}  // namespace velkor::agents
