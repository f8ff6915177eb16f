// Every fixed table of the agents' tools in one place: canonical tools and their aliases, the
// keyword rules, the tool-policy flags, the streamed envelope of muse, and the probe rows.
#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {

using sv = std::string_view;

// Maps in the registry hold a row's position here, not its name, cast to one byte, so the table
// must stay within 256 rows. Positions live only as long as the process: stored overrides name the
// tool, so rows may be reordered, but after a rename build_registry skips every override that
// still gives the old name. lookup compares a name with this table before any alias or override,
// so neither can redirect a canonical name. "ReadFile" normalizes to "readfile", the key of row 0,
// and comes back as read_file with kind Canonical.
const std::array<CanonicalTool, 22> CANONICAL_TOOLS = {{
    {"read_file", "read", "Read file"},
    {"read_output", "exec", "Read command output"},
    {"list_files", "read", "List files"},
    {"search_files", "search", "Search files"},
    {"search_content", "search", "Search content"},
    {"write_file", "write", "Write file"},
    {"edit_file", "write", "Edit file"},
    {"delete_file", "write", "Delete file"},
    {"notebook_edit", "write", "Edit notebook"},
    {"run_command", "exec", "Run command"},
    {"kill_process", "exec", "Kill process"},
    {"web_fetch", "net", "Fetch URL"},
    {"web_search", "net", "Web search"},
    {"task", "agent", "Subagent task"},
    {"ask_user", "agent", "Ask user"},
    {"mcp", "agent", "MCP tool"},
    {"todo_write", "meta", "Write todos"},
    {"todo_read", "meta", "Read todos"},
    {"lsp", "read", "Language server"},
    {"memory", "meta", "Memory"},
    {"skill", "meta", "Skill / slash command"},
    {"exit_plan", "meta", "Exit plan mode"},
}};

// Every group used in CANONICAL_TOOLS is listed here, and a new group there needs an entry here
// too. The "unknown" group, which the registry gives to names it cannot place, is not one of them.
const std::array<sv, 7> TOOL_GROUPS = {"read", "write", "search", "exec", "net", "agent", "meta"};

