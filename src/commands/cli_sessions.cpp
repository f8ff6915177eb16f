#include "commands/cli_sessions_cmd.h"

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agents/agy_projects.h"
#include "agents/executables.h"
#include "bin_resolver/bin_resolver.h"
#include "bridge/command_table.h"
#include "sftp/sftp.h"
#include "text/text.h"

namespace velkor::commands::cli_sessions {

namespace engine = velkor::cli_sessions;
using engine::CliChatMessage;
using engine::CliHistoryResult;
using engine::CliSession;

namespace {

// A reader that throws (a library's exception, memory) fails its call with the history
// commands' own words rather than the dispatcher's.
template <class F>
auto guarded(std::string_view prefix, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("{}{}", prefix, e.what()));
  }
}
constexpr std::string_view SESSION_TASK_FAILED = "Session task failed: ";

// A NUL ends every text a program is handed: an agent's argument holding one reaches it cut at
// the NUL, and an SSH server refuses the command line. Refused before any agent is started.
Result<void> checked_prompt(std::string_view message) {
  if (message.find('\0') != std::string_view::npos)
    return fail("The prompt holds a NUL character, which no agent can be given");
  return {};
}

// Every leading "cli:" goes, however many times the interface prefixed the id.
std::string strip_cli_prefix(std::string id) {
  std::string_view v(id);
  while (v.starts_with("cli:")) v.remove_prefix(4);
  return std::string(v);
}

// ---- Listing ---------------------------------------------------------------------------------

using Lister = std::vector<CliSession> (*)(std::string_view folder);

// The Antigravity project a folder belongs to, for telling two folders of one project; the
// default project holds every folder of no other project, so it joins nothing. Each folder is
// looked up once a listing: every lookup reads the project files.
engine::ProjectLookup shared_project_lookup() {
  auto known = std::make_shared<std::map<std::string, std::optional<std::string>, std::less<>>>();
  return [known](std::string_view dir) -> std::optional<std::string> {
    if (const auto it = known->find(dir); it != known->end()) return it->second;
    std::optional<std::string> id;
    if (auto project = agents::resolve_antigravity_project_for_path(dir); project && !project->is_default)
      id = project->id;
    known->emplace(std::string(dir), id);
    return id;
  };
}

std::vector<CliSession> list_opencode(std::string_view folder) {
  engine::OpencodeListOptions options;
  options.lsof_timeout = limits().lsof;
  return engine::list_opencode_sessions(folder, options);
}

std::vector<CliSession> list_antigravity(std::string_view folder) {
  return engine::list_agy_sessions_at(engine::agy_index_path(), engine::agy_conversations_dir(), folder,
                                      shared_project_lookup());
}

std::vector<CliSession> list_sessions_body(std::string_view agent, std::string_view folder) {
  static constexpr std::pair<std::string_view, Lister> LISTERS[] = {
      {"claude", &engine::list_claude_sessions},
      {"codex", &engine::list_codex_sessions},
      {"cline", &engine::list_cline_sessions},
      {"copilot", &engine::list_copilot_sessions},
      {"opencode", &list_opencode},
      {"build", &list_opencode},
      {"plan", &list_opencode},
      {"general", &list_opencode},
      {"explore", &list_opencode},
      {"antigravity", &list_antigravity},
  };
  for (const auto& [key, lister] : LISTERS)
    if (key == agent) return lister(folder);
  return {};
}

// ---- Reading ---------------------------------------------------------------------------------

struct ReadArgs {
  std::string_view folder;
  std::string_view id;
  std::uint64_t skip;
};
using Reader = Result<CliHistoryResult> (*)(const ReadArgs& a);

Result<CliHistoryResult> read_claude(const ReadArgs& a) {
  std::optional<std::filesystem::path> file;
  if (auto dir = engine::claude_project_dir_name(a.folder)) {
    auto candidate = bin_resolver::home_dir() / ".claude" / "projects" / *dir / (std::string(a.id) + ".jsonl");
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) file = std::move(candidate);
  }
  if (!file) file = engine::find_claude_file(a.id);
  if (!file) return fail("Claude session file not found");
  auto text = engine::read_transcript_tail(*file);
  if (!text) return fail(std::move(text.error()));
  // One message past the page tells finalize_history that older ones exist; the rest of the
  // transcript is never parsed.
  const std::size_t wanted = a.skip + engine::PAGE_SIZE + 1;
  return engine::finalize_history(engine::parse_claude_jsonl_newest(*text, wanted), a.skip);
}

