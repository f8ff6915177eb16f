/*
 * Tells whether a command-line tool looks signed in, by the presence of environment variables and
 * credential files, whose contents are not read. AuthEnv::real takes a snapshot of the variables
 * and the home folder, and detect_auth walks the tool's rule over it, the first step that matches
 * deciding. Because the environment is passed in, detect_auth can also run on a made-up one.
 */
#include "commands/cli_auth.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"

namespace velkor::commands::cli_auth {

namespace {

// AuthEnv::real records these names and no others, so a variable used in a rule must be listed
// here too, or it would never be found in the real environment.
constexpr std::array<std::string_view, 12> kProviderVariables{
    "ANTHROPIC_API_KEY",  "OPENAI_API_KEY",       "GEMINI_API_KEY", "GOOGLE_API_KEY",
    "OPENROUTER_API_KEY", "GROQ_API_KEY",         "XAI_API_KEY",    "MISTRAL_API_KEY",
    "DEEPSEEK_API_KEY",   "AZURE_OPENAI_API_KEY", "GH_TOKEN",       "GITHUB_TOKEN"};

// One step of a tool's rule: a list of variables, or one credential file under the home folder.
struct Step {
  // A step fills one of the two fields; if both were set, detect_auth would look at the variables
  // alone.
  std::span<const std::string_view> variables;
  std::string_view file;
};

constexpr std::array<std::string_view, 1> kAnthropic{"ANTHROPIC_API_KEY"};
constexpr std::array<std::string_view, 1> kOpenai{"OPENAI_API_KEY"};
constexpr std::array<std::string_view, 2> kGemini{"GEMINI_API_KEY", "GOOGLE_API_KEY"};
constexpr std::array<std::string_view, 2> kGithub{"GH_TOKEN", "GITHUB_TOKEN"};

struct Rule {
  std::string_view tool;
  std::array<Step, 4> steps;
  // The answer when no step matches. For claude it is Unknown, so finding nothing is not reported
  // as being signed out.
  AuthState otherwise;
};

// Empty steps end a rule. opencode looks at its own files before the variables.
const std::array<Rule, 5> kRules{{
    {"claude", {{{kAnthropic, {}}, {{}, ".claude/.credentials.json"}}}, AuthState::Unknown},
    {"codex", {{{kOpenai, {}}, {{}, ".codex/auth.json"}}}, AuthState::LoginRequired},
    {"gemini",
     {{{kGemini, {}}, {{}, ".gemini/oauth_creds.json"}, {{}, ".gemini/google_accounts.json"}}},
     AuthState::LoginRequired},
    {"copilot",
     {{{kGithub, {}}, {{}, ".config/github-copilot/hosts.json"}, {{}, ".config/gh/hosts.json"}}},
     AuthState::LoginRequired},
    {"opencode",
     {{{{}, ".local/share/opencode/auth.json"}, {{}, ".config/opencode/auth.json"}, {kProviderVariables, {}}}},
     AuthState::LoginRequired},
}};

}  // namespace

std::span<const std::string_view> provider_variables() { return kProviderVariables; }

AuthEnv AuthEnv::real() {
  AuthEnv env;
  // Only names are kept, so no key value enters the snapshot. A variable set to an empty string
  // counts as present.
  for (auto name : kProviderVariables)
    if (std::getenv(std::string(name).c_str())) env.present.emplace_back(name);
  env.home = bin_resolver::home_dir();
  return env;
}

// The order of `names` decides, not that of the environment: with both Gemini variables set,
// GEMINI_API_KEY is the one reported.
std::optional<std::string> AuthEnv::has_any(std::span<const std::string_view> names) const {
  for (auto name : names)
    for (const auto& p : present)
      if (p == name) return p;
  return std::nullopt;
}

bool AuthEnv::home_file(std::string_view relative) const {
  if (!home) return false;
  std::error_code ec;
  // With the error code passed, a folder that cannot be searched gives false instead of an
  // exception.
  return std::filesystem::is_regular_file(*home / relative, ec);
}

std::string_view auth_state_text(AuthState s) {
  switch (s) {
    case AuthState::SignedIn: return "signed_in";
    case AuthState::LoginRequired: return "login_required";
    case AuthState::Unknown: break;
  }
  return "unknown";
}

void to_json(Json& j, AuthState s) { j = auth_state_text(s); }

// The second value names what was found, a variable or a path, for display. For codex without
// OPENAI_API_KEY but with its file in the home folder, the result is SignedIn and
// "~/.codex/auth.json". A tool that is not installed or has no rule gives Unknown.
std::pair<AuthState, std::optional<std::string>> detect_auth(std::string_view tool, bool installed,
                                                             const AuthEnv& env) {
  if (!installed) return {AuthState::Unknown, std::nullopt};
  for (const auto& rule : kRules) {
    if (rule.tool != tool) continue;
    for (const auto& step : rule.steps) {
      if (!step.variables.empty()) {
        if (auto name = env.has_any(step.variables)) return {AuthState::SignedIn, name};
      } else if (!step.file.empty() && env.home_file(step.file)) {
        return {AuthState::SignedIn, "~/" + std::string(step.file)};
      }
    }
    return {rule.otherwise, std::nullopt};
  }
  return {AuthState::Unknown, std::nullopt};
}

}  // namespace velkor::commands::cli_auth
