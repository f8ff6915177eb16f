// One headless turn of an agent on an SSH host, the marker and pid file that let it be stopped,
// the stop, and the host's OpenCode store generation.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/ssh_scripts.h"
#include "cli_sessions/runs.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "sftp/sftp.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

using Steps = std::vector<CliContinueStep>;

// The folders agents install themselves into come before the login's PATH: a non-interactive
// shell does not read the profile that would add them.
constexpr std::string_view kTurnPrefix =
    "export PATH=\"$HOME/.opencode/bin:$HOME/.local/bin:$HOME/.bun/bin:$HOME/bin:$PATH\"; ";
static_assert(kTurnPrefix.size() == 83);
constexpr std::string_view kProbePrefix = "export PATH=\"$HOME/.opencode/bin:$HOME/.local/bin:$HOME/bin:$PATH\"; ";

// The pid files live in the account's own private folder, not in the shared /tmp, where another
// account could plant a link or a file of its own under the name.
constexpr std::string_view kRunDir = "\"$HOME/.cache/velkor/run\"";
std::string pid_file(std::string_view marker) { return fmt::format("\"$HOME/.cache/velkor/run/vk_{}.pid\"", marker); }

std::optional<std::string> unless_blank(const std::optional<std::string>& v) {
  if (v && !text::trim(*v).empty()) return v;
  return std::nullopt;
}

// The first session id a line of the output names.
std::optional<std::string> session_in_output(std::string_view output) {
  std::size_t pos = 0;
  while (pos < output.size()) {
    const auto nl = output.find('\n', pos);
    const auto line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (auto id = extract_session_id(line); id && !text::trim(*id).empty()) return id;
  }
  return std::nullopt;
}

// The ids of the host's sessions in the turn's folder; none when the agent has no list there
// or the host did not answer.
std::optional<std::set<std::string>> listed_ids(sftp::SftpState& state, const RemoteTurnRequest& req) {
  if (auto script = ssh_list_script(req.agent, req.path); !script || *script == "exit 0") return std::nullopt;
  auto listed = list_sessions_ssh(state, req.target, req.agent, req.path);
  if (!listed) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& s : *listed) ids.insert(s.id);
  return ids;
}

// The session a new turn made: the folder's newest session, when it was not listed before the
// turn. Both times are the host's, and a list cut short cannot pass an old session off as new.
std::optional<std::string> new_listed_session(sftp::SftpState& state, const RemoteTurnRequest& req,
                                              const std::set<std::string>& before) {
  auto listed = list_sessions_ssh(state, req.target, req.agent, req.path);
  if (!listed) return std::nullopt;
  const CliSession* newest = nullptr;
  for (const auto& s : *listed) {
    if (!newest || s.updated_at > newest->updated_at) newest = &s;
  }
  if (!newest || before.count(newest->id) != 0 || !is_safe_session_id(newest->id)) return std::nullopt;
  return newest->id;
}

// A line that is a JSON object: what the agent writes for its parser, never an answer as text.
bool is_json_object_line(std::string_view line) {
  const auto t = text::trim(line);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
  return nlohmann::json::accept(t);
}

bool visible(const Steps& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& s) {
    return (s.kind == "tool" || s.kind == "thinking" || s.kind == "assistant") && !text::trim(s.content).empty();
  });
}

// `body` run with /dev/null as its input while a watcher reads the shell's own, the channel's,
// which the turn never writes nor ends: its end means the application's connection is gone (the
// application killed, the link dead, the session dropped), and the watcher then runs `on_hangup`
// to end what `body` started, which runs on otherwise, since sshd ends no command without a
// terminal. In the watcher `$a` is the process of `body`. The watcher is ended once `body` has,
// unless it is ending `body` itself: then it finishes (a group member that outlived its leader
// still gets its KILL).
std::string tied_to_channel(std::string_view body, std::string_view on_hangup) {
  return fmt::format(
      "exec 3<&0; {{ {0}; }} </dev/null 3<&- & a=$!; (while read -r x; do :; done; trap '' TERM; {1}) <&3 >/dev/null "
      "2>&1 & "
      "w=$!; exec 3<&-; wait $a; s=$?; kill $w 2>/dev/null; exit $s",
      body, on_hangup);
}

}  // namespace