Result<CliHistoryResult> read_codex(const ReadArgs& a) {
  auto file = engine::find_codex_file(a.id);
  if (!file) return fail("Codex session file not found");
  auto text = engine::read_transcript_tail(*file);
  if (!text) return fail(std::move(text.error()));
  return engine::finalize_history(engine::parse_codex_jsonl(*text), a.skip);
}

Result<CliHistoryResult> read_cline(const ReadArgs& a) {
  return engine::finalize_history(engine::read_cline_transcript(a.id), a.skip);
}

Result<CliHistoryResult> read_antigravity(const ReadArgs& a) {
  // The conversation's own transcript file comes first; then the steps this application
  // recorded, then the recorded title alone.
  if (auto native = engine::agy_read_native_transcript(a.id))
    return engine::finalize_history(std::move(*native), a.skip);
  const auto index_path = engine::agy_index_path();
  if (auto recorded = engine::agy_transcript_at(index_path, a.id); recorded && !recorded->empty())
    return engine::finalize_history(std::move(*recorded), a.skip);
  const auto index = engine::agy_index_read_at(index_path);
  const auto entry = index.find(std::string(a.id));
  if (entry == index.end() || text::trim(entry->second.title).empty())
    return fail("No transcript recorded for this session yet");
  CliChatMessage m;
  m.role = "user";
  m.content = entry->second.title;
  m.timestamp = entry->second.updated_at;
  m.model = entry->second.model;
  m.session_id = std::string(a.id);
  return engine::finalize_history({std::move(m)}, a.skip);
}

Result<CliHistoryResult> read_opencode(const ReadArgs& a) {
  auto page = engine::read_opencode_transcript(a.id, a.skip);
  std::optional<engine::MessageStats> usage;
  for (auto m = page.messages.rbegin(); m != page.messages.rend() && !usage; ++m) usage = m->stats;
  return engine::history_from_paged(std::move(page.messages), a.skip, page.has_more, std::move(usage));
}

Result<CliHistoryResult> read_copilot(const ReadArgs& a) {
  return engine::finalize_history(engine::read_copilot_transcript(a.id), a.skip);
}

Result<CliHistoryResult> read_nothing(const ReadArgs& a) { return engine::finalize_history({}, a.skip); }

Result<CliHistoryResult> read_session_body(std::string_view agent, const ReadArgs& a) {
  static constexpr std::pair<std::string_view, Reader> READERS[] = {
      {"claude", &read_claude},
      {"codex", &read_codex},
      {"cline", &read_cline},
      {"copilot", &read_copilot},
      {"antigravity", &read_antigravity},
      {"opencode", &read_opencode},
      {"subagent", &read_opencode},
      {"build", &read_opencode},
      {"plan", &read_opencode},
      {"chat", &read_opencode},
      {"general", &read_opencode},
      {"explore", &read_opencode},
  };
  for (const auto& [key, reader] : READERS)
    if (key == agent) return reader(a);
  if (engine::is_opencode_agent(agent, a.id)) return read_opencode(a);
  return read_nothing(a);
}

// ---- Models ----------------------------------------------------------------------------------

Result<std::vector<LocalCliModel>> local_models_body(std::string_view agent) {
  using engine::AgentKind;
  const engine::Agent who = engine::agent_of(agent);
  if (who.is(AgentKind::Antigravity)) return agy_local_models();
  if (who.is(AgentKind::Gemini)) return gemini_local_models();
  if (who.is(AgentKind::Claude)) return engine::claude_local_models();
  if (who.is(AgentKind::Copilot)) return engine::copilot_local_models();
  if (who.is(AgentKind::OpenCode)) {
    engine::OpencodeModelSource source;
    source.resolve = [](std::string_view name) { return agents::resolve(name); };
    source.timeout = limits().opencode_models;
    return engine::opencode_local_models(source);
  }
  return std::vector<LocalCliModel>();
}

