#pragma once
// One headless turn of an agent on this machine and what it is built of: the steps it sends as
// events, the live step stream, the argument list and the tool policy that restricts it, the
// parsers of the agents' output, the table of running turns, OpenCode's store read beside a
// running turn; and what the chat asks beside a turn (whether it finished, a compaction, pasted
// pictures, the output pipes of an agent the launcher started).
//   - app_setting.cpp: one application setting, read where the agents' code needs it;
//   - step_events.cpp: the steps of a headless run as the chat view receives them, and the
//     joining of answer steps;
//   - live_stream.cpp: a turn's steps folded into its result list while they are sent as events;
//   - headless_args.cpp, tool_policy.cpp, opencode_gen.cpp: the argument list of one headless
//     turn, the user's tool policy that restricts it, and which OpenCode store is installed;
//   - parse_opencode.cpp, parse_events.cpp, parse_dispatch.cpp: an agent's output lines turned
//     into steps, and its session id found in them;
//   - cli_runs.cpp: the table of running local turns, and their stop;
//   - line_reader.cpp: an agent's output read line by line as it comes;
//   - local_turn.cpp, agy_turn.cpp: one headless turn of an agent on this machine, and what
//     Antigravity's turns add to it;
//   - opencode_poll.cpp: OpenCode's store read beside a running turn, its tools sent as they run;
//   - finished_turn.cpp: whether an agent's files or stores show a turn finished;
//   - compaction.cpp: OpenCode's own compaction, through a temporary `opencode serve`;
//   - paste.cpp: pasted pictures kept as private files, counted and removed;
//   - launcher.cpp: the output pipes of an agent the launcher started.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include <utility>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "cli_sessions/history.h"
#include "cli_sessions/records.h"

namespace velkor {
class AppHandle;
}
namespace velkor::db {
class Connection;
}

