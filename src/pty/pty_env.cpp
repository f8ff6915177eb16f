/*
 * Builds the environment of a terminal's program as a list of "NAME=value" strings.
 * build_environment takes a copy of the application's entries and layers values over it through
 * env_set, so a later set wins over an earlier one, and that order decides what the caller can
 * change. For zsh it also writes a start-up file and points the shell at its folder.
 */
#include "pty/pty_env.h"

#include <locale.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace velkor::pty {
namespace {

void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : env) {
    // The "=" must come right after the name, which keeps LANG from matching "LANGUAGE=en", where
    // a "U" stands there.
    if (e.size() > name.size() && e[name.size()] == '=' && std::string_view(e).starts_with(name)) {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

const std::string& utf8_locale() {
  static const std::string name = [] {
    // Loading the locale is the test for its presence; the static keeps the answer for the whole
    // process.
    locale_t l = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    if (!l) return std::string("C.UTF-8");
    freelocale(l);
    return std::string("en_US.UTF-8");
  }();
  return name;
}

std::optional<std::string> env_get(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (e.size() > name.size() && e[name.size()] == '=' && std::string_view(e).starts_with(name)) {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string prepare_zsh_folder(const std::string& home) {
  std::filesystem::path dir = std::filesystem::path(home) / ".velkor-zsh";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string user_rc = (std::filesystem::path(home) / ".zshrc").string();
  std::ofstream out(dir / ".zshrc", std::ios::binary | std::ios::trunc);
  if (out) {
    // With ZDOTDIR set, zsh no longer reads the user's own file, so it is sourced here, and first,
    // so that the prompt lines win over it.
    out << "# Tarnix custom .zshrc\n"
        << "[ -f \"" << user_rc << "\" ] && source \"" << user_rc << "\"\n"
        << "PROMPT='%1~ %# '\n"
        << "unset RPROMPT\n";
  }
  return dir.string();
}

std::vector<std::string> build_environment(std::vector<std::string> env, std::string_view shell,
                                           const std::optional<EnvMap>& extra, std::string_view fallback_locale) {
  // Read before `extra` is applied: LANG and PATH, and HOME when present, are written again from
  // these, so `extra` cannot change them. It can replace TERM and COLORTERM.
  auto lang = env_get(env, "LANG");
  auto home = env_get(env, "HOME");
  auto path = env_get(env, "PATH");

  env_set(env, "TERM", "xterm-256color");
  env_set(env, "COLORTERM", "truecolor");
  if (extra) {
    for (const auto& [k, v] : *extra) env_set(env, k, v);
  }
  std::string lang_value = lang ? *lang : std::string(fallback_locale);
  env_set(env, "LANG", lang_value);
  // LANG=de_DE.UTF-8 is used for LC_ALL too. LANG=C stays, but LC_ALL, which outranks it, gets the
  // fallback.
  bool utf8 = lang_value.find("UTF-8") != std::string::npos || lang_value.find("utf8") != std::string::npos;
  std::string ctype = utf8 ? lang_value : std::string(fallback_locale);
  env_set(env, "LC_ALL", ctype);
  env_set(env, "LC_CTYPE", ctype);
  if (home) env_set(env, "HOME", *home);

  // The folders go behind the existing ones, so a program found in the application's PATH keeps
  // precedence.
  std::string widened = path.value_or("");
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    widened += ":";
    widened += dir;
  }
  if (home) {
    for (const char* sub :
         {"/.opencode/bin", "/.bun/bin", "/.local/bin", "/.cargo/bin", "/go/bin", "/.npm-global/bin"}) {
      widened += ":" + *home + sub;
    }
  }
  env_set(env, "PATH", widened);

  if (shell.ends_with("zsh") && home) env_set(env, "ZDOTDIR", prepare_zsh_folder(*home));
  return env;
}

}  // namespace velkor::pty