// Each row is stored twice, under its exact spelling and under its normalized key; if two rows
// shared a key, the later would win. The case variants decide the match kind: "Grep" is an Alias,
// while "GREP" has no row and is found as "grep" with kind Normalized. Rows that repeat a
// canonical name matter for namespaced names, because the part after "__" is looked up in the
// alias maps only: "files__edit_file" reaches edit_file through its row here. A row whose second
// name is not a canonical tool is skipped without a message.
const std::array<GlobalAlias, 124> GLOBAL_ALIASES = {{
    {"read", "read_file"},
    {"read_file", "read_file"},
    {"readfile", "read_file"},
    {"view", "read_file"},
    {"cat", "read_file"},
    {"open_file", "read_file"},
    {"get_file_contents", "read_file"},
    {"read_text_file", "read_file"},
    {"Read", "read_file"},
    {"View", "read_file"},

    {"read_output", "read_output"},
    {"readoutput", "read_output"},
    {"bash_output", "read_output"},
    {"bashoutput", "read_output"},
    {"BashOutput", "read_output"},
    {"shell_output", "read_output"},
    {"command_output", "read_output"},
    {"get_command_output", "read_output"},

    {"list_files", "list_files"},
    {"listfiles", "list_files"},
    {"list_dir", "list_files"},
    {"list_directory", "list_files"},
    {"ls", "list_files"},
    {"LS", "list_files"},
    {"list", "list_files"},

    {"lsp", "lsp"},
    {"diagnostics", "lsp"},
    {"get_diagnostics", "lsp"},

    {"search_files", "search_files"},
    {"searchfiles", "search_files"},
    {"file_search", "search_files"},
    {"find_files", "search_files"},
    {"glob", "search_files"},
    {"Glob", "search_files"},

    {"search_content", "search_content"},
    {"searchcontent", "search_content"},
    {"search_file_content", "search_content"},
    {"code_search", "search_content"},
    {"grep", "search_content"},
    {"Grep", "search_content"},
    {"ripgrep", "search_content"},
    {"rg", "search_content"},

    {"write", "write_file"},
    {"write_file", "write_file"},
    {"writefile", "write_file"},
    {"create_file", "write_file"},
    {"Write", "write_file"},

    {"edit", "edit_file"},
    {"edit_file", "edit_file"},
    {"editfile", "edit_file"},
    {"multi_edit", "edit_file"},
    {"MultiEdit", "edit_file"},
    {"str_replace", "edit_file"},
    {"str_replace_editor", "edit_file"},
    {"replace", "edit_file"},
    {"replace_in_file", "edit_file"},
    {"apply_patch", "edit_file"},
    {"apply_diff", "edit_file"},
    {"patch", "edit_file"},
    {"Edit", "edit_file"},

    {"NotebookEdit", "notebook_edit"},
    {"notebook_edit", "notebook_edit"},

    {"delete_file", "delete_file"},
    {"deletefile", "delete_file"},
    {"remove_file", "delete_file"},
    {"rm", "delete_file"},
    {"unlink", "delete_file"},

    {"bash", "run_command"},
    {"Bash", "run_command"},
    {"shell", "run_command"},
    {"sh", "run_command"},
    {"run_command", "run_command"},
    {"run_shell_command", "run_command"},
    {"run_terminal_cmd", "run_command"},
    {"terminal", "run_command"},
    {"exec", "run_command"},
    {"console", "run_command"},

    {"kill_shell", "kill_process"},
    {"killShell", "kill_process"},
    {"KillShell", "kill_process"},
    {"kill_process", "kill_process"},

    {"fetch", "web_fetch"},
    {"web_fetch", "web_fetch"},
    {"webfetch", "web_fetch"},
    {"WebFetch", "web_fetch"},
    {"fetch_url", "web_fetch"},

    {"web_search", "web_search"},
    {"websearch", "web_search"},
    {"WebSearch", "web_search"},
    {"google_web_search", "web_search"},
    {"search_web", "web_search"},

    {"task", "task"},
    {"Task", "task"},
    {"agent", "task"},
    {"subagent", "task"},
    {"spawn_agent", "task"},
    {"delegate", "task"},

    {"ask", "ask_user"},
    {"question", "ask_user"},
    {"ask_user", "ask_user"},
    {"askuserquestion", "ask_user"},
    {"AskUserQuestion", "ask_user"},
    {"request_user_input", "ask_user"},

    {"mcp", "mcp"},

    {"todo_write", "todo_write"},
    {"todowrite", "todo_write"},
    {"TodoWrite", "todo_write"},
    {"write_todo", "todo_write"},
    {"update_todo", "todo_write"},

    {"todo_read", "todo_read"},
    {"todoread", "todo_read"},
    {"TodoRead", "todo_read"},
    {"get_todos", "todo_read"},

    {"memory", "memory"},
    {"save_memory", "memory"},
    {"remember", "memory"},
    {"recall", "memory"},

    {"skill", "skill"},
    {"Skill", "skill"},
    {"invoke_skill", "skill"},
    {"slash_command", "skill"},
    {"SlashCommand", "skill"},

    {"exit_plan_mode", "exit_plan"},
    {"ExitPlanMode", "exit_plan"},
}};

// Tried before the global maps at the same step, exact or normalized, so a row here also beats a
// global override of the same spelling. "fetch_web_content" from cline gives web_fetch; from an
// agent without such a row it matches no global alias and no keyword, and ends as Unknown. The
// agent is compared in lower case on both sides.
const std::array<AgentAlias, 13> AGENT_ALIASES = {{
    {"cursor", "run_terminal_cmd", "run_command"},
    {"cursor", "read_file", "read_file"},
    {"cursor", "edit_file", "edit_file"},
    {"goose", "shell", "run_command"},
    {"goose", "text_editor", "edit_file"},
    {"cline", "replace_in_file", "edit_file"},
    {"cline", "run_commands", "run_command"},
    {"cline", "read_files", "read_file"},
    {"cline", "editor", "edit_file"},
    {"cline", "search_codebase", "search_content"},
    {"cline", "fetch_web_content", "web_fetch"},
    {"cline", "ask_question", "ask_user"},
    {"cline", "team_task", "task"},
}};

