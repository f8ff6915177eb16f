// The chat view's commands around a turn: OpenCode's compaction, whether a turn has finished, the
// pasted pictures kept for the agents, and the plain launcher of agent CLIs.
#include <signal.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agents/agy_projects.h"
#include "agents/catalog.h"
#include "agents/executables.h"
#include "bridge/command_table.h"
#include "bridge/shared_value.h"
#include "commands/cli_sessions_cmd.h"
#include "http/requests.h"
#include "platform/clipboard/clipboard.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/png/png.h"
#include "platform/process/process.h"
#include "platform/single_instance/single_instance.h"

namespace velkor::commands::cli_sessions {

namespace engine = velkor::cli_sessions;
namespace process = platform::process;

namespace {
// Kept for the whole process. Readers get a copy, so a compaction already under way keeps the
// bounds it began with when new ones are set.
bridge::SharedValue<RunLimits> current_run_limits;

// Runs `work` and turns a std::exception into an error made of the prefix and the exception's
// text; an error that `work` returns passes through without the prefix. The return type is the one
// `work` has, so a lambda that returns both `fail(...)` and a plain value must spell its Result
// type out.
template <class F>
auto guarded(std::string_view prefix, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("{}{}", prefix, e.what()));
  }
}

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 counts below zero; it becomes 0, so write_paste_file never
  // receives a negative time.
  return ms < 0 ? 0 : ms;
}

// Gathers what the engine's compaction needs from outside: finding a program, one HTTP call, and
// the waits. With the default limits, 60 tries at 500 ms make the ready wait about 30 s, and 360
// tries at 500 ms make the checkpoint wait about 180 s.
engine::CompactServices compact_services() {
  const RunLimits l = run_limits();
  engine::CompactServices sv;
  sv.resolve = [](std::string_view name) { return agents::resolve(name); };
  sv.http = [](std::string_view method, const std::string& url, const std::string& body,
               std::chrono::milliseconds timeout) -> Result<engine::CompactServices::Response> {
    http::HttpRequest request;
    request.url = url;
    request.method = std::string(method);
    // An empty body means a request without one, so no content type is announced either; any other
    // body goes out as JSON.
    if (!body.empty()) {
      request.body = body;
      request.headers = std::map<std::string, std::string>{{"Content-Type", "application/json"}};
    }
    http::ClientSettings settings;
    // Both bounds take the caller's timeout: connecting may use all of it, but the call as a whole
    // gets no more.
    settings.connect_timeout = timeout;
    settings.total_timeout = timeout;
    // 1 << 20 bytes is 1 MiB, the bound on the body of one answer.
    settings.max_body = std::size_t{1} << 20;
    auto r = http::execute(request, settings);
    if (!r) return fail(std::move(r.error()));
    return engine::CompactServices::Response{r->status, std::string(http::status_text(r->status)), std::move(r->body)};
  };
  sv.ready_tries = l.compact_ready_tries;
  sv.ready_pause = l.compact_ready_pause;
  sv.request_timeout = l.compact_request;
  sv.checkpoint_tries = l.compact_checkpoint_tries;
  sv.checkpoint_pause = l.compact_checkpoint_pause;
  return sv;
}
}  // namespace

RunLimits run_limits() { return current_run_limits.get(); }

void set_run_limits(const RunLimits& limits) { current_run_limits.set(limits); }

Result<bool> cli_compact_session(std::string agent, std::string path, std::string session_id) {
  return guarded("Compact task failed: ", [&]() -> Result<bool> {
    // The name is lowered first, so "OpenCode" reaches the engine as "opencode". An error the
    // engine returns is passed on as it is; the prefix is for exceptions.
    auto done = engine::compact_session(text::lower(agent), path, session_id, compact_services());
    if (!done) return fail(std::move(done.error()));
    return true;
  });
}

Result<bool> cli_finished_turn(std::string session_id, std::int64_t since_ms) {
  return guarded("", [&]() -> Result<bool> { return engine::finished_turn(session_id, since_ms); });
}

// ---- Pasted pictures -------------------------------------------------------------------------

Result<std::filesystem::path> paste_folder() { return single_instance::private_dir(); }

