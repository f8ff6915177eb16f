#pragma once
// The environment a local terminal's program starts with.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::pty {

using EnvMap = std::map<std::string, std::string>;

// The process's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// "en_US.UTF-8" where this machine can load it, else "C.UTF-8" (always present with glibc), so a
// terminal never ends up with a locale its programs cannot load.
const std::string& utf8_locale();

// The child's environment: `base` (the application's) with TERM, COLORTERM, the caller's
// `extra`, the locale, HOME, the widened PATH and, for zsh, ZDOTDIR set over it. For zsh the
// start-up file is written as a side effect (failures ignored). `fallback_locale` stands for
// the UTF-8 locale used where the application's own LANG is missing or not UTF-8.
std::vector<std::string> build_environment(std::vector<std::string> base, std::string_view shell,
                                           const std::optional<EnvMap>& extra, std::string_view fallback_locale);

// Writes $HOME/.velkor-zsh/.zshrc (which sources the user's own ~/.zshrc) and answers the folder.
std::string prepare_zsh_folder(const std::string& home);

// The value of `name` in `env`, if present.
std::optional<std::string> env_get(const std::vector<std::string>& env, std::string_view name);

}  // namespace velkor::pty