// Order decides: the first row whose keyword occurs anywhere in the normalized name wins, whatever
// its length or place in the name. Specific words must therefore stand above the general ones they
// contain: "get_bash_output" becomes "getbashoutput", which holds both "bashoutput" and "bash",
// and is read_output only because that row comes first. Keywords must be written as normalize_key
// leaves them, in lower case without underscores, or they can never match. Names containing "mcp"
// are settled before these rules. Row numbers are kept in one byte, which limits the table to 256
// rows.
const std::array<KeywordRule, 69> KEYWORD_RULES = {{
    {"websearch", "web_search"},
    {"searchweb", "web_search"},
    {"googleweb", "web_search"},
    {"webfetch", "web_fetch"},
    {"fetchurl", "web_fetch"},
    {"bashoutput", "read_output"},
    {"shelloutput", "read_output"},
    {"commandoutput", "read_output"},
    {"readoutput", "read_output"},
    {"terminaloutput", "read_output"},
    {"killshell", "kill_process"},
    {"killprocess", "kill_process"},
    {"exitplan", "exit_plan"},
    {"planmode", "exit_plan"},
    {"requestuserinput", "ask_user"},
    {"askuser", "ask_user"},
    {"userinput", "ask_user"},
    {"searchfile", "search_files"},
    {"findfiles", "search_files"},
    {"filepattern", "search_files"},
    {"searchcontent", "search_content"},
    {"searchtext", "search_content"},
    {"codesearch", "search_content"},
    {"findin", "search_content"},
    {"strreplace", "edit_file"},
    {"applydiff", "edit_file"},
    {"applypatch", "edit_file"},
    {"todoread", "todo_read"},
    {"readtodo", "todo_read"},
    {"gettodo", "todo_read"},
    {"listtodo", "todo_read"},
    {"todo", "todo_write"},
    {"notebook", "notebook_edit"},
    {"memory", "memory"},
    {"remember", "memory"},
    {"recall", "memory"},
    {"slashcommand", "skill"},
    {"skill", "skill"},
    {"diagnostic", "lsp"},
    {"gotodefinition", "lsp"},
    {"symbols", "lsp"},
    {"subagent", "task"},
    {"spawn", "task"},
    {"delegate", "task"},
    {"grep", "search_content"},
    {"ripgrep", "search_content"},
    {"glob", "search_files"},
    {"unlink", "delete_file"},
    {"delete", "delete_file"},
    {"remove", "delete_file"},
    {"insert", "edit_file"},
    {"edit", "edit_file"},
    {"replace", "edit_file"},
    {"patch", "edit_file"},
    {"write", "write_file"},
    {"create", "write_file"},
    {"directory", "list_files"},
    {"list", "list_files"},
    {"view", "read_file"},
    {"read", "read_file"},
    {"cat", "read_file"},
    {"show", "read_file"},
    {"shell", "run_command"},
    {"bash", "run_command"},
    {"exec", "run_command"},
    {"terminal", "run_command"},
    {"command", "run_command"},
    {"powershell", "run_command"},
    {"task", "task"},
}};

