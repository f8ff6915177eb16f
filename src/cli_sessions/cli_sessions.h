#pragma once
// What the agents have done, read back from their own files and stores: the records a session
// list or a transcript page is made of, the paging and text cuts every transcript goes through,
// and the rendering of tool calls, which live agent runs share so that a call reads the same live
// and from disk.
//   - records.cpp: the records' one JSON writer;
//   - paging.cpp: pages of a transcript and the text cuts;
//   - unwrap.cpp: joining lines a terminal wrapped;
//   - tool_render.cpp, mcp_calls.cpp: tool calls as summaries, outputs, diffs and MCP calls;
//   - opencode_rows.cpp: OpenCode's message rows and the figures of a turn;
//   - claude_files.cpp, codex_files.cpp: the Claude Code and Codex session files;
//   - cline.cpp: Cline's session folders;
//   - agy_index.cpp: the index this application keeps of Antigravity sessions (the one file
//     written here);
//   - session_id.cpp: the one check of a session id before it reaches a path or a query;
//   - app_setting.cpp: one application setting, read where the agents' code needs it;
//   - step_events.cpp: the steps of a headless run as the chat view receives them, and the
//     joining of answer steps;
//   - live_stream.cpp: a turn's steps folded into its result list while they are sent as events;
//   - headless_args.cpp, tool_policy.cpp, opencode_gen.cpp: the argument list of one headless
//     turn, the user's tool policy that restricts it, and which OpenCode store is installed;
//   - parse_opencode.cpp, parse_events.cpp, parse_dispatch.cpp: an agent's output lines turned
//     into steps, and its session id found in them;
//   - helpers.cpp: the small rules the agent commands share (binary names, store generations,
//     single values from an agent's SQLite store);
//   - ssh_fresh.cpp: one command on a fresh SSH connection of its own;
//   - claude_list.cpp: Claude Code's sessions of a folder, and the bounded tail of a transcript;
//   - cline_transcript.cpp: a Cline session read back as messages;
//   - opencode_children.cpp: the subagent sessions of an OpenCode session;
//   - models.cpp: the model lists that need no process or network;
//   - quota.cpp: Antigravity's usage report;
//   - cli_runs.cpp: the table of running local turns, and their stop;
//   - line_reader.cpp: an agent's output read line by line as it comes;
//   - local_turn.cpp, agy_turn.cpp: one headless turn of an agent on this machine, and what
//     Antigravity's turns add to it;
//   - agy_native.cpp: where Antigravity keeps its own transcript of a conversation, read back;
//   - opencode_poll.cpp: OpenCode's store read beside a running turn, its tools sent as they run;
//   - compaction.cpp: OpenCode's own compaction, through a temporary `opencode serve`;
//   - finished_turn.cpp: whether an agent's files or stores show a turn finished;
//   - paste.cpp: pasted pictures kept as private files, counted and removed;
//   - launcher.cpp: the output pipes of an agent the launcher started;
//   - ssh_exec.cpp: one command line on an SSH host over the account's cached session;
//   - remote_turn.cpp: one headless turn on an SSH host, its pid file and its stop;
//   - timestamps.cpp: the text time stamps of the agents' stores, and the wall clock in ms;
//   - opencode_list.cpp, opencode_read.cpp: OpenCode's sessions of a folder with their running
//     marks, and one page of a session, over both generations of its store;
//   - copilot.cpp: the Copilot CLI's sessions, transcripts and activity file;
//   - agy_list.cpp: Antigravity's sessions of a folder from its databases and the index;
//   - opencode_models.cpp: OpenCode's model catalogue and the context limits it is given.
//   - ssh_list.cpp, ssh_read.cpp, ssh_models.cpp: session lists, transcript pages and model
//     lists of SSH hosts, one host script each through ssh_exec;
// The one record read back from JSON is a step (`steps_from_text`), as the index keeps it.
#include <atomic>
#include <chrono>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bridge/json.h"
#include "bridge/json_text.h"
#include "bridge/result.h"
#include "text/text.h"

namespace velkor {
class AppHandle;
}
namespace velkor::db {
class Connection;
}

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
CliHistoryResult history_from_paged(std::vector<CliChatMessage> page, std::uint64_t skip_newest,
                                    bool has_more, std::optional<MessageStats> usage);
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
std::string tool_label(std::string_view name);
std::vector<McpArg> mcp_args_from_json(const Json& input);
std::optional<std::vector<McpRequest>> mcp_requests_from_tool(std::string_view name, const Json* state);
void push_js_entry(std::string_view entry, std::vector<McpArg>& args);
std::string unescape_js_string(std::string_view body);
std::string mcp_call_summary(const McpRequest& request);
std::string mcp_request_text(const std::vector<McpRequest>& requests, const std::optional<std::string>& code);

// ---- OpenCode message rows -------------------------------------------------------------------

// "provider/id", or the id when it already holds "/".
std::optional<std::string> v2_row_model_label(const Json& data);
std::optional<bool> tool_status(const Json* state);
// `time.created` of the row's data when it is an integer, else `fallback_ms`.
std::int64_t v2_row_ts(const Json& data, std::int64_t fallback_ms);
// The one line shown for a tool call: its title, its input, or a status word.
std::string tool_state_fields(const Json* state, std::string_view name);
std::vector<CliChatMessage> v2_row_to_messages(std::string_view type, const Json& data, std::int64_t created_ms);
// The figures of an assistant message's data (time, tokens, cost, agent), either store's; nothing
// when it holds none of them.
std::optional<MessageStats> opencode_assistant_stats(const Json& data, const std::optional<std::string>& model);
// One turn's figures folded onto its last assistant text; `group` holds the positions that carry
// stats.
void fold_turn_stats(std::vector<CliChatMessage>& messages, bool start_known, std::int64_t start_ms,
                     const std::vector<std::size_t>& group);
// Every turn of a page folded in order: a user message ends the turn before it.
void fold_transcript_stats(std::vector<CliChatMessage>& messages);

// ---- Claude Code and Codex files -------------------------------------------------------------

// Whole-file transcript readers parse at most this much of a file's end.
inline constexpr std::size_t TRANSCRIPT_TAIL_LIMIT = 4194304;

// `text` cut to its last `limit` bytes, starting at a whole line (or, with no line feed in the
// kept part, at a character boundary).
std::string cap_transcript_tail(std::string text, std::size_t limit);

