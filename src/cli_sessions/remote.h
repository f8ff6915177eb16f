#pragma once
// The agents on SSH hosts: one command on a host (over the account's cached session, or on a
// fresh connection of its own), one headless turn with its pid file and its stop, and the
// session lists, transcript pages and model lists of a host, one host script each.
//   - ssh_fresh.cpp: one command on a fresh SSH connection of its own;
//   - ssh_exec.cpp: one command line on an SSH host over the account's cached session;
//   - remote_turn.cpp: one headless turn on an SSH host, its pid file and its stop;
//   - ssh_turn_session.cpp: the session a text agent's turn on a host made, from the host's store;
//   - ssh_list.cpp, ssh_read.cpp, ssh_models.cpp: session lists, transcript pages and model
//     lists of SSH hosts, one host script each through ssh_exec (ssh_scripts.h: what they share).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/result.h"
#include "sftp/sftp.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"

namespace velkor {
class AppHandle;
}
namespace velkor::cli_sessions {

// Values spliced into a remote command line go through the one shell quoting of the project.
using text::shell_quote;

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
Result<FreshExecOutput> ssh_exec_fresh(const sftp::Target& target, const std::string& command,
                                       const FreshExecLimits& limits = {});

// One shell command line on an SSH host over the account's cached session, holding the
// account's channel guard for the whole run: its standard output exactly as read. Fails with the
// session's texts, "Channel open failed: {}", "Exec failed: {}", "Read stdout failed: {}" (output
// that is not UTF-8 among them), or the trimmed standard error when standard output is blank
// and it is not. The exit status is not read. A cached session whose link died is dropped; when
// the host never took the command it runs once more on a new one.
Result<std::string> ssh_exec(sftp::SftpState& state, const sftp::Target& target, const std::string& command);

// A host's login: the SSH login every remote command holds.
using RemoteTarget = sftp::Target;

// The marker of a request id in a remote turn's pid file: its ASCII letters, digits, "-" and "_"
// in order, at most 80; "run" when none.
std::string run_marker(std::string_view request_id);
// The shell line of a turn on a host: the widened PATH, the folder (none when empty), the agent
// and its arguments, each word quoted. With a request id the agent runs in a group of its own
// (setsid, else in place of its shell) whose pid goes to
// "$HOME/.cache/velkor/run/vk_{marker}.pid", removed when the agent has ended. Either way the
// agent's input is /dev/null, or `input` through a pipe from printf, and the line's own is
// watched: run with the channel's input left open (`ExecOptions::keep_input_open`), the agent is
// ended on the host once the connection is gone (with a request id as `remote_stop_script` ends it).
std::string remote_turn_line(std::string_view agent, const std::vector<std::string>& args, std::string_view path,
                             const std::optional<std::string>& request_id,
                             const std::optional<std::string>& input = std::nullopt);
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
  // Set once a stop of the turn has been sent; read when the remote command has ended.
  std::shared_ptr<const std::atomic<bool>> stopped;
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
// folding (no events), or the trimmed text as one answer when no line of a JSON agent's output is
// JSON (an agent's own line the parser passes over is never an answer).
std::vector<CliContinueStep> steps_of_output(std::string_view agent, std::string_view output,
                                             const LiveStepStream::Clock& clock);

// One turn on the host over a session of its own (never the cached one, never its guard), with
// no bound on the agent's silence; nothing streams. Its steps, or "Headless continue not supported for
// {agent}", the session's texts, "Channel open failed: {}", "Exec failed: {}", "Read stdout
// failed: {}", the trimmed standard error of a turn that printed nothing else, "(no output)".
// With `app` and a request id, the session the turn continued or made is announced as the one
// step event, of op "session", before the answer: the session given, else the id its output
// names, else, for a text agent, the folder's newest listed session when the list taken before
// the turn did not hold it. A turn `stopped` marks ends with the steps its output gives (none
// is no failure), then a "done" event of success false.
Result<std::vector<CliContinueStep>> run_remote_turn(sftp::SftpState& state, const RemoteTurnRequest& request,
                                                     const RemoteTurnServices& services = {},
                                                     const AppHandle* app = nullptr);
// The host script that prints what tells the Gemini CLI session a turn in `path` (empty: the
// home folder) made: the chats changed since the turn began, `elapsed` seconds or less before the
// script runs, whose user message lines hold `prompt`'s text, with the host's time, the folder as
// it resolves there and Gemini CLI's projects.json; nothing when the host has no Gemini CLI store.
std::string ssh_gemini_session_script(std::string_view path, std::string_view prompt, std::int64_t elapsed);
// The session of the folder's chat whose user message is `prompt` (trimmed), written since the
// turn began, the latest such message deciding (as `find_gemini_session` judges a chat here).
std::optional<std::string> gemini_session_of_host_output(std::string_view output, std::string_view path,
                                                         std::string_view prompt);
// The script run on the host's cached session, its output read; none when the host did not answer.
std::optional<std::string> find_gemini_session_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                   std::string_view path, std::string_view prompt,
                                                   std::int64_t elapsed);

// ---- Session lists on SSH hosts ----------------------------------------------------------------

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
  std::vector<CliChatMessage> messages;  // the page
  bool has_more = false;
  std::optional<std::string> usage_tokens;
  std::optional<std::string> usage_model;
};
// The page past `skip` newest messages of the ===MSG===, ===PART===, ===V2MSG===, ===COUNT=== and
// ===TOKENS=== sections the OpenCode script prints, read as the local reader reads the store.
OpencodeSshSections parse_opencode_ssh_sections(std::string_view output, std::uint64_t skip);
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