std::string run_marker(std::string_view request_id) {
  std::string out;
  for (char c : request_id) {
    if (out.size() == 80) break;
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) out += c;
  }
  return out.empty() ? std::string("run") : out;
}

std::string remote_turn_line(std::string_view agent, const std::vector<std::string>& args, std::string_view path,
                             const std::optional<std::string>& request_id, const std::optional<std::string>& input) {
  std::string prefix(kTurnPrefix);
  for (const auto& [name, value] : headless_env(agent))
    prefix += fmt::format("export {}={}; ", name, shell_quote(value));
  if (!path.empty()) prefix += fmt::format("cd {} && ", shell_quote(path));
  // What the agent reads on its input comes from printf through a pipe, a quoted word of the line
  // and never code; the channel's own input is the hang-up watcher's.
  if (input) prefix += fmt::format("printf '%s' {} | ", shell_quote(*input));
  std::string command = shell_quote(cli_binary_name(agent));
  for (const auto& a : args) {
    command += ' ';
    command += shell_quote(a);
  }
  if (!request_id) {
    // The agent in place of the watched process, so that the hang-up reaches it and its children.
    return tied_to_channel(prefix + "exec " + command,
                           "pkill -TERM -P $a; kill -TERM $a; sleep 0.3; pkill -KILL -P $a; kill -KILL $a");
  }
  const std::string marker = run_marker(*request_id);
  const std::string file = pid_file(marker);
  // Every process of the turn carries the marker, so that a stop finds those that left the
  // agent's group (a tool in a session of its own) or outlived their parent.
  const std::string mark = fmt::format("export {}={}; ", platform::process::kRunMarkVariable, shell_quote(marker));
  const std::string group = fmt::format("echo g > {0}; echo $$ >> {0}; {1}{2}{3}", file, mark, prefix, command);
  const std::string plain = fmt::format("echo p > {0}; echo $$ >> {0}; {1}{2}exec {3}", file, mark, prefix, command);
  // The outer shell is in neither the new group nor the agent's process: a stop leaves it, and
  // it removes the pid file once the agent has ended, stopped or not, so no later stop can meet
  // the number of a process the host has since given to someone else.
  const std::string run = fmt::format(
      "mkdir -p -m 700 {0} && if command -v setsid >/dev/null 2>&1; then setsid sh -c {1}; else sh -c {2}; fi; "
      "rm -f {3}",
      kRunDir, shell_quote(group), shell_quote(plain), file);
  return tied_to_channel(run, remote_stop_script(run_marker(*request_id)));
}

std::string remote_stop_script(std::string_view marker) {
  // Only a number of a process other than init is signalled: "1" would be every process of the
  // account (kill -TERM -1), and anything else is not a pid the turn wrote. Then every process
  // of the account (the owner of its /proc folder) whose environment holds the turn's mark, as
  // one whole entry: the marker is letters, digits, "-" and "_" only.
  return fmt::format(
      "f={0}; mode=$(head -n 1 \"$f\" 2>/dev/null); p=$(tail -n 1 \"$f\" 2>/dev/null); [ -n \"$p\" ] || p=\"$mode\"; "
      "case $p in ''|0*|1|*[!0-9]*|??????????*) p= ;; esac; m={1}={2}; "
      "s() {{ if [ -n \"$p\" ]; then if [ \"$mode\" = p ]; then pkill -$1 -P \"$p\" 2>/dev/null; kill -$1 \"$p\" "
      "2>/dev/null; else kill -$1 -\"$p\" 2>/dev/null; fi; fi; for e in $(grep -lsxzF \"$m\" /proc/[0-9]*/environ "
      "2>/dev/null); do q=${{e#/proc/}}; q=${{q%/environ}}; [ -O \"/proc/$q\" ] && kill -$1 \"$q\" 2>/dev/null; done; "
      "}}; "
      "s TERM; sleep 0.3; s KILL; rm -f \"$f\"; echo ok",
      pid_file(marker), platform::process::kRunMarkVariable, marker);
}