// ~/.claude/projects/<project>/<id>.jsonl in the first project folder that holds it.
std::optional<std::filesystem::path> find_claude_file(std::string_view session_id);
std::vector<CliChatMessage> parse_claude_jsonl(std::string_view text);
// The newest `max_messages` messages of parse_claude_jsonl(text), in order, parsing lines from the
// end only until they are found: a page needs the newest few hundred of a transcript's thousands.
std::vector<CliChatMessage> parse_claude_jsonl_newest(std::string_view text, std::size_t max_messages);

// The id of "rollout-<19-byte stamp>-<id>".
std::optional<std::string> codex_rollout_id(std::string_view stem);
std::optional<std::filesystem::path> find_codex_file(std::string_view session_id);
// The newest 20 sessions under ~/.codex/sessions that ran in `folder`, from the 400 newest files.
std::vector<CliSession> list_codex_sessions(std::string_view folder);
std::vector<CliChatMessage> parse_codex_jsonl(std::string_view text);

// ---- Cline ------------------------------------------------------------------------------------

// The text inside a "<user_input ...>" wrapper, trimmed; any other text trimmed.
std::string strip_user_input_tag(std::string_view text);
// ~/.cline/data/sessions/<id>/<id>.messages.json when it is a regular file.
std::optional<std::filesystem::path> find_cline_file(std::string_view session_id);
// The 30 newest sessions that ran in `folder` and have a user text for a title, a continued
// conversation once (under its newest session, titled by its first).
std::vector<CliSession> list_cline_sessions(std::string_view folder);
// Cline cannot resume a session headless: a continued conversation gets a new session each turn,
// which the chat is told and which continues the one before. The application keeps these links
// in ~/.config/tarnix/cline-continued.json, {"<new session>": "<the session it continues>"}.
std::filesystem::path cline_links_path();
std::map<std::string, std::string> cline_links();
// Records that `session` continues `continued`; nothing for an unsafe id or the same one.
Result<void> cline_link_session(std::string_view continued, std::string_view session);
// The sessions of a conversation, first to `session_id`, by the links.
std::vector<std::string> cline_chain(std::string_view session_id);
// The newest session of `folder` that started at `since` (seconds since the epoch) or later.
std::optional<std::string> find_new_cline_session(std::string_view folder, double since);

// ---- Antigravity session index ----------------------------------------------------------------

struct AgySessionEntry {
  std::string path;
  std::string title;
  double updated_at = 0;
  std::vector<CliContinueStep> steps;
  std::optional<std::string> model;
  std::optional<bool> auto_approve;
  std::optional<std::string> project;
};
using AgyIndex = std::map<std::string, AgySessionEntry>;

// The index's text: nothing unless it is exactly an index (a missing member, a wrong type or a
// key named twice spoils it whole).
std::optional<AgyIndex> agy_index_parse(std::string_view text);
// Pretty-printed, two blanks, ids in ascending byte order.
std::string agy_index_text(const AgyIndex& index);
// ~/.config/tarnix/antigravity-sessions.json
std::filesystem::path agy_index_path();
// Empty when the file is missing or is not exactly an index (a missing member, a wrong type, a
// key named twice).
AgyIndex agy_index_read_at(const std::filesystem::path& path);
// Records one turn of a run. Writers in this process are serialised; a damaged index is kept
// aside as "<index>.corrupt-<epoch>" before the first write over it.
void agy_index_upsert_at(const std::filesystem::path& path, std::string_view session_id, std::string_view folder,
                         std::string_view message, const std::vector<CliContinueStep>& steps,
                         const std::optional<std::string>& model, std::optional<bool> auto_approve,
                         const std::optional<std::string>& project);
// Sets `auto_approve` of an existing entry. Writes nothing and fails, naming the session and
// why, when the index is absent or damaged (left as it was) or holds no such entry; fails with
// the write's error, the index then as it was.
Result<void> agy_set_session_auto_approve_at(const std::filesystem::path& path, std::string_view session_id,
                                     bool auto_approve);
// The recorded steps as messages, 1 ms apart and ending 1 ms before the entry's time.
std::optional<std::vector<CliChatMessage>> agy_transcript_at(const std::filesystem::path& path,
                                                             std::string_view session_id);

// ---- Session ids -----------------------------------------------------------------------------

// True for 1 to 128 bytes of ASCII letters, digits, "-", "." and "_" without "..": the only ids
// that may reach a file path, a query or a remote command line.
bool is_safe_session_id(std::string_view id);

// ---- Settings --------------------------------------------------------------------------------

// One setting of the application's settings database, read on a connection of its own; a failed
// read is written to standard error as "read_app_setting(<key>): <reason>" and counts as absent.
// Blocks: call it from a blocking worker.
std::optional<std::string> read_app_setting(std::string_view key);

// ---- Steps of a headless run -----------------------------------------------------------------

// One step read back from its JSON object: `kind` and `content` texts, the other four missing,
// null or of their type; other keys ignored. Nothing when it is not such an object.
std::optional<CliContinueStep> step_from_json(const Json& value);
// A JSON array of steps; nothing when it is not one, or names a key twice anywhere.
std::optional<std::vector<CliContinueStep>> steps_from_text(std::string_view text);

// An "assistant" step right after another is joined onto it (soft lines unwrapped); every other
// step stays as it is.
void coalesce_text_steps(std::vector<CliContinueStep>& steps);

// The "cli-continue-step" object: the nine keys in byte order, an absent value as null.
Json step_event_payload(std::string_view request_id, std::string_view kind, std::string_view op,
                        const std::optional<std::string>& part_id, const std::optional<std::string>& delta,
                        const std::optional<std::string>& tool, std::optional<bool> success,
                        const std::optional<std::string>& output, const std::optional<std::string>& session_id);
// Sends it to every window; an empty request id sends nothing.
void stream_event(const AppHandle& app, std::string_view request_id, std::string_view kind, std::string_view op,
                  const std::optional<std::string>& part_id, const std::optional<std::string>& delta,
                  const std::optional<std::string>& tool, std::optional<bool> success,
                  const std::optional<std::string>& output, const std::optional<std::string>& session_id);

// ---- Live step stream ------------------------------------------------------------------------

// The tool parts the OpenCode live poll has already announced in this turn; the poll's thread
// writes it, the turn's worker reads it.
struct SeenToolParts {
  std::mutex mu;
  std::unordered_set<std::string> ids;
};

