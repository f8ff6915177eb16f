// The one capability of the application: which windows may call which plug-in commands, and
// within which scopes.
#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

// Decides from fixed tables whether a window's plug-in call may go ahead. allowed() narrows the
// call step by step: the window label, the "plugin:NAME|COMMAND" form, the plug-in's row of
// commands, and last, for three commands, the arguments. Failing any step refuses the call, so a
// name missing from the tables is refused without a rule of its own. The tables are never written
// after initialisation, so calls need no lock and may come in any order.
struct Grant {
  std::string_view plugin;
  // An initializer_list does not own its elements. These last as long as the table because the
  // braces are written directly in its initialiser; a Grant built in a function and kept longer
  // would dangle.
  std::initializer_list<std::string_view> commands;
};

// One row per plug-in: allowed() stops at the first row with the name, so commands put in a second
// row for it would not be granted.
const std::initializer_list<Grant> kGrants = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize"}},
    {"webview", {"create_webview_window"}},
    {"path", {"resolve_directory"}},
    {"clipboard-manager", {"read_image", "read_text", "write_image", "write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"fs",
     {"copy_file", "exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "rename", "stat", "write", "write_text_file"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Scope checks compare `name` alone, so a call asking for "sh" rather than "exec-sh" is refused.
struct ShellProgram {
  std::string_view name;
  std::string_view cmd;
};
// Keep the array size equal to the number of rows: a larger size still compiles and leaves rows
// with empty names at the end.
constexpr std::array<ShellProgram, 8> kExecScope = {{{"exec-sh", "sh"},
                                                     {"exec-bash", "bash"},
                                                     {"exec-zsh", "zsh"},
                                                     {"exec-zsh-path", "/bin/zsh"},
                                                     {"exec-bash-path", "/bin/bash"},
                                                     {"exec-sh-path", "/bin/sh"},
                                                     {"exec-fish", "fish"},
                                                     {"exec-pwsh", "pwsh"}}};
// Separate from the execute scope: "exec-sh" is refused for a spawn, and fish and pwsh have no row
// here.
constexpr std::array<ShellProgram, 6> kSpawnScope = {{{"spawn-sh", "sh"},
                                                      {"spawn-bash", "bash"},
                                                      {"spawn-zsh", "zsh"},
                                                      {"spawn-zsh-path", "/bin/zsh"},
                                                      {"spawn-bash-path", "/bin/bash"},
                                                      {"spawn-sh-path", "/bin/sh"}}};

// A shell call names its program by scope name and passes exactly one argument, any text.
template <std::size_t N>
bool shell_in_scope(const std::array<ShellProgram, N>& scope, const Json& args) {
  if (!args.is_object()) return false;
  auto program = args.find("program");
  if (program == args.end() || !program->is_string()) return false;
  auto name = program->get<std::string>();
  if (std::none_of(scope.begin(), scope.end(), [&](const auto& p) { return p.name == name; })) return false;
  auto a = args.find("args");
  if (a == args.end()) return false;
  // The size is tested first because indexing a const empty array is undefined. ["ls"] and the
  // plain string "ls" pass; [] and ["-c", "ls"] do not.
  if (a->is_array()) return a->size() == 1 && (*a)[0].is_string();
  return a->is_string();
}

bool opener_in_scope(const Json& args) {
  if (!args.is_object()) return false;
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return false;
  const auto& u = url->get_ref<const std::string&>();
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (u.size() > prefix.size() && u.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string not_allowed(std::string_view full_name) { return fmt::format("Command {} not allowed by ACL", full_name); }

// "main" must match whole, so "main2" is refused, while any label beginning with "velkor-" passes.
bool window_in_capability(std::string_view label) { return label == "main" || label.starts_with("velkor-"); }

bool allowed(std::string_view label, std::string_view full_name, const Json& args) {
  if (!window_in_capability(label)) return false;
  constexpr std::string_view prefix = "plugin:";
  if (!full_name.starts_with(prefix)) return false;
  auto rest = full_name.substr(prefix.size());
  // Splits at the first bar: "shell|open" gives "shell" and "open". A further bar stays in the
  // command, which then matches no grant.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto plugin = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  bool granted = false;
  for (const auto& g : kGrants) {
    if (g.plugin == plugin) {
      granted = std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
      break;
    }
  }
  if (!granted) return false;
  // A granted command is checked against its arguments only if it has a line here; without one,
  // the grant alone decides.
  if (plugin == "shell" && command == "execute") return shell_in_scope(kExecScope, args);
  if (plugin == "shell" && command == "spawn") return shell_in_scope(kSpawnScope, args);
  if (plugin == "opener" && command == "open_url") return opener_in_scope(args);
  return true;  // fs is scoped to "/**": every path
}

}  // namespace velkor::plugins