// Holds the same fifteen agents as HEADLESS_CLAIMS but in another order, so rows of the two tables
// must be paired by agent name, never by position. Only copilot uses the Repeated style.
const std::array<ToolPolicySupport, 15> TOOL_POLICY_TABLE = {{
    {"claude", "--allowedTools", "--disallowedTools", FlagStyle::Csv},
    {"copilot", "--allow-tool", "--deny-tool", FlagStyle::Repeated},
    {"gemini", "--allowed-tools", "", FlagStyle::Csv},
    {"pi", "--tools", "--exclude-tools", FlagStyle::Csv},
    {"amp", "", "", FlagStyle::Csv},
    {"opencode", "", "", FlagStyle::Csv},
    {"codex", "", "", FlagStyle::Csv},
    {"cursor", "", "", FlagStyle::Csv},
    {"crush", "", "", FlagStyle::Csv},
    {"goose", "", "", FlagStyle::Csv},
    {"kilo", "", "", FlagStyle::Csv},
    {"mimo", "", "", FlagStyle::Csv},
    {"cline", "", "", FlagStyle::Csv},
    {"aider", "", "", FlagStyle::Csv},
    {"muse", "", "", FlagStyle::Csv},
}};

namespace {

// The schema's selector "payload_type" and the root "payload" of the paths in kMuseKinds are both
// among these keys, so a renamed key has to be changed in all three places.
constexpr std::array<sv, 7> kMuseEnvelopeKeys = {"schema_version", "id",           "stream", "sequence",
                                                 "record_type",    "payload_type", "payload"};
constexpr std::array<std::uint64_t, 1> kMuseVersions = {1};
// Belongs to the run.terminal.completed row alone, where it stands beside the path
// payload.terminal.
constexpr std::array<sv, 1> kSuppressCompleted = {"completed"};
// The first column holds values of payload_type. The paths are dotted and start at the envelope's
// "payload", and their depth differs by row: the reason is at payload.reason for a finished run
// but at payload.event.reason for a failed task.
constexpr std::array<StreamKind, 3> kMuseKinds = {{
    {"run.output.delta", "text_delta", "payload.text", "", "", "", {}},
    {"run.terminal.completed", "assistant", "payload.reason", "payload.text", "Error: ", "payload.terminal",
     kSuppressCompleted},
    {"task.lifecycle.failed", "assistant", "payload.event.reason", "", "Error: ", "", {}},
}};

// Argument lists of the probe rows, shared where rows agree.
using List = std::span<const sv>;
constexpr std::array<sv, 2> kVersion2 = {"--version", "-v"};
// Adds the bare word "version" to the two flags of kVersion2.
constexpr std::array<sv, 3> kVersion3 = {"--version", "-v", "version"};
constexpr std::array<sv, 1> kHelp = {"--help"};
// Two words of one command line, not two separate tries; this is why the help columns hold lists
// of lists.
constexpr std::array<sv, 2> kRunHelp = {"run", "--help"};
constexpr std::array<sv, 2> kExecHelp = {"exec", "--help"};
// The outer arrays hold spans, which own nothing: they point at the word arrays above, whose
// static storage keeps them valid. Editing kHelp changes every row that shares it.
constexpr std::array<List, 1> kHelpOnly = {List(kHelp)};
constexpr std::array<List, 1> kRunHelpOnly = {List(kRunHelp)};
constexpr std::array<List, 1> kExecHelpOnly = {List(kExecHelp)};
// For crush alone, whose enable words stand on both sides of "run".
constexpr std::array<List, 2> kHelpThenRunHelp = {List(kHelp), List(kRunHelp)};

// Cursor is the only row with further program names; its main one is "agent".
constexpr std::array<sv, 2> kCursorAlt = {"cursor", "cursor-agent"};

// These lists hold flags and subcommands without their values, as "--output-format" here. A list
// that begins with "run" or "exec" is paired in HEADLESS_CLAIMS with the help of that subcommand;
// keep the two in step when changing either.
constexpr std::array<sv, 3> kClaudeEnable = {"-p", "--output-format", "--verbose"};
constexpr std::array<sv, 4> kCopilotEnable = {"-p", "--allow-all-tools", "--no-color", "--output-format"};
constexpr std::array<sv, 3> kOpencodeEnable = {"run", "--format", "--thinking"};
constexpr std::array<sv, 2> kCodexEnable = {"exec", "--skip-git-repo-check"};
constexpr std::array<sv, 3> kGeminiEnable = {"-p", "--approval-mode", "--output-format"};
constexpr std::array<sv, 3> kCursorEnable = {"-p", "--force", "--output-format"};
constexpr std::array<sv, 3> kCrushEnable = {"--yolo", "run", "--quiet"};
// The first flag is a prefix of the second, so a plain substring search for it also hits the
// longer one.
constexpr std::array<sv, 2> kAmpEnable = {"--stream-json", "--stream-json-thinking"};
constexpr std::array<sv, 3> kAiderEnable = {"--message", "--yes-always", "--no-pretty"};
constexpr std::array<sv, 3> kGooseEnable = {"run", "--no-session", "--text"};
constexpr std::array<sv, 2> kClineEnable = {"--json", "--auto-approve"};
constexpr std::array<sv, 2> kPiEnable = {"-p", "--mode"};
constexpr std::array<sv, 2> kKiloEnable = {"run", "--format"};
// The same words as kOpencodeEnable, kept apart so that either agent can change alone.
constexpr std::array<sv, 3> kMimoEnable = {"run", "--format", "--thinking"};
constexpr std::array<sv, 2> kMuseEnable = {"exec", "--json"};
// Unlike the enable lists, this one carries a value: "echo" belongs to "--provider" and must stay
// right after it.
constexpr std::array<sv, 5> kMuseLive = {"exec", "--provider", "echo", "--json", "--no-session-log"};

}  // namespace