// One turn's steps, line by line, folded into the result list while they go out as
// "cli-continue-step" events: text becomes parts that start and take appends, snapshots shrink to
// their new characters, tool results close their calls. Deltas wait in the pending text and are
// sent at the end of a line when 12 ms have passed since the last flush (or a generic step came),
// so an agent writing one token per line costs an event per 12 ms, not per token. Used by one
// thread, the turn's worker.
// The most a turn's steps keep of what the agent wrote, in bytes (a step's own size counted):
// the bound of the output a turn over SSH reads.
inline constexpr std::size_t kMaxTurnStepBytes = std::size_t{64} << 20;

class LiveStepStream {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Without `app` the steps are folded silently (the turn over SSH gets its list the same way);
  // `app` must outlive the stream. Without `seen` no tool part counts as announced. The steps
  // kept are a tail of at most `max_kept` bytes: past it the oldest go (the text of the oldest
  // left, or of a part still growing, loses its beginning), so an agent that writes without
  // end costs the bound, not what it wrote; the events are sent as ever.
  LiveStepStream(const AppHandle* app, std::string request_id, std::shared_ptr<SeenToolParts> seen = nullptr,
                 Clock now = [] { return std::chrono::steady_clock::now(); }, std::size_t max_kept = kMaxTurnStepBytes);

  // Each step of one line, in order.
  void push(CliContinueStep step);
  // After all steps of a line that gave at least one.
  void end_of_line();
  // Once, after the last line.
  void finish();

  std::vector<CliContinueStep> steps() const { return {steps_.begin(), steps_.end()}; }
  // The result list, for the turn to take over after `finish`.
  std::vector<CliContinueStep> take_steps();

 private:
  struct OpenPart {
    std::size_t index;
    std::string kind;
  };
  void emit(std::string_view kind, std::string_view op, std::string part_id, const std::optional<std::string>& delta,
            const std::optional<std::string>& tool, std::optional<bool> success,
            const std::optional<std::string>& output) const;
  void delta_into(std::string_view part_kind, CliContinueStep step);
  void generic(CliContinueStep step);
  void tool_result(const CliContinueStep& result);
  // Sends the pending text (when there is any) and closes the open part.
  void close_open_part(bool even_empty);
  bool announced(const std::string& part_id) const;
  // Steps are named by their index since the turn began; the first `base_` are dropped.
  CliContinueStep& at(std::size_t index) { return steps_[index - base_]; }
  std::size_t end_index() const { return base_ + steps_.size(); }
  void keep_within_bound();

  const AppHandle* app_;
  std::string request_id_;
  std::shared_ptr<SeenToolParts> seen_;
  Clock now_;
  std::size_t max_kept_;
  std::deque<CliContinueStep> steps_;
  std::size_t base_ = 0;
  std::size_t kept_ = 0;
  std::optional<OpenPart> open_;
  std::string pending_;
  std::chrono::steady_clock::time_point last_flush_;
  std::map<std::string, std::size_t, std::less<>> taken_by_id_;
  std::map<std::string, std::size_t, std::less<>> part_by_id_;
  bool line_flag_ = false;
};

// ---- Tool policy -----------------------------------------------------------------------------

struct ToolPolicy {
  std::vector<std::string> allow_tools;
  std::vector<std::string> deny_tools;
  bool subagent = true;
  bool ask_question = true;
  bool operator==(const ToolPolicy&) const = default;
};

// The policy a stored "agentToolPolicy" text gives: defaults for what is absent, blank, not JSON
// or of another type.
ToolPolicy tool_policy_from_text(const std::optional<std::string>& text);
// Installs the stored registry overrides, then reads the policy. Blocks on the settings file.
ToolPolicy load_tool_policy();
// The deny list with the names the two switches forbid, none named twice (ASCII case ignored).
std::vector<std::string> effective_deny_list(const ToolPolicy& policy);
// The line written when an agent cannot be held to the policy; empty when it can.
std::string tool_policy_warning(std::string_view agent, const ToolPolicy& policy);

struct ToolPolicyCapability {
  std::string agent;
  bool supported = false;
  std::string allow_flag;
  std::string deny_flag;
  bool auto_answered_ask = false;
};
// The bridge's answer form (fields in order).
void to_json(Json& j, const ToolPolicyCapability& v);
// One row per agent of the headless contract, in its order.
std::vector<ToolPolicyCapability> tool_policy_support();

// ---- Headless argument lists -----------------------------------------------------------------

enum class OpencodeGen { First, Second };

// The Antigravity project id that holds a folder. The project list belongs to a command group,
// so the caller hands its lookup in.
using ProjectLookup = std::function<std::optional<std::string>(std::string_view dir)>;

// The arguments of one headless turn (program name not included), the policy's flags last;
// nothing for an agent key without a headless form. Writes the policy warning to standard error
// when the agent has no flag for part of the policy.
std::optional<std::vector<std::string>> build_headless_args(
    std::string_view agent, std::string_view message, const std::optional<std::string>& session,
    const std::optional<std::string>& model, const std::optional<std::string>& variant, std::string_view dir,
    const ToolPolicy& policy, OpencodeGen opencode_gen, bool auto_approve, const std::optional<std::string>& project,
    const ProjectLookup& project_lookup = {});
// The environment a headless turn of the agent runs with, over what it inherits: Cline keeps its
// sessions itself instead of through a background hub of its own, which would outlive the turn.
std::vector<std::pair<std::string, std::string>> headless_env(std::string_view agent);
// Whether the agent's output is read as JSON lines.
bool is_json_agent(std::string_view agent);
// The first run of ASCII digits in the trimmed text; nothing without one or past 64 bits.
std::optional<std::uint64_t> leading_number(std::string_view text);

// How `detect_opencode_gen` finds and asks the installed OpenCode; each part replaceable.
struct OpencodeProbe {
  // Agent name to executable (the shell's engine resolution).
  std::function<Result<std::filesystem::path>(std::string_view)> resolve;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds timeout{10'000};
};

// One answer kept for 60 seconds, so a burst of turns runs "opencode --version" once.
class OpencodeGenCache {
 public:
  OpencodeGen detect(const OpencodeProbe& probe);

