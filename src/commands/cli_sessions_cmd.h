#pragma once
// The chat view's commands on agent sessions and runs. The history panel's: an agent's past sessions of a folder, the
// subagent sessions of an OpenCode session, a transcript by page, the model picker's lists, and Antigravity's quota.
// The reading is the cli_sessions engine's; this group chooses the reader per agent, runs the agent CLIs that have to
// be asked (bounded, their process group ended on a time-out), and fetches Cline's list. And for which agents the tool
// policy can be enforced. And the chat view's own road: one headless turn of an agent, streamed as it runs, and its
// stop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/catalog.h"
#include "bridge/app_handle.h"
#include "bridge/command_fwd.h"
#include "bridge/decode.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "cli_sessions/cli_sessions.h"
#include "sftp/sftp.h"

namespace velkor::bridge {
class CommandTable;
template <class T>
class Later;
}  // namespace velkor::bridge

namespace velkor::commands::cli_sessions {

using velkor::cli_sessions::EngineQuotaResult;
using velkor::cli_sessions::LocalCliModel;
using velkor::cli_sessions::ToolPolicyCapability;

// The Cline service this build asks (a build setting).
std::string default_cline_base();

// How long each outside party may take, and where Cline's list comes from. Tests shorten the
// bounds and point the list at a server of their own.
struct Limits {
  std::chrono::milliseconds agy_models{15'000};
  std::chrono::milliseconds agy_usage{20'000};
  std::chrono::milliseconds cline_connect{10'000};
  std::chrono::milliseconds cline_total{30'000};
  std::string cline_base = default_cline_base();
  // Certificates trusted instead of the system's for the Cline request.
  std::optional<std::filesystem::path> cline_ca_file;
  // Between TERM and KILL when a running turn is stopped.
  std::chrono::milliseconds stop_pause{350};
  // `lsof` of the OpenCode listing's running marks, and `opencode models` of its catalogue.
  std::chrono::milliseconds lsof{10'000};
  std::chrono::milliseconds opencode_models{15'000};
};
Limits limits();
void set_limits(const Limits& limits);

// The quota cache's monotonic clock; none restores the steady clock. Also empties the cache.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void set_quota_clock(Clock clock);

// $TARNIX_AGY_BIN (trimmed) when set, which must name a file; otherwise the "antigravity" engine.
Result<std::filesystem::path> resolve_agy_bin();
// Always an error: the Gemini CLI lists no models; the text says whether it is installed.
Result<std::vector<LocalCliModel>> gemini_local_models();
// `agy models` within its bound, else the six built-in models.
std::vector<LocalCliModel> agy_local_models();
// Cline's recommended models; `done` is called once, on the HTTP client's thread.
void cline_local_models(std::function<void(Result<std::vector<LocalCliModel>>)> done);
// One run of `agy --print /usage` within its bound: a quota (then cached), null, or the start's
// failure.
Result<std::optional<EngineQuotaResult>> engine_quota_body();
// The quota stored by the last successful body when it is younger than 60 whole seconds.
std::optional<EngineQuotaResult> cached_quota();

Result<Json> cli_list_sessions(std::string agent, std::string path);
Result<Json> cli_list_child_sessions(std::string parent_id);
Result<bridge::JsonText> cli_read_session(std::string agent, std::string path, std::string session_id,
                                          std::optional<std::uint32_t> skip_newest);
bridge::Later<Json> cli_list_local_models(std::string agent);
Result<Json> cli_engine_quota(std::string agent);

// Flips the auto-approve mark of one session of the Antigravity index: null, also for an id
// the index does not hold; the write's error when the file could not be replaced.
Result<Json> agy_set_session_auto_approve(std::string session_id, bool auto_approve);

// For which agents the tool policy can be enforced, whatever the settings say.
Result<std::vector<ToolPolicyCapability>> cli_tool_policy_support();

// The account-rotation check that brackets an Antigravity turn. It belongs to another group, so
// the composition lends it; none: no check.
void set_account_rotation(std::function<void(const AppHandle&)> rotate);

// One headless turn of an agent on this machine, streamed as "cli-continue-step" events.
Result<Json> cli_continue_session(AppHandle app, std::optional<std::string> request_id, std::string agent,
                                  std::string path, std::string message, std::optional<std::string> session_id,
                                  std::optional<std::string> model_id, std::optional<std::string> variant,
                                  std::optional<bool> auto_approve, std::optional<std::string> project);
// Ends the running turn of a request id and all it started: true, or false when none runs.
Result<bool> cli_stop_session(std::string request_id);

// ---- Compaction, finished turns, pasted pictures, the launcher ------------------------------

// The bounds of the OpenCode live poll and of a compaction's waits; tests shorten them.
struct RunLimits {
  velkor::cli_sessions::PollLimits poll;
  int compact_ready_tries = 60;
  std::chrono::milliseconds compact_ready_pause{500};
  std::chrono::milliseconds compact_request{180'000};
  int compact_checkpoint_tries = 360;
  std::chrono::milliseconds compact_checkpoint_pause{500};
  // What a local turn keeps of its agent's output as steps.
  std::size_t turn_step_bytes = velkor::cli_sessions::kMaxTurnStepBytes;
};
RunLimits run_limits();
void set_run_limits(const RunLimits& limits);

Result<bool> cli_compact_session(std::string agent, std::string path, std::string session_id);
Result<bool> cli_finished_turn(std::string session_id, std::int64_t since_ms);

// Where pasted pictures go: the application's private folder, never a shared /tmp name.
Result<std::filesystem::path> paste_folder();
Result<std::string> save_clipboard_image_local(AppHandle app);
Result<Json> paste_tmp_stats();
Result<Json> paste_tmp_clear();

// The program the launcher starts for an agent (the row's `launches`).
std::string_view agent_program(agents::AgentKind agent);

// The agents the launcher started and has not reaped, by process id. The pid leaves the map under
// its lock before the process is reaped, and `agent_kill` signals only under that lock, so no
// signal can reach an id the system has given to another process.
class AgentState {
 public:
  std::mutex mu;
  std::map<std::uint32_t, std::uint32_t> agents;
};

Result<std::uint32_t> launch_agent(AppHandle app, bridge::State<AgentState> state, agents::AgentKind agent,
                                   std::string cwd, std::optional<std::vector<std::string>> args);
Result<void> agent_send_input(bridge::State<AgentState> state, std::uint32_t pid, std::string data);
Result<void> agent_kill(bridge::State<AgentState> state, std::uint32_t pid);

void register_run_commands(bridge::CommandTable& table);
// One headless turn of an agent on an SSH host: its steps once it has ended. Nothing streams;
// the one event is the turn's session (op "session"), announced just before the answer, and for a
// turn the user stopped its "done" (success false) after it.
Result<Json> cli_continue_session_ssh(AppHandle app, bridge::State<velkor::sftp::SftpState> sftp_state,
                                      std::optional<std::string> request_id, std::string agent, std::string path,
                                      std::string message, std::optional<std::string> session_id,
                                      std::optional<std::string> model_id, std::optional<std::string> variant,
                                      velkor::sftp::Target login, std::optional<bool> auto_approve);
// Stops the turn on the host that was started with this request id, on a connection of its own.
Result<bool> cli_stop_session_ssh(std::string request_id, velkor::sftp::Target login);
// How turns on SSH hosts find a dead link; tests shorten it.
void set_remote_turn_services(velkor::cli_sessions::RemoteTurnServices services);
// Stops, as cli_stop_session_ssh does, every turn still running on an SSH host that was started
// with a request id, all at once, each login and call bounded by `bound`; for the application's
// exit, so that nothing it started runs on there. The number of turns it asked to stop.
std::size_t stop_remote_turns(std::chrono::milliseconds bound);

// An agent's sessions of a folder on an SSH host, through the account's cached session.
Result<Json> cli_list_sessions_ssh(bridge::State<velkor::sftp::SftpState> sftp_state, std::string agent,
                                   std::string path, velkor::sftp::Target login);

// One page of an agent session's transcript on an SSH host.
Result<bridge::JsonText> cli_read_session_ssh(bridge::State<velkor::sftp::SftpState> sftp_state, std::string agent,
                                              std::string path, std::string session_id,
                                              std::optional<std::uint32_t> skip_newest, velkor::sftp::Target login);

// The models an agent offers on an SSH host (Cline's from its service, asked from here).
bridge::Later<Json> cli_list_local_models_ssh(bridge::State<velkor::sftp::SftpState> sftp_state, std::string agent,
                                              velkor::sftp::Target login);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::cli_sessions

namespace velkor::bridge {
// An agent by the launcher's name of it (the row's `launcher`), or an object whose one member is
// that name with null.
template <>
struct Kind<agents::AgentKind> {
  static Result<agents::AgentKind> from(const Json& v);
};
}  // namespace velkor::bridge
