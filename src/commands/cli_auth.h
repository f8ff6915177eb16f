#pragma once
// Whether an agent CLI can be used without signing in first, decided offline: by which provider
// credential variables exist in this process's environment and which of the agents' own
// credential files exist under the home folder. No value is kept, no file read, nothing started.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json.h"

namespace velkor::commands::cli_auth {

// The provider variables looked for, in the order rules that take the first one present use.
std::span<const std::string_view> provider_variables();

// The snapshot one status check decides on. Read-only once built, so the check's threads share it.
struct AuthEnv {
  // The provider variables that exist (an empty value counts), in table order. Names only.
  std::vector<std::string> present;
  std::optional<std::filesystem::path> home;

  // From this process's environment and `bin_resolver::home_dir`.
  static AuthEnv real();
  // The first of `names`, in their order, that is present.
  std::optional<std::string> has_any(std::span<const std::string_view> names) const;
  // A regular file (links followed) at `relative` under the home folder; a folder does not count.
  bool home_file(std::string_view relative) const;
};

enum class AuthState { SignedIn, LoginRequired, Unknown };
std::string_view auth_state_text(AuthState s);
void to_json(Json& j, AuthState s);

// The state and what "signed_in" rests on (a variable's name, or "~/" and the file's path);
// other states have no detail.
std::pair<AuthState, std::optional<std::string>> detect_auth(std::string_view tool, bool installed, const AuthEnv& env);

}  // namespace velkor::commands::cli_auth