Json models_json(const std::vector<LocalCliModel>& models) { return engine::to_json(models); }

}  // namespace

Result<Json> cli_list_sessions(std::string agent, std::string path) {
  const std::string key = text::lower(agent);
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> { return engine::to_json(list_sessions_body(key, path)); });
}

Result<Json> cli_list_child_sessions(std::string parent_id) {
  if (!engine::is_safe_session_id(parent_id)) return fail("Invalid session id");
  return guarded("", [&]() -> Result<Json> {
    return engine::to_json(engine::list_opencode_children_in(engine::opencode_db_path(), parent_id));
  });
}

Result<bridge::JsonText> cli_read_session(std::string agent, std::string path, std::string session_id,
                                          std::optional<std::uint32_t> skip_newest) {
  const std::string key = text::lower(agent);
  const std::string id = strip_cli_prefix(std::move(session_id));
  if (!engine::is_safe_session_id(id)) return fail("Invalid session id");
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<bridge::JsonText> {
    auto page = read_session_body(key, ReadArgs{path, id, skip_newest.value_or(0)});
    if (!page) return fail(std::move(page.error()));
    return engine::history_json_text(*page);
  });
}

bridge::Later<Json> cli_list_local_models(std::string agent) {
  return bridge::Later<Json>([key = text::lower(agent)](bridge::Later<Json>::Answer answer) {
    if (engine::agent_of(key).is(engine::AgentKind::Cline)) {
      // Network I/O only: the HTTP client's own thread waits, no worker does.
      cline_local_models([answer](Result<std::vector<LocalCliModel>> r) {
        if (!r) return answer(fail(std::move(r.error())));
        answer(models_json(*r));
      });
      return;
    }
    answer(guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> {
      auto models = local_models_body(key);
      if (!models) return fail(std::move(models.error()));
      return models_json(*models);
    }));
  });
}

Result<Json> cli_engine_quota(std::string agent) {
  if (text::lower(agent) != "antigravity") return Json(nullptr);
  if (auto cached = cached_quota()) return engine::to_json(*cached);
  auto quota = engine_quota_body();
  if (!quota) return fail(std::move(quota.error()));
  return *quota ? engine::to_json(**quota) : Json(nullptr);
}

Result<Json> agy_set_session_auto_approve(std::string session_id, bool auto_approve) {
  auto written = engine::agy_set_session_auto_approve_at(engine::agy_index_path(), session_id, auto_approve);
  if (!written) return fail(std::move(written.error()));
  return Json(nullptr);
}

Result<std::vector<ToolPolicyCapability>> cli_tool_policy_support() { return engine::tool_policy_support(); }

// ---- Turns -----------------------------------------------------------------------------------

namespace {

std::mutex rotation_mu;
std::function<void(const AppHandle&)>& rotation() {
  static std::function<void(const AppHandle&)> rotate;
  return rotate;
}

engine::TurnServices turn_services(const AppHandle& app) {
  engine::TurnServices sv;
  sv.resolve_program = [](std::string_view agent) -> Result<std::filesystem::path> {
    if (engine::agent_of(agent).is(engine::AgentKind::Antigravity)) return resolve_agy_bin();
    return agents::resolve(engine::cli_binary_name(agent));
  };
  sv.project_lookup = [](std::string_view dir) -> std::optional<std::string> {
    auto project = agents::resolve_antigravity_project_for_path(dir);
    if (!project) return std::nullopt;
    return project->id;
  };
  sv.opencode_probe.resolve = [](std::string_view name) { return agents::resolve(name); };
  const auto bounds = run_limits();
  sv.poll_limits = bounds.poll;
  sv.max_step_bytes = bounds.turn_step_bytes;
  std::function<void(const AppHandle&)> rotate;
  {
    std::lock_guard lock(rotation_mu);
    rotate = rotation();
  }
  if (rotate) sv.rotate_accounts = [rotate, app] { rotate(app); };
  return sv;
}

}  // namespace

