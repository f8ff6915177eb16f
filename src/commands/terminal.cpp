#include "commands/terminal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "agents/agy_projects.h"
#include "agents/catalog.h"
#include "agents/executables.h"
#include "commands/agy_accounts.h"
#include "bridge/command_table.h"
#include "pty/pty.h"

namespace velkor::commands::terminal {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(5);

pty::SpawnHooks core_hooks() {
  pty::SpawnHooks h;
  h.is_known_binary = [](std::string_view name) { return agents::is_known_binary(name); };
  h.resolve_agent = [](std::string_view name) -> Result<std::string> {
    auto p = agents::resolve(name);
    if (!p) return fail(p.error());
    return p->string();
  };
  h.antigravity_project = [](const std::string& cwd) -> std::optional<std::string> {
    if (auto p = agents::resolve_antigravity_project_for_path(cwd)) return std::move(p->name);
    return std::nullopt;
  };
  return h;
}

// Antigravity starts run one at a time from the rotation to the account stamp, so no rotation
// sees a terminal that is spawned but not yet stamped with its account.
std::mutex& agy_start_lock() {
  static std::mutex mu;
  return mu;
}

bool is_antigravity_shell(std::string_view shell) {
  return agents::is_known_binary(shell) &&
         agents::binary_name(shell) == agents::row(agents::AgentKind::Antigravity).binary;
}

bool valid_utf8(std::string_view s) { return pty::is_valid_utf8(s); }

std::optional<std::string> shell_env() {
  const char* v = std::getenv("SHELL");
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Locks the state and hands its manager to `f`.
template <class F>
Result<void> with_manager(PtyLocalState& st, F&& f) {
  std::lock_guard lock(st.mu);
  if (!st.manager) return fail("PTY manager not initialized");
  return f(*st.manager);
}

}  // namespace

PtyLocalState::PtyLocalState(pty::WallClock clock) { manager.emplace(core_hooks(), std::move(clock)); }

void to_json(Json& j, const ShellDetectionResult& r) {
  j = Json{{"path", r.path}, {"method", r.method}, {"exists", r.exists}, {"version", nullptr}};
  if (r.version) j["version"] = *r.version;
}

Result<void> pty_start(AppHandle app, Pty state, std::string id, bridge::PathArg shell,
                       std::optional<std::vector<std::string>> args, std::optional<bridge::PathArg> cwd,
                       std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                       std::optional<std::map<std::string, std::string>> env) {
  std::unique_lock<std::mutex> agy_lock;
  const bool agy = is_antigravity_shell(shell);
  if (agy) {
    agy_lock = std::unique_lock(agy_start_lock());
    // Before the terminals' lock: the boundary takes it itself.
    (void)agy_accounts::rotate_boundary(app);
  }
  return with_manager(*state, [&](pty::PtyManager& m) -> Result<void> {
    pty::Emitter emit = [app](std::string_view event, const Json& payload) { app.emit(event, payload); };
    // The output waits while a window that shows it has not taken what it was sent.
    // A lone echo passes a page backlogged by another terminal's flood.
    pty::OutputGate gate = [app](std::chrono::milliseconds limit, bool lone) {
      return lone || app.wait_for_room("pty-output", limit);
    };
    auto started = m.spawn(std::move(emit),
                           pty::SpawnRequest{id, std::move(shell), std::move(args), std::move(cwd), cols.value_or(120),
                                             rows.value_or(30), std::move(env)},
                           std::move(gate));
    if (started && agy) m.set_account(id, agy_accounts::current_account_signal());
    return started;
  });
}

Result<void> pty_input(Pty state, std::string id, std::string data) {
  return with_manager(*state, [&](pty::PtyManager& m) { return m.write(id, data); });
}

Result<void> pty_resize(Pty state, std::string id, std::uint16_t cols, std::uint16_t rows) {
  return with_manager(*state, [&](pty::PtyManager& m) { return m.resize(id, cols, rows); });
}

Result<void> pty_kill(Pty state, std::string id) {
  return with_manager(*state, [&](pty::PtyManager& m) { return m.kill(id); });
}

Result<std::vector<std::uint16_t>> pty_get_modes(std::string id) { return pty::ModeTracker::instance().modes(id); }

Result<std::string> get_default_shell() { return pty::default_shell(); }

Result<std::string> app_platform() { return std::string("linux"); }

Result<std::string> test_spawn() { return std::string("hello from Velkor (mobile=false)"); }

std::pair<std::string, std::string> detect_shell() {
  struct stat st {};
  if (auto s = shell_env(); s && !s->empty() && stat(s->c_str(), &st) == 0) return {*s, "env:SHELL"};
  for (const char* c : {"/bin/zsh", "/bin/bash", "/bin/sh"}) {
    if (stat(c, &st) == 0) return {c, "path"};
  }
  return {"zsh", "PATH"};
}

Result<ShellDetectionResult> detect_shell_detailed() {
  auto [path, method] = detect_shell();
  ShellDetectionResult r{path, method, false, std::nullopt};
  // One run answers both questions: whether the shell starts, and what it says its version is.
  auto run = pty::run_capture({path, "--version"}, kProbeLimit);
  r.exists = run.started;
  if (run.out && valid_utf8(*run.out)) r.version = std::string(trim(*run.out));
  return r;
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // A terminal's commands keep their order on the terminal's own lane, so typing never waits
  // behind a command of another kind (docs/DESIGN.md, Threading).
  const auto terminal = bridge::on_terminal("id");
  t.add<&pty_start>("pty_start", Lane::Sync, keys("app", "state", "id", "shell", "args", "cwd", "cols", "rows", "env"),
                    terminal);
  t.add<&pty_input>("pty_input", Lane::Sync, keys("state", "id", "data"), terminal);
  t.add<&pty_resize>("pty_resize", Lane::Sync, keys("state", "id", "cols", "rows"), terminal);
  t.add<&pty_kill>("pty_kill", Lane::Sync, keys("state", "id"), terminal);
  t.add<&pty_get_modes>("pty_get_modes", Lane::Sync, keys("id"), terminal);
  t.add<&get_default_shell>("get_default_shell", Lane::Sync);
  t.add<&app_platform>("app_platform", Lane::Sync);
  t.add<&test_spawn>("test_spawn", Lane::Async);
  t.add<&detect_shell_detailed>("detect_shell_detailed", Lane::Async);
}

}  // namespace velkor::commands::terminal