// The payload_type of a record is what the first column of kMuseKinds is written against.
const StreamSchema MUSE_STREAM_SCHEMA = {"muse", "", "payload_type", kMuseEnvelopeKeys, kMuseVersions, kMuseKinds};

// One row per agent, built from the shared lists above. The first two columns, agent and program,
// agree except for cursor, whose program is "agent", so one cannot stand in for the other. The
// resume word is not always a flag: codex has the bare "resume", while claude has "--resume" and
// opencode "--session". Only muse fills the last column, with a complete argument list.
const std::array<HeadlessClaim, 15> HEADLESS_CLAIMS = {{
    {"claude", "claude", {}, kVersion2, kHelpOnly, kClaudeEnable, "--resume", {}},
    {"copilot", "copilot", {}, kVersion2, kHelpOnly, kCopilotEnable, "--resume", {}},
    {"opencode", "opencode", {}, kVersion2, kRunHelpOnly, kOpencodeEnable, "--session", {}},
    {"codex", "codex", {}, kVersion3, kExecHelpOnly, kCodexEnable, "resume", {}},
    {"gemini", "gemini", {}, kVersion2, kHelpOnly, kGeminiEnable, "--resume", {}},
    {"cursor", "agent", kCursorAlt, kVersion3, kHelpOnly, kCursorEnable, "--resume", {}},
    {"crush", "crush", {}, kVersion2, kHelpThenRunHelp, kCrushEnable, "--session", {}},
    {"amp", "amp", {}, kVersion2, kHelpOnly, kAmpEnable, "", {}},
    {"aider", "aider", {}, kVersion2, kHelpOnly, kAiderEnable, "", {}},
    {"goose", "goose", {}, kVersion2, kRunHelpOnly, kGooseEnable, "", {}},
    {"cline", "cline", {}, kVersion2, kHelpOnly, kClineEnable, "", {}},
    {"pi", "pi", {}, kVersion3, kHelpOnly, kPiEnable, "--session-id", {}},
    {"kilo", "kilo", {}, kVersion3, kRunHelpOnly, kKiloEnable, "--session", {}},
    {"mimo", "mimo", {}, kVersion3, kRunHelpOnly, kMimoEnable, "--session", {}},
    {"muse", "muse", {}, kVersion3, kExecHelpOnly, kMuseEnable, "--session-id", kMuseLive},
}};

}  // namespace velkor::tool_registry