void set_account_rotation(std::function<void(const AppHandle&)> rotate) {
  std::lock_guard lock(rotation_mu);
  rotation() = std::move(rotate);
}

Result<Json> cli_continue_session(AppHandle app, std::optional<std::string> request_id, std::string agent,
                                  std::string path, std::string message, std::optional<std::string> session_id,
                                  std::optional<std::string> model_id, std::optional<std::string> variant,
                                  std::optional<bool> auto_approve, std::optional<std::string> project) {
  if (auto prompt = checked_prompt(message); !prompt) return fail(std::move(prompt.error()));
  engine::TurnRequest request{request_id.value_or(""), text::lower(agent),    std::move(path),
                              std::move(message),      std::move(session_id), std::move(model_id),
                              std::move(variant),      auto_approve,          std::move(project)};
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> {
    auto steps = engine::run_local_turn(&app, request, turn_services(app));
    if (!steps) return fail(std::move(steps.error()));
    return engine::to_json(*steps);
  });
}

Result<bool> cli_stop_session(std::string request_id) {
  auto run = engine::CliRuns::instance().find(request_id);
  if (!run) return false;
  try {
    engine::stop_run(*run, limits().stop_pause);
  } catch (const std::exception& e) {
    return fail(fmt::format("Task failed: {}", e.what()));
  }
  return true;
}

// ---- Turns on SSH hosts ----------------------------------------------------------------------

namespace {

std::mutex remote_services_mu;
engine::RemoteTurnServices& remote_services() {
  static engine::RemoteTurnServices services;
  return services;
}

constexpr std::string_view TASK_FAILED = "Task failed: ";

}  // namespace

void set_remote_turn_services(engine::RemoteTurnServices services) {
  std::lock_guard lock(remote_services_mu);
  remote_services() = std::move(services);
}

namespace {

// The turns running on SSH hosts that a stop can reach (those with a request id): their run
// marker and host, each under a number of its own while its command runs, and the mark a stop
// sets, by which the turn learns that it ended stopped.
struct RemoteTurn {
  std::string marker;
  engine::RemoteTarget target;
  std::shared_ptr<std::atomic<bool>> stopped;
};
struct RemoteTurns {
  std::mutex mu;
  std::uint64_t next = 0;
  std::map<std::uint64_t, RemoteTurn> running;
};
RemoteTurns& remote_turns() {
  static auto* turns = new RemoteTurns;
  return *turns;
}

class RemoteTurnEntry {
 public:
  RemoteTurnEntry(std::string marker, engine::RemoteTarget target, std::shared_ptr<std::atomic<bool>> stopped) {
    auto& t = remote_turns();
    std::lock_guard lock(t.mu);
    key_ = t.next++;
    t.running.emplace(key_, RemoteTurn{std::move(marker), std::move(target), std::move(stopped)});
  }
  ~RemoteTurnEntry() {
    auto& t = remote_turns();
    std::lock_guard lock(t.mu);
    t.running.erase(key_);
  }
  RemoteTurnEntry(const RemoteTurnEntry&) = delete;
  RemoteTurnEntry& operator=(const RemoteTurnEntry&) = delete;

 private:
  std::uint64_t key_ = 0;
};

// Marks the running turns of a marker on an account's host as stopped (or, `on` false, takes
// the mark back after a stop that failed).
void mark_remote_stopped(std::string_view marker, const engine::RemoteTarget& target, bool on) {
  auto& t = remote_turns();
  std::lock_guard lock(t.mu);
  for (auto& [key, turn] : t.running) {
    if (turn.marker == marker && turn.target.host == target.host && turn.target.port == target.port &&
        turn.target.username == target.username)
      turn.stopped->store(on);
  }
}

}  // namespace

