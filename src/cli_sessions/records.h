#pragma once
// The records every part of the agent module speaks in: a session of a list, a transcript's
// messages and pages, a model, a quota, an MCP call, a step of a headless run; their one JSON
// writer, the paging and text cuts every transcript goes through, and the rendering of tool
// calls, which live runs share with the readers so that a call reads the same live and from disk.
//   - records.cpp: the records' one JSON writer;
//   - paging.cpp: pages of a transcript and the text cuts;
//   - unwrap.cpp: joining lines a terminal wrapped;
//   - tool_render.cpp, mcp_calls.cpp: tool calls as summaries, outputs, diffs and MCP calls;
//   - session_id.cpp: the one check of a session id before it reaches a path or a query;
//   - step_events.cpp: a step read back from JSON (`steps_from_text`), as the index keeps it;
//   - helpers.cpp: the program an agent key runs, and which keys are OpenCode's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog.h"
#include "bridge/json.h"
#include "bridge/json_text.h"

namespace velkor::cli_sessions {

// ---- Records ---------------------------------------------------------------------------------

struct MessageStats {
  std::optional<std::string> agent;
  std::optional<std::string> model;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> gen_ms;
  std::optional<std::uint64_t> tokens_in;
  std::optional<std::uint64_t> tokens_out;
  std::optional<double> tok_per_sec;
  std::optional<double> cost;
  std::optional<std::uint64_t> reasoning;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
};

struct CliSession {
  std::string id;
  std::string title;
  double updated_at = 0;
  std::optional<std::string> model;
  std::optional<std::string> agent;
  std::optional<std::string> parent_id;
  std::optional<std::int64_t> child_count;
  std::optional<bool> running;
  std::optional<double> cost;
  std::optional<bool> auto_approve;
};

// The kinds a transcript message can be; absent for plain text of its role.
inline constexpr std::string_view KIND_ASSISTANT = "assistant";
inline constexpr std::string_view KIND_THINKING = "thinking";
inline constexpr std::string_view KIND_TOOL = "tool";
inline constexpr std::string_view KIND_ASK = "ask";
inline constexpr std::string_view KIND_COMPACTION_SUMMARY = "compactionSummary";
inline constexpr std::string_view KIND_TOOL_RESULT = "tool_result";

struct CliChatMessage {
  std::string role;
  std::string content;
  double timestamp = 0;
  std::optional<std::string> kind;
  std::optional<std::string> tool;
  std::optional<bool> success;
  std::optional<std::string> output;
  std::optional<std::string> model;
  std::optional<std::string> session_id;
  std::optional<MessageStats> stats;
};

struct CliHistoryResult {
  std::vector<CliChatMessage> messages;
  bool truncated = false;
  bool has_more = false;
  std::optional<MessageStats> usage;
};

struct LocalCliModel {
  std::string id;
  std::string name;
  std::string provider;
  std::optional<std::uint64_t> context_limit;
  std::vector<std::string> variants;
};

struct EngineQuotaBucket {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> window;
  double remaining_fraction = 0;
  std::optional<std::string> reset_time;
};

struct EngineQuotaGroup {
  std::string name;
  std::optional<std::string> description;
  std::vector<EngineQuotaBucket> buckets;
};

struct EngineQuotaResult {
  std::string agent;
  std::uint64_t updated_at = 0;
  std::vector<EngineQuotaGroup> groups;
};

struct McpArg {
  std::string key;
  std::string value;
  std::string kind;  // "text" or "scalar"
};

struct McpRequest {
  std::string server;
  std::string method;
  std::vector<McpArg> args;
};

// One parsed step of a headless agent run, as the Antigravity index stores it.
struct CliContinueStep {
  std::string kind;
  std::string content;
  std::optional<std::string> tool;
  std::optional<bool> success;
  std::optional<std::string> output;
  std::optional<std::string> id;
  bool operator==(const CliContinueStep&) const = default;
};

// The JSON form: keys in field order, absent optionals left out (a step's `tool` and `success`
// are written as null instead), non-finite floats as null.
Json to_json(const MessageStats& v);
Json to_json(const CliSession& v);
Json to_json(const CliChatMessage& v);
Json to_json(const CliHistoryResult& v);
// A page as the text its value dumps to, written without the value.
bridge::JsonText history_json_text(const CliHistoryResult& v);
Json to_json(const LocalCliModel& v);
Json to_json(const EngineQuotaBucket& v);
Json to_json(const EngineQuotaGroup& v);
Json to_json(const EngineQuotaResult& v);
Json to_json(const McpArg& v);
Json to_json(const McpRequest& v);
Json to_json(const CliContinueStep& v);
Json to_json(const std::vector<CliSession>& v);
Json to_json(const std::vector<McpRequest>& v);
Json to_json(const std::vector<CliContinueStep>& v);
Json to_json(const std::vector<LocalCliModel>& v);
// Compact text of any of the above; floats in their shortest round-trip form.
std::string to_json_text(const Json& v);

// Newest first by `updated_at`, stable; a NaN compares equal to everything.
void sort_sessions_newest_first(std::vector<CliSession>& sessions);
// Reasoning-effort order, then bytewise.
int effort_rank(std::string_view name);
void sort_variants(std::vector<std::string>& variants);

// ---- Paging and text cuts --------------------------------------------------------------------

inline constexpr std::size_t PAGE_SIZE = 350;
inline constexpr std::size_t CONTENT_CAP = 24000;
inline constexpr std::size_t OUTPUT_CAP = 12000;

// Counted in Unicode scalar values; the text is taken to be UTF-8 (readers pass it through
// `utf8_lossy` first), a stray byte counting as one.
std::size_t char_count(std::string_view text);
// The first `n` characters (all of the text when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t n);
// The last `n` characters.
std::string_view last_chars(std::string_view text, std::size_t n);

CliHistoryResult finalize_history(std::vector<CliChatMessage> messages, std::uint64_t skip_newest);
CliHistoryResult history_from_paged(std::vector<CliChatMessage> page, std::uint64_t skip_newest, bool has_more,
                                    std::optional<MessageStats> usage);
std::string truncate_middle(std::string_view text, std::size_t limit);
std::string truncate_chars(std::string_view text, std::size_t limit);
// Line feeds as blanks, trimmed, cut to `max_chars` with "…".
std::string truncate(std::string_view text, std::size_t max_chars);
std::string unwrap_soft_lines(std::string_view text);

// ---- Tool calls ------------------------------------------------------------------------------

inline constexpr std::size_t SUMMARY_LIMIT = 300;
inline constexpr std::size_t TOOL_OUTPUT_LIMIT = 8000;

McpArg make_mcp_arg(std::string_view key, std::string_view value);
std::string tool_input_summary(const Json* input);
std::optional<std::string> tool_output_text(const Json* state, std::string_view tool_name);
std::optional<std::string> synth_diff_from_input(const Json& input);
// What an edit tool changed as a unified diff, from the result record an agent keeps beside the
// tool's own sentence (Claude Code's `toolUseResult`: its `structuredPatch`, or the content of
// a created file); none when the record says no change.
std::optional<std::string> edit_result_patch(const Json* result);
std::string tool_label(std::string_view name);
// The registry's name of `agent`'s tool `raw` (trimmed), the one a live turn shows; the trimmed
// raw name when the registry knows none for it, and "tool" for a blank one.
std::string registry_tool_name(std::string_view agent, std::string_view raw);
std::vector<McpArg> mcp_args_from_json(const Json& input);
std::optional<std::vector<McpRequest>> mcp_requests_from_tool(std::string_view name, const Json* state);
void push_js_entry(std::string_view entry, std::vector<McpArg>& args);
std::string unescape_js_string(std::string_view body);
std::string mcp_call_summary(const McpRequest& request);
std::string mcp_request_text(const std::vector<McpRequest>& requests, const std::optional<std::string>& code);
// A Copilot tool's output without the closing line its shell tool adds
// ("<shellId: 0 completed with exit code 0>").
std::string copilot_tool_output(std::string_view output);

// ---- Session ids -----------------------------------------------------------------------------

// True for 1 to 128 bytes of ASCII letters, digits, "-", "." and "_" without ".." and not
// beginning with "-" (no agent writes one; it would be read as an option): the only ids
// that may reach a file path, a query or a remote command line.
bool is_safe_session_id(std::string_view id);

// ---- Steps read back -----------------------------------------------------------------------

// One step read back from its JSON object: `kind` and `content` texts, the other four missing,
// null or of their type; other keys ignored. Nothing when it is not such an object.
std::optional<CliContinueStep> step_from_json(const Json& value);
// A JSON array of steps; nothing when it is not one, or names a key twice anywhere.
std::optional<std::vector<CliContinueStep>> steps_from_text(std::string_view text);

// ---- Agent names ---------------------------------------------------------------------------

// The agent a key names, and its row, are the agent catalogue's (agents/catalog.h).
using agents::Agent;
using agents::agent_of;
using agents::AgentKind;
using agents::AgentName;

// The program an agent key runs, the key compared exactly.
std::string_view cli_binary_name(std::string_view agent);

// "opencode" or one of the names OpenCode's own agents go by, compared exactly (a host's history
// is OpenCode's for these alone).
bool is_opencode_name(std::string_view agent);
// Whether the key or the session id is OpenCode's (its agents, or an id "ses_...").
bool is_opencode_agent(std::string_view agent, std::string_view session_id);

}  // namespace velkor::cli_sessions