namespace velkor::cli_sessions {

// ---- Settings --------------------------------------------------------------------------------

// One setting of the application's settings database, read on a connection of its own; a failed
// read is written to standard error as "read_app_setting(<key>): <reason>" and counts as absent.
// Blocks: call it from a blocking worker.
std::optional<std::string> read_app_setting(std::string_view key);

// ---- Steps of a headless run -----------------------------------------------------------------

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

// The tool parts of an OpenCode turn the live poll (its thread) has told of, and those whose end
// has been sent, by the poll or by the output (the turn's worker): both tell of the same part,
// which may start again as it changes but ends once, whichever tells of its end first.
struct SeenToolParts {
  std::mutex mu;
  std::unordered_set<std::string> ids;     // started, by either
  std::unordered_set<std::string> polled;  // told of by the poll
  std::unordered_set<std::string> ended;   // ended, by either
  // The poll tells of a part: true when nobody had started it yet.
  bool start(const std::string& id) {
    const std::lock_guard lock(mu);
    polled.insert(id);
    return ids.insert(id).second;
  }
  // The output starts a part.
  void started(const std::string& id) {
    const std::lock_guard lock(mu);
    ids.insert(id);
  }
  // Whether the poll has told of the part.
  bool told(const std::string& id) {
    const std::lock_guard lock(mu);
    return polled.contains(id);
  }
  bool end(const std::string& id) {
    const std::lock_guard lock(mu);
    return ended.insert(id).second;
  }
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
  // end costs the bound, not what it wrote; the events are sent as ever. What it keeps of the
  // agent's part ids is in the bound too: an id goes with its step.
  LiveStepStream(
      const AppHandle* app, std::string request_id, std::shared_ptr<SeenToolParts> seen = nullptr,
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
  // What the stream knows of a text id: the characters of its snapshots taken so far, its part,
  // and the last step that was kept when it came. It goes once that step is dropped, and is
  // counted in the bound like a step.
  struct IdState {
    std::size_t taken = 0;
    std::optional<std::size_t> part;
    std::size_t last = 0;
  };
  std::map<std::string, IdState, std::less<>> ids_;
  // Each id with the step it came at, oldest first (an id that came again is also further on).
  std::deque<std::pair<std::size_t, std::string>> id_steps_;
  IdState& note_id(const std::string& id, std::size_t index);
  void forget_dropped_ids();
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

// The arguments of one headless turn (program name not included), the policy's flags last;
// nothing for an agent key without a headless form. Writes the policy warning to standard error
// when the agent has no flag for part of the policy.
std::optional<std::vector<std::string>> build_headless_args(
    std::string_view agent, std::string_view message, const std::optional<std::string>& session,
    const std::optional<std::string>& model, const std::optional<std::string>& variant, std::string_view dir,
    const ToolPolicy& policy, OpencodeGen opencode_gen, bool auto_approve, const std::optional<std::string>& project,
    const ProjectLookup& project_lookup = {});
// What the agent reads on its standard input: the prompt for OpenCode, whose `run` hands a message
// word holding a blank to the model in double quotes but its input as typed (its list then has
// no prompt); none, /dev/null, for every other agent.
std::optional<std::string> headless_input(std::string_view agent, std::string_view message);
// "Invalid session id" or "Invalid model id" for an id that begins with "-", which the agents
// would read as one of their options ("--version", Codex's "--last"); no agent writes one.
Result<void> check_headless_ids(const std::optional<std::string>& session, const std::optional<std::string>& model);
// The failure text of an agent from what it wrote to standard error: without colour and cursor
// escapes, the lines every run of it writes (Codex's input note and session header, Gemini CLI's
// approval notes) left out, a Codex error as its "ERROR:" lines; trimmed.
std::string agent_failure_text(std::string_view agent, std::string_view err);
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

// The version an install of OpenCode's npm package names in its package.json: the program is a
// link to <package>/bin/<file>, the package named "opencode...". None for any other install.
std::optional<std::string> opencode_package_version(const std::filesystem::path& program);

// The generation of the OpenCode `probe.resolve` finds. An install of the npm package is read from
// its package.json and starts nothing; any other is asked "opencode --version", its answer kept for
// 60 seconds, so a burst of turns runs it once.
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

// ---- The session of a text agent's turn (turn_sessions.cpp) ----------------------------------
// A text agent's output is its answer and is never read for ids: the session a turn made comes
// from the agent's own channel.

// The id of Codex's banner on standard error ("session id: ..." between its first two
// "--------" rules); nothing after the banner is read.
std::optional<std::string> codex_banner_session(std::string_view err);
// The Gemini CLI session of `folder` whose chat file holds a user message `prompt` (trimmed)
// written at `since` (seconds since the epoch) or later, the latest such message deciding.
std::optional<std::string> find_gemini_session(std::string_view folder, std::string_view prompt, double since);
// The name Gemini CLI's projects.json (`projects_json`, {"projects": {"<folder>": "<name>"}})
// gives `folder`, else `resolved` (the folder as its working directory resolves it): the folder
// ~/.gemini/tmp/<name>/chats holds its chats. None when neither is there or the name is no plain
// folder name.
std::optional<std::string> gemini_project_name(std::string_view projects_json, std::string_view folder,
                                               std::string_view resolved);
// The session of the Gemini CLI chat `chat` (its first line, then message lines) and the time of
// its latest user message `prompt` (trimmed) written at `since` or later; none without one.
std::optional<std::pair<std::string, double>> gemini_chat_prompt(std::string_view chat, std::string_view prompt,
                                                                 double since);
// The session a turn of a text agent made: Codex's banner, Gemini CLI's chat of the folder that
// holds the prompt; nothing for the other agents.
std::optional<std::string> text_turn_session(std::string_view agent, std::string_view err, std::string_view folder,
                                             std::string_view prompt, double since);

// ---- Running turns ----------------------------------------------------------------------------

// One running local turn: the agent's process, which leads its own group. The turn signals and
// reaps it under `mu` and then sets `reaped`; a stop signals only under `mu` while `reaped` is
// clear, so no signal can reach an id the system has given to another process. Every process
// the turn starts carries `mark` in its environment (`platform::process::kRunMarkVariable`), so
// that the stop and the turn's end also reach what left the group (an agent's tool in a session
// of its own) and what outlived its parent.
struct CliRun {
  std::mutex mu;
  int pid = 0;
  bool reaped = false;
  // Set by `stop_run` when it signals: the user stopped the turn, however the agent then ends.
  bool stopped = false;
  std::string mark;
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
// is not reaped. Each signal also goes to every process that carries the run's mark. A run it
// signals is marked stopped.
void stop_run(CliRun& run, std::chrono::milliseconds pause);
// Whether `stop_run` reached the run.
bool run_stopped(CliRun& run);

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