std::size_t stop_remote_turns(std::chrono::milliseconds bound) {
  std::vector<std::pair<std::string, engine::RemoteTarget>> turns;
  {
    auto& t = remote_turns();
    std::lock_guard lock(t.mu);
    for (const auto& [key, turn] : t.running) turns.emplace_back(turn.marker, turn.target);
  }
  engine::FreshExecLimits bounds;
  bounds.login = bound;
  bounds.call = bound;
  std::vector<std::thread> stops;
  stops.reserve(turns.size());
  for (const auto& [marker, target] : turns) {
    stops.emplace_back([&marker, &target, &bounds] {
      try {
        (void)engine::stop_remote_turn(marker, target, bounds);
      } catch (const std::exception&) {
        // A stop that failed leaves the turn to the host; the exit goes on.
      }
    });
  }
  for (auto& s : stops) s.join();
  return turns.size();
}

Result<Json> cli_continue_session_ssh(AppHandle app, bridge::State<sftp::SftpState> sftp_state,
                                      std::optional<std::string> request_id, std::string agent, std::string path,
                                      std::string message, std::optional<std::string> session_id,
                                      std::optional<std::string> model_id, std::optional<std::string> variant,
                                      velkor::sftp::Target login, std::optional<bool> auto_approve) {
  if (auto prompt = checked_prompt(message); !prompt) return fail(std::move(prompt.error()));
  engine::RemoteTurnRequest request{std::move(request_id), text::lower(agent),    std::move(path),
                                    std::move(message),    std::move(session_id), std::move(model_id),
                                    std::move(variant),    auto_approve,          std::move(login)};
  engine::RemoteTurnServices services;
  {
    std::lock_guard lock(remote_services_mu);
    services = remote_services();
  }
  std::optional<RemoteTurnEntry> entry;
  if (request.request_id) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    request.stopped = stopped;
    entry.emplace(engine::run_marker(*request.request_id), request.target, std::move(stopped));
  }
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> {
    auto steps = engine::run_remote_turn(*sftp_state, request, services, &app);
    if (!steps) return fail(std::move(steps.error()));
    return engine::to_json(*steps);
  });
}

