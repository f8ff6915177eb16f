#include "commands/agy_accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/command_table.h"
#include "commands/terminal.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::commands::agy_accounts {

namespace fs = std::filesystem;

namespace {

// The CLI writes its sign-in line near the end of a session's log: the tails of the newest few
// logs are enough, and keep a boundary cheap however long the logs grow.
constexpr std::size_t kLogsRead = 3;
constexpr std::size_t kLogTail = 131'072;
// The desktop application's storage holds settings, not data; far larger is not that file.
constexpr std::size_t kStorageCap = 16u << 20;

// The last kLogTail bytes of a file; nothing when any step fails.
std::optional<std::string> read_tail(const fs::path& p) {
  // Non-blocking, so a FIFO given a log's name cannot hold the boundary.
  platform::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  off_t start = st.st_size > static_cast<off_t>(kLogTail) ? st.st_size - static_cast<off_t>(kLogTail) : 0;
  std::string out(kLogTail, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<std::string> account_in_logs(const fs::path& dir) {
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!text::is_utf8(name) || !name.starts_with("cli-") || !name.ends_with(".log")) continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    if (tec) continue;
    logs.emplace_back(t, it->path());
  }
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (logs.size() > kLogsRead) logs.resize(kLogsRead);
  for (const auto& [mtime, path] : logs) {
    auto tail = read_tail(path);
    if (!tail) continue;
    if (auto account = account_in_log_tail(*tail)) return account;
  }
  return std::nullopt;
}

std::optional<std::string> account_in_storage(const fs::path& file) {
  std::error_code ec;
  (void)fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto content = platform::read_regular_file(file, kStorageCap);
  if (!content) return std::nullopt;
  auto doc = nlohmann::json::parse(*content, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("agy.onboarding.lastLoginUsername");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return valid_account(it->get_ref<const std::string&>());
}

// The account the last boundary saw, and with it whether the account has changed since.
struct LastSeen {
  std::mutex mu;
  std::optional<std::string> account;
};
LastSeen& last_seen() {
  static LastSeen s;
  return s;
}

std::int64_t idle_for(std::int64_t now, std::int64_t last) {
  std::int64_t idle;
  if (__builtin_sub_overflow(now, last, &idle)) {
    return now > last ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return idle;
}

bool idle_enough(const AgySession& s, std::int64_t now) {
  return s.last_activity > 0 && idle_for(now, s.last_activity) >= kIdleMs;
}

}  // namespace

void to_json(Json& j, const RotationReport& r) {
  j = Json{{"from", nullptr}, {"to", r.to}, {"retired", r.retired}, {"busy", r.busy}};
  if (r.from) j["from"] = *r.from;
}

void to_json(Json& j, const AuthState& s) {
  j = Json{{"loggedIn", s.logged_in}, {"account", nullptr}};
  if (s.account) j["account"] = *s.account;
}

std::optional<std::string> current_account_signal() {
  if (auto env = bin_resolver::env_text("TARNIX_AGY_ACCOUNT")) {
    if (auto account = valid_account(*env)) return account;
  }
  fs::path log_dir;
  if (auto env = bin_resolver::env_text("TARNIX_AGY_LOG_DIR")) {
    log_dir = *env;
  } else {
    log_dir = fs::path(bin_resolver::env_text("HOME").value_or("/")) / ".gemini" / "antigravity-cli" / "log";
  }
  if (auto account = account_in_logs(log_dir)) return account;
  // The desktop application keeps its storage in the configuration folder on this platform.
  if (auto config = platform::config_dir()) return account_in_storage(*config / "Antigravity" / "app_storage.json");
  return std::nullopt;
}

Plan plan_rotation(const std::string& account, std::span<const AgySession> sessions, std::int64_t now,
                   std::uint64_t epoch) {
  Plan plan;
  for (const auto& s : sessions) {
    const bool stale = !s.account || *s.account != account || s.rotation_epoch < epoch;
    if (!stale) continue;
    (idle_enough(s, now) ? plan.retired : plan.busy).push_back(s.id);
  }
  // However current, idle terminals piling up in one folder are trimmed to the most recent few.
  std::map<std::string, std::vector<const AgySession*>> by_cwd;
  for (const auto& s : sessions) {
    if (idle_enough(s, now)) by_cwd[s.cwd].push_back(&s);
  }
  for (auto& [cwd, group] : by_cwd) {
    if (group.size() <= kIdlePerFolder) continue;
    std::stable_sort(group.begin(), group.end(),
                     [](const AgySession* a, const AgySession* b) { return a->last_activity < b->last_activity; });
    for (std::size_t i = 0; i + kIdlePerFolder < group.size(); ++i) {
      if (std::find(plan.retired.begin(), plan.retired.end(), group[i]->id) == plan.retired.end()) {
        plan.retired.push_back(group[i]->id);
      }
    }
  }
  std::sort(plan.retired.begin(), plan.retired.end());
  std::sort(plan.busy.begin(), plan.busy.end());
  return plan;
}

std::optional<RotationReport> rotate_boundary(const AppHandle& app) {
  auto account = current_account_signal();
  if (!account) return std::nullopt;
  std::uint64_t epoch;
  {
    auto& seen = last_seen();
    std::lock_guard lock(seen.mu);
    if (seen.account && *seen.account != *account) pty::rotation_epoch().fetch_add(1);
    seen.account = account;
    epoch = pty::rotation_epoch().load();
  }

  auto state = app ? app.states().try_get<terminal::PtyLocalState>() : nullptr;
  if (!state) return std::nullopt;
  std::vector<AgySession> sessions;
  std::int64_t now;
  {
    std::lock_guard lock(state->mu);
    if (!state->manager) return std::nullopt;
    sessions = state->manager->agy_sessions();
    now = state->manager->now();
  }

  // Planned without the lock: a terminal that ends meanwhile fails its kill and is left out.
  auto plan = plan_rotation(*account, sessions, now, epoch);
  std::vector<std::string> killed;
  {
    std::lock_guard lock(state->mu);
    if (state->manager) {
      for (const auto& id : plan.retired) {
        if (state->manager->kill(id)) killed.push_back(id);
      }
    }
  }
  if (killed.empty()) return std::nullopt;
  RotationReport report{std::nullopt, *account, std::move(killed), {}};
  try {
    app.emit("agy-account-rotated", Json(report));
  } catch (...) {
    // The terminals are ended whether or not a window heard of it.
  }
  return report;
}

Result<AuthState> agy_auth_state() {
  auto account = current_account_signal();
  return AuthState{account.has_value(), std::move(account)};
}

Result<std::optional<RotationReport>> agy_rotate_sessions(AppHandle app) { return rotate_boundary(app); }

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Both read the agy logs and the desktop storage, and a boundary ends terminals: off the
  // settings lane, with no argument to key a slow lane by.
  const bridge::Runs pool{bridge::Queue::Pool};
  table.add<&agy_auth_state, 0>("agy_auth_state", Lane::Sync, keys(), pool);
  table.add<&agy_rotate_sessions>("agy_rotate_sessions", Lane::Sync, keys("app"), pool);
}

}  // namespace velkor::commands::agy_accounts