 private:
  std::mutex mu_;
  std::optional<std::pair<OpencodeGen, std::chrono::steady_clock::time_point>> last_;
};
// The store generation of the installed OpenCode, through the process-wide cache. Every failure
// (not installed, not started, non-zero exit, time-out) is the first generation.
OpencodeGen detect_opencode_gen(const OpencodeProbe& probe);

// ---- Output parsers --------------------------------------------------------------------------

// "completed"/"success" true, "error"/"failed" false, anything else nothing.
std::optional<bool> tool_status_success(const std::optional<std::string_view>& status);
// The OpenCode-family events (OpenCode, Kilo, MiMo, Claude Code, Amp) of a text, line by line;
// one "assistant" step with the whole trimmed text when nothing else came of it.
std::vector<CliContinueStep> parse_opencode_run_json(std::string_view text);
std::vector<CliContinueStep> parse_cline_event(std::string_view line);
// The subagents running inside one Cline turn, told by its hook lines: their events come in the
// same stream, with nothing on them that says whose they are.
class ClineAgents {
 public:
  // Takes one output line; whether a subagent runs once it is read.
  bool observe(std::string_view line);

 private:
  std::set<std::string, std::less<>> children_;
};
// What one turn's lines have told a parser so far.
struct LineParseState {
  ClineAgents cline;
};
std::vector<CliContinueStep> parse_copilot_event(std::string_view line);
// A Copilot tool's output without the closing line its shell tool adds
// ("<shellId: 0 completed with exit code 0>").
std::string copilot_tool_output(std::string_view output);
std::vector<CliContinueStep> parse_antigravity_event(std::string_view line);
// The status of a result line ("SUCCESS", "ERROR", ...).
std::optional<std::string> antigravity_turn_status(std::string_view line);
// The closing warning of a turn whose status is not "SUCCESS" (or never came).
std::optional<CliContinueStep> antigravity_outcome_step(const std::optional<std::string>& status);
// Up to three "key=value" of `parameters`, keys in byte order.
std::string antigravity_tool_params_summary(const Json* tool_info);
std::vector<std::string> antigravity_denied_action_names(const Json& denied_actions);

// One output line of the agent, through its parser, with canonical tool names.
// With a turn's state, a Cline subagent's text and figures are left out: its answer comes back as
// its call's result, and the context is the turn's own.
std::vector<CliContinueStep> parse_cli_line(std::string_view agent, std::string_view line,
                                            LineParseState* state = nullptr);
// A whole output (a turn over SSH): its lines, or the trimmed text as one answer.
std::vector<CliContinueStep> parse_cli_output(std::string_view agent, std::string_view output);
std::optional<std::string> extract_session_id(std::string_view line);

// ---- Shared helpers of the agent commands ---------------------------------------------------

// Values spliced into a remote command line go through the one shell quoting of the project.
using text::shell_quote;

// The folder exactly as given: no trimming, no case folding, no "~" or ".." resolved, so that a
// folder given with a trailing slash is another key than the same folder without one.
std::filesystem::path session_path(std::string_view folder);

// Whether `conn` has a table of that name; every failure, a damaged file among them, is false.
bool table_exists(db::Connection& conn, std::string_view table);

// Whether an OpenCode session has a message row older than `before_ms` in either store
// generation; a failed query counts as no.
bool older_entry_exists(db::Connection& conn, std::string_view session_id, std::int64_t before_ms);

// The program an agent key runs, the key compared exactly.
std::string_view cli_binary_name(std::string_view agent);

// "opencode" or one of the names OpenCode's own agents go by, compared exactly (a host's history
// is OpenCode's for these alone).
bool is_opencode_name(std::string_view agent);
// Whether the key or the session id is OpenCode's (its agents, or an id "ses_...").
bool is_opencode_agent(std::string_view agent, std::string_view session_id);

// ~/.claude/projects/<name> of a folder: every "/" a "-". "Invalid project path" for a name that
// could not be a folder of its own (empty, ".", "..", a NUL).
Result<std::string> claude_project_dir_name(std::string_view folder);

// ---- Commands on a fresh SSH connection -------------------------------------------------------

struct FreshExecLimits {
  std::chrono::milliseconds login{60'000};
  // Each blocking call after the login, and the longest silence of the command.
  std::chrono::milliseconds call{8'000};
};
struct FreshExecOutput {
  std::string out;
  std::string err;
  bool success = false;
};
// Runs `command` on a connection of its own (never the shared cache, never its guard), so it
// cannot wait behind another user of the same host. `success` only when the command ended with
// status 0: a read that timed out (the texts then hold what came until then) or an end by a
// signal is no success. Errors: open_session's texts, "Channel open failed: {}", "Exec failed: {}".
Result<FreshExecOutput> ssh_exec_fresh(const std::string& host, std::uint16_t port, const std::string& username,
                                       const std::optional<std::string>& password,
                                       const std::optional<std::string>& key_path, const std::string& command,
                                       const FreshExecLimits& limits = {});

// ---- Claude Code sessions ---------------------------------------------------------------------

// The 20 newest transcripts of the folder's project, newest first, titled from the first 256 KiB.
std::vector<CliSession> list_claude_sessions(std::string_view folder);

// A transcript file's last `limit` bytes at most, cut as cap_transcript_tail cuts; the rest of
// the file is never read. Fails with the system's text, or "stream did not contain valid UTF-8".
Result<std::string> read_transcript_tail(const std::filesystem::path& path, std::size_t limit = TRANSCRIPT_TAIL_LIMIT);

// ---- Cline transcripts -----------------------------------------------------------------------

// The messages of ~/.cline/data/sessions/<id>/<id>.messages.json in document order; empty when the
// id is unsafe or the document cannot be read.
std::vector<CliChatMessage> read_cline_transcript(std::string_view session_id);

// ---- OpenCode subagent sessions -------------------------------------------------------------

// "provider/id" of an OpenCode model object's JSON text, or the id when it holds "/" already.
std::optional<std::string> opencode_model_label(const std::optional<std::string>& json_text);
// ~/.local/share/opencode/opencode.db
std::filesystem::path opencode_db_path();
// The folder a session was recorded in (`directory` of `session_v2`, else of `session`); nothing
// when the store does not name one.
std::optional<std::string> opencode_session_directory_in(db::Connection& conn, std::string_view session_id);
std::optional<std::string> opencode_session_directory(std::string_view session_id);
// The 8 newest unarchived children of `parent_id` in the store at `db_path` (opened read-only,
// busy 1.5 s), `session_v2`'s row winning over `session`'s; empty when the store cannot be read.
std::vector<CliSession> list_opencode_children_in(const std::filesystem::path& db_path, std::string_view parent_id);

// ---- Model lists ------------------------------------------------------------------------------

// One model a distinct non-empty value of Claude Code's `env` model variables.
std::vector<LocalCliModel> parse_claude_settings(const Json& settings);
// The models of ~/.claude/settings.json, else three built-in ones.
std::vector<LocalCliModel> claude_local_models();
std::vector<LocalCliModel> copilot_local_models();
// The lines of `agy models`: an id, a tab or two blanks, a name.
std::vector<LocalCliModel> parse_agy_models(std::string_view text);
std::vector<LocalCliModel> fallback_agy_models();
// The Cline service's recommended models, de-duplicated in order; a reply not of that shape is a
// decoding error, one without models "No Cline models returned".
Result<std::vector<LocalCliModel>> parse_cline_models(std::string_view body);
// The models Cline itself lists when its service cannot be asked or answers none.
std::vector<LocalCliModel> fallback_cline_models();
// A file as one JSON value, or nothing.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// ---- Engine quota -----------------------------------------------------------------------------

// Antigravity's usage report (`agy --print /usage --output-format json`) read at `now_seconds`.
std::optional<EngineQuotaResult> parse_antigravity_usage_json(std::string_view text, std::uint64_t now_seconds);

Json to_json(const std::vector<LocalCliModel>& v);

// ---- Running turns ----------------------------------------------------------------------------

// One running local turn: the agent's process, which leads its own group. The turn signals and
// reaps it under `mu` and then sets `reaped`; a stop signals only under `mu` while `reaped` is
// clear, so no signal can reach an id the system has given to another process.
struct CliRun {
  std::mutex mu;
  int pid = 0;
  bool reaped = false;
};

// The process-wide table request id → running turn. Its lock is held for one insertion, one
// removal or one look-up, never while anything waits.
class CliRuns {
 public:
  static CliRuns& instance();
  // A second turn under the same id replaces the first's entry.
  void insert(const std::string& request_id, std::shared_ptr<CliRun> run);
  // Whichever turn of an id ends first removes the entry.
  void erase(const std::string& request_id);
  std::shared_ptr<CliRun> find(std::string_view request_id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<CliRun>, std::less<>> runs_;
};

// Registers a turn for its lifetime; an empty request id registers nothing.
class CliRunGuard {
 public:
  CliRunGuard(std::string request_id, std::shared_ptr<CliRun> run);
  ~CliRunGuard();
  CliRunGuard(const CliRunGuard&) = delete;
  CliRunGuard& operator=(const CliRunGuard&) = delete;

 private:
  std::string request_id_;
};

// TERM to the run's group, `pause` with no lock held, KILL to the group; each only while the run
// is not reaped.
void stop_run(CliRun& run, std::chrono::milliseconds pause);

// The path of Antigravity's own transcript of a conversation, under either brain folder; none
// when there is none, or for an id `is_safe_session_id` refuses.
std::optional<std::filesystem::path> agy_find_native_transcript_file(std::string_view conversation_id);

// Reads an agent's standard output a line at a time through an 8 KiB buffer: a line ends at "\n",
// which goes with a "\r" before it; longer lines grow (up to `max_line` bytes, the rest of such a
// line dropped); a last line without "\n" counts. Bytes that are not UTF-8 become U+FFFD.
class LineReader {
 public:
  explicit LineReader(std::size_t max_line = std::size_t{64} << 20) : max_line_(max_line) {}
  // The bytes of one read; each completed line goes to `sink`.
  void feed(std::string_view bytes, const std::function<void(std::string)>& sink);
  // The end of the output.
  void finish(const std::function<void(std::string)>& sink);

 private:
  void emit(const std::function<void(std::string)>& sink);
  std::size_t max_line_;
  std::string line_;
  bool cut_ = false;
};

// ---- OpenCode live tool poll -----------------------------------------------------------------

// The bounds of the poll, one value that tests shorten.
struct PollLimits {
  int session_tries = 400;
  std::chrono::milliseconds session_pause{50};
  std::chrono::milliseconds round_pause{250};
  std::int64_t quiet_ms = 12'000;
  std::int64_t stall_ms = 300'000;
  std::chrono::milliseconds busy{5'000};
};

// What the turn and its poll share.
struct PollShared {
  std::mutex session_mu;
  std::optional<std::string> session;
  std::atomic<bool> done{false};
  std::shared_ptr<SeenToolParts> seen = std::make_shared<SeenToolParts>();
  std::atomic<std::int64_t> last_output_ms{0};
  std::mutex tail_mu;
  std::vector<CliContinueStep> tail;
  std::int64_t start_ms = 0;
  // The turn's run: the poll signals its group only under its lock while it is not reaped.
  std::shared_ptr<CliRun> run;
};

struct LiveToolRow {
  std::string id;
  std::string label;
  std::string detail;
  std::optional<std::string> output;
  std::optional<bool> success;
};
struct LiveToolPart {
  std::string label;
  std::string detail;
  std::optional<bool> success;
  std::optional<std::string> output;
};
LiveToolPart live_tool_from_part(const Json& part);
std::vector<LiveToolRow> opencode_live_v2_tools_in(db::Connection& conn, std::string_view session_id,
                                                   std::int64_t start_ms);
struct TailRow {
  std::string id;
  std::int64_t time_ms = 0;
  std::vector<CliChatMessage> messages;
};
struct StoreTail {
  std::vector<TailRow> rows;
  // None when the tail could not be read.
  std::optional<bool> idle;
};
StoreTail opencode_store_tail_in(db::Connection& conn, std::string_view session_id, std::int64_t start_ms);

// The poll's thread body; returns when the turn is done, the session never came, or it stopped
// the turn itself.
void opencode_live_tool_poll(const AppHandle* app, std::string request_id, PollShared& shared,
                             const PollLimits& limits);

// One headless turn as the chat view asks for it (`cli_continue_session`).
struct TurnRequest {
  std::string request_id;
  // Lower-cased already.
  std::string agent;
  std::string path;
  std::string message;
  std::optional<std::string> session_id;
  std::optional<std::string> model_id;
  std::optional<std::string> variant;
  std::optional<bool> auto_approve;
  std::optional<std::string> project;
};

// What a turn needs of the command groups (which this engine may not include), and its bounds.
struct TurnServices {
  // The executable of an agent key (Antigravity's own resolution for "antigravity").
  std::function<Result<std::filesystem::path>(std::string_view agent)> resolve_program;
  // The Antigravity project of a folder.
  ProjectLookup project_lookup;
  // How OpenCode's store generation is asked.
  OpencodeProbe opencode_probe;
  // The account-rotation check around an Antigravity turn; its outcome is not looked at.
  std::function<void()> rotate_accounts;
  // The Antigravity session index.
  std::filesystem::path agy_index = agy_index_path();
  // The live step stream's clock.
  LiveStepStream::Clock clock = [] { return std::chrono::steady_clock::now(); };
  // Bytes kept of the agent's standard error, and of a rerun's output.
  std::size_t max_err = std::size_t{1} << 20;
  std::size_t max_rerun_out = std::size_t{64} << 20;
  // Bytes the turn's steps keep (`LiveStepStream`).
  std::size_t max_step_bytes = kMaxTurnStepBytes;
  // The OpenCode live poll's bounds.
  PollLimits poll_limits;
};

// Runs one turn of the agent on this machine: its steps, streamed meanwhile as
// "cli-continue-step" events to `app` (none: nothing is sent), or the failure text. Blocks until
// the agent has ended; a stop through `CliRuns` ends it.
Result<std::vector<CliContinueStep>> run_local_turn(const AppHandle* app, const TurnRequest& request,
                                                    const TurnServices& services);

// ---- Finished turns, compaction, pasted images, the launcher's pumps -------------------------


// An agent's SQLite store opened read-only with a busy time-out, only when it and its journal,
// write-ahead and shared-memory files are regular files (SQLite's open of a FIFO would wait).
std::optional<db::Connection> open_agent_store(const std::filesystem::path& path, std::chrono::milliseconds busy);

// Seconds as milliseconds, truncated and saturated; NaN is 0.
std::int64_t secs_to_ms(double secs);
// A file's modification time in milliseconds; none when it cannot be read or lies before the epoch.
std::optional<std::int64_t> file_mtime_ms(const std::filesystem::path& path);

// OpenCode's store shows the session idle at or after `since_ms`, its last answer complete.
bool turn_finished_in(db::Connection& conn, std::string_view session_id, std::int64_t since_ms);
// Copilot's newest turn, else its session row, at or after `since_ms`.
bool copilot_turn_finished_in(db::Connection& conn, std::string_view session_id, std::int64_t since_ms);
// Whether any agent's files or stores show a turn of the session finished at or after `since_ms`.
bool finished_turn(std::string_view session_id, std::int64_t since_ms);

// Compaction checkpoints of an OpenCode session in both store generations; 0 when unreadable.
std::int64_t opencode_compaction_count_in(std::string_view session_id);
// The provider and model the session last used.
std::optional<std::pair<std::string, std::string>> opencode_session_model_in(db::Connection& conn,
                                                                             std::string_view session_id);

// How a compaction reaches OpenCode's server and how long it waits for each step.
struct CompactServices {
  std::function<Result<std::filesystem::path>(std::string_view)> resolve;
  struct Response {
    std::uint16_t status = 0;
    std::string status_text;
    std::string body;
  };
  // One plain-HTTP request to the loopback server: method, URL, body (empty: none), time-out.
  std::function<Result<Response>(std::string_view method, const std::string& url, const std::string& body,
                                 std::chrono::milliseconds timeout)>
      http;
  int ready_tries = 60;
  std::chrono::milliseconds ready_pause{500};
  // One readiness probe: a request that reaches `opencode serve` while it is still starting may
  // never be answered, so each probe gives up soon and the next one asks again.
  std::chrono::milliseconds ready_timeout{2'000};
  std::chrono::milliseconds request_timeout{180'000};
  int checkpoint_tries = 360;
  std::chrono::milliseconds checkpoint_pause{500};
};
// Asks a temporary `opencode serve` on 127.0.0.1 to summarize the session, waits for the new
// checkpoint, and always stops (and reaps) the server.
Result<void> compact_opencode(std::string_view path, std::string_view session_id, const CompactServices& services);
// The compaction command's body: which agent compacts, and the checks before anything starts.
Result<void> compact_session(std::string_view agent, std::string_view path, std::string_view session_id,
                             const CompactServices& services);

struct PasteTmpStats {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};
struct PasteTmpClearResult {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
};
Json to_json(const PasteTmpStats& v);
Json to_json(const PasteTmpClearResult& v);
// Whether a file name is a pasted picture's ("tarnix_clip_*.png", "velkor_clip_*.png", any case).
bool is_paste_file_name(std::string_view name);
std::vector<std::filesystem::path> paste_tmp_files(const std::filesystem::path& folder);
PasteTmpStats paste_tmp_stats_at(const std::filesystem::path& folder);
PasteTmpClearResult clear_paste_tmp_at(const std::filesystem::path& folder);
// A new file "tarnix_clip_<ms>.png" (then "_1", "_2" ... on a clash) made with O_EXCL and
// O_NOFOLLOW, mode 0600, holding `png`: its path, or "Failed to write temp image: {reason}".
Result<std::filesystem::path> write_paste_file(const std::filesystem::path& folder, std::int64_t ms,
                                               std::string_view png);

// One launched agent's output pipe, read in chunks of at most 8,192 bytes, each decoded on its own
// (a character cut by two reads becomes U+FFFD in both), until its end or a read error.
void pump_output(int fd, const std::function<void(std::string)>& on_chunk);

}  // namespace velkor::cli_sessions

// ---- Commands and turns on SSH hosts ----------------------------------------------------------

namespace velkor::sftp {
class SftpState;
}

namespace velkor::cli_sessions {

// One shell command line on an SSH host over the account's cached session, holding the
// account's channel guard for the whole run: its standard output exactly as read. Fails with the
// session's texts, "Channel open failed: {}", "Exec failed: {}", "Read stdout failed: {}" (output
// that is not UTF-8 among them), or the trimmed standard error when standard output is blank
// and it is not. The exit status is not read. A cached session whose link died is dropped; when
// the host never took the command it runs once more on a new one.
Result<std::string> ssh_exec(sftp::SftpState& state, const std::string& host, std::uint16_t port,
                             const std::string& username, const std::optional<std::string>& password,
                             const std::optional<std::string>& key_path, const std::string& command);

struct RemoteTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> key_path;
};

// The marker of a request id in a remote turn's pid file: its ASCII letters, digits, "-" and "_"
// in order, at most 80; "run" when none.
std::string run_marker(std::string_view request_id);
// The shell line of a turn on a host: the widened PATH, the folder (none when empty), the agent
// and its arguments, each word quoted. With a request id the agent runs in a group of its own
// (setsid, else in place of its shell) whose pid goes to
// "$HOME/.cache/velkor/run/vk_{marker}.pid", removed when the agent has ended.
std::string remote_turn_line(std::string_view agent, const std::vector<std::string>& args, std::string_view path,
                             const std::optional<std::string>& request_id);
// The one line that stops the turn of a marker: TERM, 0.3 s, KILL to the group (or to the
// process and its children), only for a pid of digits above 1; the file removed; "ok".
std::string remote_stop_script(std::string_view marker);
// The script on a connection of its own; true when it ended with 0 or printed "ok".
Result<bool> stop_remote_turn(std::string_view marker, const RemoteTarget& target, const FreshExecLimits& limits);

// The host's OpenCode store generation per "{user}@{host}:{port}", an answer kept 60 seconds.
class RemoteGenCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  OpencodeGen detect(sftp::SftpState& state, const RemoteTarget& target, const Clock& now);

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, OpencodeGen>> entries_;
};
RemoteGenCache& remote_gen_cache();
// "opencode --version" on the host through ssh_exec, through the process-wide cache; every
// failure is the first generation.
OpencodeGen detect_remote_opencode_gen(sftp::SftpState& state, const RemoteTarget& target,
                                       const RemoteGenCache::Clock& now);

struct RemoteTurnRequest {
  // Present (even empty): the turn can be stopped by its marker.
  std::optional<std::string> request_id;
  // Lower-cased already.
  std::string agent;
  std::string path;
  std::string message;
  std::optional<std::string> session_id;
  std::optional<std::string> model_id;
  std::optional<std::string> variant;
  std::optional<bool> auto_approve;
  RemoteTarget target;
};

struct RemoteTurnServices {
  // The generation cache's clock.
  RemoteGenCache::Clock now = [] { return std::chrono::steady_clock::now(); };
  LiveStepStream::Clock clock = [] { return std::chrono::steady_clock::now(); };
  // The tool policy; none: the stored one.
  std::function<ToolPolicy()> policy;
  // How a dead link is found while the agent is silent: the link is given up when the host has
  // not answered for about `keepalive_interval * keepalive_count`.
  std::chrono::seconds keepalive_interval{15};
  int keepalive_count = 4;
  std::size_t max_output = std::size_t{64} << 20;
};

// The steps of a turn's whole output: each line through its parser into the live stream's
// folding (no events), or the trimmed text as one answer.
std::vector<CliContinueStep> steps_of_output(std::string_view agent, std::string_view output,
                                             const LiveStepStream::Clock& clock);

// One turn on the host over a session of its own (never the cached one, never its guard), with
// no bound on the agent's silence; nothing streams. Its steps, or "Headless continue not supported for
// {agent}", the session's texts, "Channel open failed: {}", "Exec failed: {}", "Read stdout
// failed: {}", the trimmed standard error of a turn that printed nothing else, "(no output)".
// With `app` and a request id, the session the turn continued or made is announced as the one
// step event, of op "session", before the answer: the session given, else the id its output
// names, else, for a text agent, the folder's newest listed session when the list taken before
// the turn did not hold it.
Result<std::vector<CliContinueStep>> run_remote_turn(sftp::SftpState& state, const RemoteTurnRequest& request,
                                                     const RemoteTurnServices& services = {},
                                                     const AppHandle* app = nullptr);
// ---- Time stamps -------------------------------------------------------------------------------

// The wall clock the readers ask for "now"; none: the system's.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Milliseconds since the Unix epoch by `clock`; 0 for a time before it.
std::int64_t epoch_ms(const WallClock& clock = {});
// The text time stamps of the agents' stores ("2024-03-01T10:00:00Z", "... +02:00",
// "2024-03-01 10:00:00.5") as seconds since the epoch; nothing for another form or a year
// outside 1970..2100.
std::optional<double> parse_timestamp_secs(std::string_view text);

// ---- OpenCode sessions -------------------------------------------------------------------------

// How the listing tells a session that OpenCode is still working in: the clock, and `lsof`
// (bin_resolver's when none is given), which runs bounded.
struct OpencodeListOptions {
  WallClock clock;
  std::optional<std::string> lsof;
  std::chrono::milliseconds lsof_timeout{10'000};
};
using ShellPair = std::pair<std::string, std::string>;
// The store opened read-only, busy 1.5 s, only when it and its companions are regular files.
std::optional<db::Connection> open_opencode_store(const std::filesystem::path& db_path);
// Rows of `session` then `session_v2` (when it exists) by one statement over "{table}", ?1 bound
// to `key`: a `session_v2` row replaces the same id's `session` row. Nothing when the statement
// fails on `session`. Listing rows (`children` false): an untitled session is "OpenCode session"
// and a root session's agent "opencode"; children: "OpenCode subagent" and the stored agent.
std::optional<std::vector<CliSession>> opencode_session_rows(db::Connection& conn, std::string_view sql_template,
                                                             std::string_view key, bool children);
// The 40 newest sessions of the folder, with child counts, costs and running marks.
std::vector<CliSession> list_opencode_sessions(std::string_view folder, const OpencodeListOptions& options = {});
std::vector<CliSession> list_opencode_sessions_in(db::Connection& conn, std::string_view folder,
                                                  const OpencodeListOptions& options = {});
// "'a','b'" of the ids `is_safe_session_id` accepts; nothing when none is.
std::optional<std::string> sql_session_id_list(const std::vector<std::string>& ids);
std::vector<ShellPair> session_background_shell_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                                       std::int64_t since_ms);
// Processes whose name begins "opencode" listening on TCP; empty when lsof fails or times out.
std::vector<std::uint32_t> opencode_daemon_pids(const OpencodeListOptions& options = {});
// The shell ids whose ".../shell/<id>.out" those processes hold open.
std::set<std::string> daemon_open_shells(const std::vector<std::uint32_t>& pids,
                                         const OpencodeListOptions& options = {});
std::set<std::string> opencode_running_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                              std::int64_t now_ms, const std::vector<ShellPair>& shells,
                                              const std::set<std::string>& open_shells);

// ---- OpenCode transcripts ----------------------------------------------------------------------

struct OpencodePage {
  std::vector<CliChatMessage> messages;
  bool has_more = false;
};
OpencodePage read_opencode_transcript(std::string_view session_id, std::uint64_t skip_newest);
OpencodePage read_opencode_transcript_in(db::Connection& conn, std::string_view session_id,
                                         std::uint64_t skip_newest);

// ---- Copilot -----------------------------------------------------------------------------------

std::vector<CliSession> list_copilot_sessions(std::string_view folder);
std::vector<CliSession> list_copilot_sessions_in(const std::filesystem::path& home, std::string_view folder);
std::vector<CliChatMessage> read_copilot_transcript(std::string_view session_id);
std::vector<CliChatMessage> read_copilot_transcript_in(const std::filesystem::path& home, std::string_view session_id);
// events.jsonl, session.db or workspace.yaml of the session's folder, the first that is a
// regular file; nothing for an id `is_safe_session_id` refuses.
std::optional<std::filesystem::path> find_copilot_session_file(std::string_view session_id);

// ---- Antigravity sessions ----------------------------------------------------------------------

// ~/.gemini/antigravity-cli/conversations
std::filesystem::path agy_conversations_dir();
// Equal texts, or two folders of one project that is not the default one; `lookup` answers a
// folder's project id, nothing for no project or the default one.
bool agy_same_project(std::string_view a, std::string_view b, const ProjectLookup& lookup);
std::vector<CliSession> list_agy_sessions_from_db(const std::filesystem::path& db_path, std::string_view folder,
                                                  const ProjectLookup& lookup);
// Both summary databases and the index merged, newest first.
std::vector<CliSession> list_agy_sessions_at(const std::filesystem::path& index_path,
                                             const std::filesystem::path& conversations_dir, std::string_view folder,
                                             const ProjectLookup& lookup);
// The transcript's messages, each with `model` (when given) and stats of the answers.
std::vector<CliChatMessage> parse_antigravity_transcript_jsonl(std::string_view text,
                                                               const std::optional<std::string>& model);
// The conversation's own transcript with the index's model label; nothing without a file or
// messages.
std::optional<std::vector<CliChatMessage>> agy_read_native_transcript(std::string_view conversation_id);

// ---- OpenCode and Ollama models ----------------------------------------------------------------

struct OpencodeModelSource {
  // The "opencode" executable (engine resolution).
  std::function<Result<std::filesystem::path>(std::string_view)> resolve;
  std::chrono::milliseconds timeout{15'000};
};
std::vector<LocalCliModel> opencode_local_models(const OpencodeModelSource& source);
std::vector<LocalCliModel> parse_opencode_models_verbose(std::string_view text);
std::vector<LocalCliModel> parse_opencode_models_plain(std::string_view text);
std::vector<LocalCliModel> parse_opencode_config(const Json& config);
void apply_opencode_context_limits(std::vector<LocalCliModel>& models, std::string_view cache_text);
void apply_ollama_context_limits(std::vector<LocalCliModel>& models, std::string_view config_text);
std::string pretty_model_id(std::string_view id);

// ---- Session lists on SSH hosts ----------------------------------------------------------------

// How a Codex session file records its working folder, the text its head is searched for:
// "cwd": and the folder as JSON writes it.
std::string codex_cwd_needle(std::string_view folder);
// A folder as one SQL literal's body inside a double-quoted shell word: "'" doubled, "$", "`",
// '"' and "\" behind a backslash.
std::string ssh_sql_folder(std::string_view folder);
// The host script that prints an agent's session rows of a folder (the agent lower-cased);
// "exit 0" for an agent with no listing on hosts. Fails with "Invalid project path" for a Claude
// folder of no directory name.
Result<std::string> ssh_list_script(std::string_view agent, std::string_view path);
// Rows "id|seconds|title|parent" to sessions, in order of first appearance, one per id.
std::vector<CliSession> parse_ssh_session_rows(std::string_view output);
// The script run on the host's cached session, its rows read.
Result<std::vector<CliSession>> list_sessions_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                  std::string_view agent, std::string_view path);

// ---- Transcripts on SSH hosts ------------------------------------------------------------------

// The host script that prints one session's transcript (claude, codex, antigravity/agy: the
// file's tail as the tail cut keeps it) or its OpenCode rows in sections; "exit 0" for others.
Result<std::string> ssh_read_script(std::string_view agent, std::string_view path, std::string_view id,
                                    std::uint64_t skip);
struct OpencodeSshSections {
  std::vector<CliChatMessage> messages;
  std::optional<std::string> usage_tokens;
  std::optional<std::string> usage_model;
};
// The ===MSG===, ===PART===, ===V2MSG=== and ===TOKENS=== sections the OpenCode script prints.
OpencodeSshSections parse_opencode_ssh_sections(std::string_view output);
// One page of the session on the host's cached session.
Result<CliHistoryResult> read_session_ssh(sftp::SftpState& state, const RemoteTarget& target, std::string_view agent,
                                          std::string_view path, std::string_view id, std::uint64_t skip);

// ---- Model lists on SSH hosts ------------------------------------------------------------------

// The context lengths a host's Ollama server reports, per "{user}@{host}:{port}", an answer kept
// 600 seconds.
class OllamaContextCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::map<std::string, std::uint64_t> fetch(sftp::SftpState& state, const RemoteTarget& target,
                                             const std::vector<std::string>& names);
  // Tests move the clock and point the probe at a stand-in server.
  Clock now = [] { return std::chrono::steady_clock::now(); };
  std::uint16_t ollama_port = 11434;

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::map<std::string, std::uint64_t>>>
      entries_;
};
OllamaContextCache& ollama_context_cache();
// The name Ollama knows a model by: its id's part after the first "/" and up to the next; none
// for an id without one or with nothing there, which is never asked about.
std::optional<std::string_view> ollama_name(const LocalCliModel& m);
// The host's loop of /api/show requests for the names (their "'" removed), one "name@@SEP@@n" a name.
std::string ollama_probe_command(const std::vector<std::string>& names, std::uint16_t port);
std::map<std::string, std::uint64_t> parse_ollama_probe(std::string_view output);
std::map<std::string, std::uint64_t> fetch_ollama_context_lengths(sftp::SftpState& state, const RemoteTarget& target,
                                                                 const std::vector<std::string>& names);
// The models of an agent (lower-cased) on the host; "cline" is not asked here.
Result<std::vector<LocalCliModel>> list_models_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                   std::string_view agent);

}  // namespace velkor::cli_sessions