Result<std::string> save_clipboard_image_local(AppHandle app) {
  // Three layers keep the outcomes apart: an empty outer optional means the callback never ran, an
  // error means the read failed, and an empty inner optional means there was no picture. The
  // callback fills this local by reference, so it has to run before with_clipboard returns.
  std::optional<Result<std::optional<platform::clipboard::Pixels>>> read;
  platform::clipboard::with_clipboard(app.states(), [&](const platform::clipboard::ClipboardAccess& clip) {
    if (clip.pixels) read.emplace(clip.pixels());
    else read.emplace(std::optional<platform::clipboard::Pixels>{});
  });
  if (!read) return fail(std::string("No image on clipboard"));
  if (!*read) return fail(fmt::format("Failed to read clipboard image: {}", read->error()));
  const auto& pixels = **read;
  if (!pixels || pixels->rgba.empty() || pixels->width == 0 || pixels->height == 0) {
    return fail(std::string("No image on clipboard"));
  }
  // RGBA takes four bytes a pixel, so a 2 by 3 picture must bring exactly 24. Widening the first
  // factor to size_t keeps the product from wrapping at 32 bits, as 70000 * 70000 * 4 would.
  if (pixels->rgba.size() != std::size_t{pixels->width} * pixels->height * 4) {
    return fail(std::string("Failed to create image from clipboard data"));
  }
  auto png = platform::png::encode_rgba(pixels->rgba, pixels->width, pixels->height);
  if (!png) return fail(fmt::format("PNG encode failed: {}", png.error()));
  auto folder = paste_folder();
  if (!folder) return fail(fmt::format("Failed to write temp image: {}", folder.error()));
  // The view borrows the encoder's bytes without a copy, so `png` has to outlive this call.
  auto file = engine::write_paste_file(*folder, now_ms(),
                                       std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!file) return fail(std::move(file.error()));
  return platform::utf8_lossy(file->string());
}

Result<Json> paste_tmp_stats() {
  return guarded("Task failed: ", [&]() -> Result<Json> {
    auto folder = paste_folder();
    // A folder that cannot be had holds no pictures of ours.
    if (!folder) return engine::to_json(engine::PasteTmpStats{});
    return engine::to_json(engine::paste_tmp_stats_at(*folder));
  });
}

Result<Json> paste_tmp_clear() {
  return guarded("Task failed: ", [&]() -> Result<Json> {
    auto folder = paste_folder();
    // Without a folder there is nothing to delete: the answer is a default result, not an error.
    if (!folder) return engine::to_json(engine::PasteTmpClearResult{});
    return engine::to_json(engine::clear_paste_tmp_at(*folder));
  });
}

// ---- The launcher ----------------------------------------------------------------------------

namespace {
bool names_project(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // Both spellings count, "--project x" and "--project=x", while a longer flag such as
    // "--projects" does not.
    if (a == "--project" || a.starts_with("--project=")) return true;
  }
  return false;
}
}  // namespace

std::string_view agent_program(agents::AgentKind agent) { return agents::row(agent).launches; }

Result<std::uint32_t> launch_agent(AppHandle app, bridge::State<AgentState> state, agents::AgentKind agent,
                                   std::string cwd, std::optional<std::vector<std::string>> args) {
  auto program = agents::resolve(agent_program(agent));
  if (!program) return fail(std::move(program.error()));
  std::vector<std::string> argv = args.value_or(std::vector<std::string>{});
  if (agent == agents::AgentKind::Antigravity && !names_project(argv)) {
    // A project the caller named wins. When none is found for the folder, the agent starts without
    // the flag.
    if (auto project = agents::resolve_antigravity_project_for_path(cwd)) {
      argv.push_back("--project");
      argv.push_back(project->id);
    }
  }
  process::Options options;
  options.cwd = cwd;
  int start_error = 0;
  options.start_error = &start_error;
  // Standard input is closed from the start (/dev/null): the launcher sends no input.
  auto child = process::start_child(program->string(), argv, options);
  // The system's error number, when the start left one, gives the text; otherwise the child's own
  // error does.
  if (!child) return fail(start_error != 0 ? platform::os_error(start_error) : child.error());
  const auto pid = static_cast<std::uint32_t>(child->pid);
  // The threads below can outlive this command. The deleter frees nothing; it holds a copy of
  // `state`, so what that handle keeps alive lasts as long as this pointer.
  std::shared_ptr<AgentState> agents(state.operator->(), [keep = state](AgentState*) {});
  {
    // The pid is entered before the reading thread starts. The other way round, an agent that ends
    // at once could be erased first and entered afterwards, leaving a dead pid that agent_kill
    // would signal.
    std::lock_guard lock(agents->mu);
    agents->agents[pid] = pid;
  }
  std::thread([app, pid, agents, fd = std::move(child->out)]() {
    engine::pump_output(fd.get(), [&](std::string chunk) {
      app.emit("agent-output", Json{{"pid", pid}, {"data", chunk}});
    });
    app.emit("agent-exited", Json{{"pid", pid}});
    // The pid leaves the map before the process is reaped, under the lock a kill signals under.
    (void)process::wait_exited(static_cast<int>(pid));
    // The wait above is done without the lock, so agent_kill can still get in while the agent
    // runs. From here the lock is held through the erase and the reaping, which must stay in this
    // order.
    std::lock_guard lock(agents->mu);
    // Does nothing when agent_kill has already taken the pid out.
    agents->agents.erase(pid);
    process::reap_child(static_cast<int>(pid));
  }).detach();
  // Standard error has a thread of its own, since an agent blocks once a pipe nobody reads is
  // full. The two threads are not ordered: text from this one may arrive after "agent-exited".
  std::thread([app, pid, fd = std::move(child->err)]() {
    engine::pump_output(fd.get(), [&](std::string chunk) {
      app.emit("agent-output", Json{{"pid", pid}, {"data", chunk}});
    });
  }).detach();
  return pid;
}