Result<bool> stop_remote_turn(std::string_view marker, const RemoteTarget& target, const FreshExecLimits& limits) {
  auto run = ssh_exec_fresh(target, remote_stop_script(marker), limits);
  if (!run) return fail(std::move(run.error()));
  return run->success || text::trim(run->out) == "ok";
}

// ---- OpenCode's store generation on a host ---------------------------------------------------

namespace {

// The version of the host's opencode: an install of the npm package names it in its package.json
// (the program is a link to <package>/bin/<file>), read without starting anything; any other
// install is asked.
constexpr ssh_scripts::Script kGenerationScript = R"(
p=$(command -v opencode) || exit 0;
r=$(readlink -f "$p" 2>/dev/null) || r=$p;
m=${r%/*}/../package.json;
if [ -f "$m" ] && grep -q '"name"[[:space:]]*:[[:space:]]*"opencode' "$m" 2>/dev/null; then
  v=$(grep -o '"version"[[:space:]]*:[[:space:]]*"[^"]*"' "$m" | head -n 1);
  if [ -n "$v" ]; then echo "$v"; exit 0; fi;
fi;
opencode --version 2>/dev/null
)";

}  // namespace

OpencodeGen RemoteGenCache::detect(sftp::SftpState& state, const RemoteTarget& t, const Clock& now) {
  const std::string key = fmt::format("{}@{}:{}", t.username, t.host, t.port);
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (std::chrono::duration_cast<std::chrono::seconds>(now() - it->second.first).count() < 60) {
        return it->second.second;
      }
    }
  }
  // No lock while the host answers: a slow host holds up no other host's turn.
  auto out = ssh_exec(state, t, std::string(kProbePrefix) + std::string(kGenerationScript));
  OpencodeGen gen = OpencodeGen::First;
  if (out) {
    if (auto major = leading_number(text::trim(*out)); major && *major >= 2) gen = OpencodeGen::Second;
  }
  std::lock_guard lock(mu_);
  entries_[key] = {now(), gen};
  return gen;
}

RemoteGenCache& remote_gen_cache() {
  static RemoteGenCache cache;
  return cache;
}

OpencodeGen detect_remote_opencode_gen(sftp::SftpState& state, const RemoteTarget& target,
                                       const RemoteGenCache::Clock& now) {
  return remote_gen_cache().detect(state, target, now);
}

// ---- The turn --------------------------------------------------------------------------------

Steps steps_of_output(std::string_view agent, std::string_view output, const LiveStepStream::Clock& clock) {
  Steps steps;
  if (is_json_agent(agent)) {
    // The same folding as a turn here: deltas joined into their parts, results into their calls.
    LiveStepStream stream(nullptr, std::string(), nullptr, clock);
    LineParseState state;
    bool json_line = false;
    std::size_t pos = 0;
    while (pos < output.size()) {
      const auto nl = output.find('\n', pos);
      auto line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? output.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      json_line = json_line || is_json_object_line(line);
      auto parsed = parse_cli_line(agent, line, &state);
      if (parsed.empty()) continue;
      for (auto& s : parsed) stream.push(std::move(s));
      stream.end_of_line();
    }
    stream.finish();
    steps = stream.take_steps();
    if (!steps.empty() || json_line) return steps;
  }
  const auto whole = text::trim(output);
  if (!whole.empty()) steps.push_back(CliContinueStep{.kind = "assistant", .content = std::string(whole)});
  return steps;
}

Result<Steps> run_remote_turn(sftp::SftpState& state, const RemoteTurnRequest& req, const RemoteTurnServices& sv,
                              const AppHandle* app) {
  const auto session = unless_blank(req.session_id);
  // The page learns which session the turn continued or made, so that its next prompt goes on
  // in it: the id a JSON agent's output names, Codex's banner, Gemini CLI's chat on the host that
  // holds the prompt, else (for an agent that names none) the session that appeared in the
  // folder's list meanwhile.
  const bool announce = app != nullptr && req.request_id && !req.request_id->empty();
  const auto model = unless_blank(req.model_id);
  if (auto ids = check_headless_ids(session, model); !ids) return fail(std::move(ids.error()));
  const bool auto_approve = req.auto_approve.value_or(false);
  const auto policy = sv.policy ? sv.policy() : load_tool_policy();
  const auto generation = agent_of(req.agent).is(AgentKind::OpenCode)
                              ? detect_remote_opencode_gen(state, req.target, sv.now)
                              : OpencodeGen::First;
  auto args = build_headless_args(req.agent, req.message, session, model, req.variant, req.path, policy, generation,
                                  auto_approve, std::nullopt);
  if (!args) return fail(fmt::format("Headless continue not supported for {}", req.agent));
  const std::string line =
      remote_turn_line(req.agent, *args, req.path, req.request_id, headless_input(req.agent, req.message));
  std::optional<std::set<std::string>> before;
  if (announce && !session && !is_json_agent(req.agent)) before = listed_ids(state, req);

  // A session of the turn's own: the cached one stays free for git, SFTP and the history while
  // the agent works, and a turn that may be silent for minutes is not read under the cached
  // session's bound on silence.
  const sftp::Target target{req.target.host, req.target.port, req.target.username, req.target.password,
                            req.target.key_path};
  const auto began = std::chrono::steady_clock::now();
  auto opened = sftp::open_session(target, state.timeouts());
  if (!opened) return fail(std::move(opened.error()));
  (*opened)->set_keepalive(sv.keepalive_interval, sv.keepalive_count);
  sftp::ExecOptions options;
  options.max_output = sv.max_output;
  options.silence_unbounded = true;
  options.keep_input_open = true;
  auto run = sftp::exec_staged(**opened, line, options);
  if (!run) {
    auto& e = run.error();
    if (e.stage == sftp::ExecStage::Output) return fail(fmt::format("Read stdout failed: {}", e.reason));
    return fail(std::move(e.text));
  }
  // An agent's byte that is not UTF-8 costs one character, not the answer.
  const std::string out = platform::utf8_lossy(run->out);
  const std::string err = platform::utf8_lossy(run->err);
  // A turn the user stopped ends with what it printed before the stop, whatever its end wrote.
  const bool stopped = req.stopped && req.stopped->load();
  if (const auto e = agent_failure_text(req.agent, err); !stopped && !e.empty() && text::trim(out).empty())
    return fail(e);
  Steps steps = steps_of_output(req.agent, out, sv.clock);
  if (!stopped && !visible(steps)) return fail(std::string("(no output)"));
  if (announce) {
    // A text agent's output is its answer, never read for ids: Codex names its session in its
    // banner on standard error, Gemini CLI in its store.
    std::optional<std::string> id = session;
    if (!id && is_json_agent(req.agent)) id = session_in_output(out);
    if (!id && agent_of(req.agent).is(AgentKind::Codex)) id = codex_banner_session(err);
    if (!id && agent_of(req.agent).is(AgentKind::Gemini)) {
      // Gemini CLI names its session only in its store: the folder's chat on the host that holds
      // the prompt, written since the turn began (a second more than it took here, on the host's
      // clock).
      const auto took = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
      id = find_gemini_session_ssh(state, req.target, req.path, req.message, took.count() + 1);
    }
    if (!id && before) id = new_listed_session(state, req, *before);
    if (id)
      stream_event(*app, *req.request_id, "", "session", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, id);
    if (stopped)
      stream_event(*app, *req.request_id, "", "done", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                   id);
  }
  return steps;
}

}  // namespace velkor::cli_sessions