Result<bool> cli_stop_session_ssh(std::string request_id, velkor::sftp::Target login) {
  // Only the marker goes on: the request id itself never reaches the host.
  const std::string marker = engine::run_marker(request_id);
  engine::FreshExecLimits bounds;
  bounds.login = std::chrono::milliseconds(8'000);
  bounds.call = std::chrono::milliseconds(8'000);
  // The mark is set before the host ends the agent, so the turn, once its command has ended, knows.
  const engine::RemoteTarget target = std::move(login);
  mark_remote_stopped(marker, target, true);
  auto stopped =
      guarded(TASK_FAILED, [&]() -> Result<bool> { return engine::stop_remote_turn(marker, target, bounds); });
  if (!stopped || !*stopped) mark_remote_stopped(marker, target, false);
  return stopped;
}

// ---- Session lists on SSH hosts --------------------------------------------------------------

Result<Json> cli_list_sessions_ssh(bridge::State<sftp::SftpState> sftp_state, std::string agent, std::string path,
                                   velkor::sftp::Target login) {
  const std::string key = text::lower(agent);
  const engine::RemoteTarget target = std::move(login);
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> {
    auto sessions = engine::list_sessions_ssh(*sftp_state, target, key, path);
    if (!sessions) return fail(std::move(sessions.error()));
    return engine::to_json(*sessions);
  });
}

Result<bridge::JsonText> cli_read_session_ssh(bridge::State<sftp::SftpState> sftp_state, std::string agent,
                                              std::string path, std::string session_id,
                                              std::optional<std::uint32_t> skip_newest, velkor::sftp::Target login) {
  const std::string key = text::lower(agent);
  const std::string id = strip_cli_prefix(std::move(session_id));
  // The id goes into paths, SQL and shell words on the host: nothing is sent for one refused.
  if (!engine::is_safe_session_id(id)) return fail("Invalid session id");
  const engine::RemoteTarget target = std::move(login);
  return guarded(SESSION_TASK_FAILED, [&]() -> Result<bridge::JsonText> {
    auto page = engine::read_session_ssh(*sftp_state, target, key, path, id, skip_newest.value_or(0));
    if (!page) return fail(std::move(page.error()));
    return engine::history_json_text(*page);
  });
}

bridge::Later<Json> cli_list_local_models_ssh(bridge::State<sftp::SftpState> sftp_state, std::string agent,
                                              velkor::sftp::Target login) {
  engine::RemoteTarget target = std::move(login);
  return bridge::Later<Json>(
      [key = text::lower(agent), target = std::move(target), sftp_state](bridge::Later<Json>::Answer answer) {
        // Some agents' lists need nothing of the host, and others read as empty when a read
        // fails: a host that cannot be reached would answer like one without models. The
        // session is taken first (the cached one when it is there), and its failure answered.
        if (auto session = guarded(SESSION_TASK_FAILED,
                                   [&]() -> Result<void> {
                                     auto s = sftp_state->get_ssh_session(target);
                                     if (!s) return fail(std::move(s.error()));
                                     return {};
                                   });
            !session)
          return answer(fail(std::move(session.error())));
        if (engine::agent_of(key).is(engine::AgentKind::Cline)) {
          // Cline's list comes from its service, asked from this machine; no worker waits.
          cline_local_models([answer](Result<std::vector<LocalCliModel>> r) {
            if (!r) return answer(fail(std::move(r.error())));
            answer(models_json(*r));
          });
          return;
        }
        answer(guarded(SESSION_TASK_FAILED, [&]() -> Result<Json> {
          auto models = engine::list_models_ssh(*sftp_state, target, key);
          if (!models) return fail(std::move(models.error()));
          return models_json(*models);
        }));
      });
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Every one reads files, a store, a CLI or a service: the blocking pool takes them.
  table.add<&cli_list_sessions>("cli_list_sessions", Lane::Async, keys("agent", "path"));
  table.add<&cli_list_child_sessions>("cli_list_child_sessions", Lane::Async, keys("parentId"));
  table.add<&cli_read_session>("cli_read_session", Lane::Async, keys("agent", "path", "sessionId", "skipNewest"));
  table.add<&cli_list_local_models>("cli_list_local_models", Lane::Async, keys("agent"));
  table.add<&cli_engine_quota>("cli_engine_quota", Lane::Async, keys("agent"));
  table.add<&cli_tool_policy_support>("cli_tool_policy_support", Lane::Async, keys());
  // A turn takes a worker for as long as the agent runs; a stop waits a third of a second.
  table.add<&cli_continue_session>("cli_continue_session", Lane::Async,
                                   keys("app", "requestId", "agent", "path", "message", "sessionId", "modelId",
                                        "variant", "autoApprove", "project"));
  table.add<&cli_stop_session>("cli_stop_session", Lane::Async, keys("requestId"));
  register_run_commands(table);
  // sftp::Target from "host", "port", "username", "password", "keyPath".
  constexpr auto login = bridge::Key::flat_record("login");
  // A turn on a host holds a worker and a connection of its own while the agent runs; its stop
  // logs in anew, so that it never waits behind the turn.
  table.add<&cli_continue_session_ssh>("cli_continue_session_ssh", Lane::Async,
                                       keys("app", "sftpState", "requestId", "agent", "path", "message", "sessionId",
                                            "modelId", "variant", login, "autoApprove"));
  table.add<&cli_stop_session_ssh>("cli_stop_session_ssh", Lane::Async, keys("requestId", login));
  // It rewrites the index file: one session's switches are applied in the order they came.
  table.add<&agy_set_session_auto_approve>("agy_set_session_auto_approve", Lane::Sync, keys("sessionId", "autoApprove"),
                                           bridge::on_slow("sessionId"));
  // A host's listing waits on the network and behind other work on the same account.
  table.add<&cli_list_sessions_ssh>("cli_list_sessions_ssh", Lane::Async, keys("sftpState", "agent", "path", login));
  table.add<&cli_read_session_ssh>("cli_read_session_ssh", Lane::Async,
                                   keys("sftpState", "agent", "path", "sessionId", "skipNewest", login));
  table.add<&cli_list_local_models_ssh>("cli_list_local_models_ssh", Lane::Async, keys("sftpState", "agent", login));
}

}  // namespace velkor::commands::cli_sessions