// Answers every call with the same error, whatever the pid, because launch_agent leaves no open
// input to write to.
Result<void> agent_send_input(bridge::State<AgentState>, std::uint32_t, std::string) {
  return fail(std::string("Input cannot be sent: a launched agent's input is closed"));
}

// A pid that is not in the map counts as success, so stopping an agent that has already ended, or
// stopping it twice, is no error.
Result<void> agent_kill(bridge::State<AgentState> state, std::uint32_t pid) {
  std::lock_guard lock(state->mu);
  auto it = state->agents.find(pid);
  if (it == state->agents.end()) return {};
  // Taking the entry out means a second call sends no second signal. Reaping is still left to the
  // thread that launch_agent started.
  state->agents.erase(it);
  // Still unreaped (the reaper needs this lock): the id is the agent's.
  if (pid >= 2) ::kill(static_cast<pid_t>(pid), SIGTERM);
  return {};
}

void register_run_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Each waits on a server, a store or the disk: the blocking pool.
  table.add<&cli_compact_session>("cli_compact_session", Lane::Async, keys("agent", "path", "sessionId"));
  table.add<&cli_finished_turn>("cli_finished_turn", Lane::Async, keys("sessionId", "sinceMs"));
  table.add<&save_clipboard_image_local>("save_clipboard_image_local", Lane::Async, keys("app"));
  table.add<&paste_tmp_stats>("paste_tmp_stats", Lane::Async, keys());
  table.add<&paste_tmp_clear>("paste_tmp_clear", Lane::Async, keys());
  // The keys follow the order of the function's parameters, so a change to one list needs the same
  // change in the other.
  table.add<&launch_agent>("launch_agent", Lane::Async, keys("app", "agentState", "agent", "cwd", "args"));
  table.add<&agent_send_input>("agent_send_input", Lane::Async, keys("agentState", "pid", "data"));
  table.add<&agent_kill>("agent_kill", Lane::Async, keys("agentState", "pid"));
}

}  // namespace velkor::commands::cli_sessions

namespace velkor::bridge {

Result<agents::AgentKind> Kind<agents::AgentKind>::from(const Json& v) {
  using agents::AgentKind;
  std::string s;
  // Takes {"name": null} as well as "name"; the size is checked before begin() is read. An object
  // with more members, or with a value that is not null, is a type error.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) s = v.begin().key();
  else if (v.is_string()) s = v.get<std::string>();
  // The interface's name of the type, which its texts have always given.
  else return fail(invalid_type(v, "enum AgentType"));
  std::string expected;
  // The kinds stand in the launcher's order.
  for (std::size_t i = 0; i < static_cast<std::size_t>(AgentKind::Other); ++i) {
    const auto& row = agents::row(static_cast<AgentKind>(i));
    if (row.launcher == s) return row.kind;
    // The list grows as rows fail to match, so it is complete just when the loop ends without a
    // match and the error needs it.
    expected += fmt::format("{}`{}`", i ? ", " : "", row.launcher);
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", s, expected));
}

}  // namespace velkor::bridge
