#pragma once
// The signed-in Antigravity account, and the retirement of Antigravity terminals that run on
// under an account the user has left, or that have piled up idle in one folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "pty/pty_manager.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::agy_accounts {

using pty::AgySession;

struct RotationReport {
  std::optional<std::string> from;
  std::string to;
  std::vector<std::string> retired;
  std::vector<std::string> busy;
  bool operator==(const RotationReport&) const = default;
};
void to_json(Json& j, const RotationReport& r);

struct AuthState {
  bool logged_in = false;
  std::optional<std::string> account;
};
void to_json(Json& j, const AuthState& s);

// A terminal of an earlier account or epoch, or one over the per-folder cap, is retired once it
// has been idle this long; until then it is left running.
inline constexpr std::int64_t kIdleMs = 120'000;
// Idle Antigravity terminals kept per working folder.
inline constexpr std::size_t kIdlePerFolder = 4;

// The account Antigravity is signed in with: $TARNIX_AGY_ACCOUNT, else the CLI's newest logs,
// else the desktop application's storage.
std::optional<std::string> current_account_signal();

// An account as Antigravity names one, trimmed: an e-mail address, so an "@" and no blank.
std::optional<std::string> valid_account(std::string_view raw);
// The newest sign-in ("applyAuthResult: email=<account>") of a log's tail, its lines walked from
// the last up: the first valid account of at most 254 bytes.
std::optional<std::string> account_in_log_tail(std::string_view bytes);

struct Plan {
  std::vector<std::string> retired;  // sorted
  std::vector<std::string> busy;     // stale but active, sorted
};
Plan plan_rotation(const std::string& account, std::span<const AgySession> sessions, std::int64_t now,
                   std::uint64_t epoch);

// One boundary: notes the current account (a change advances the rotation epoch) and ends the
// terminals the plan retires, reporting them in "agy-account-rotated". Nothing when no account
// is known or nothing was ended. Never call it while holding the terminals' lock: it takes it.
std::optional<RotationReport> rotate_boundary(const AppHandle& app);

Result<AuthState> agy_auth_state();
Result<std::optional<RotationReport>> agy_rotate_sessions(AppHandle app);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::agy_accounts
