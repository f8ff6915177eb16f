// The path plug-in: the folders a page may ask for by kind, optionally joined with a path.
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "platform/paths/paths.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

// A folder of the user's XDG user-dirs file ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else the
// usual name in the home folder.
Result<std::filesystem::path> user_dir(std::string_view key, std::string_view fallback) {
  // Looked up first because both `$HOME/` values and the fallback need it; an unknown home fails
  // even where the file holds an absolute path.
  auto home = platform::home_dir();
  if (!home) return fail("the home folder is unknown");
  if (auto config = platform::config_dir()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    // The first usable line wins. A file that cannot be opened yields no lines and ends at the
    // fallback.
    while (std::getline(in, line)) {
      // The 3 is room for `=""`, so a 15-character key needs a line of at least 18, and the index
      // after the key stays in range.
      if (!line.starts_with(key) || line.size() < key.size() + 3 || line[key.size()] != '=') continue;
      std::string value = line.substr(key.size() + 1);
      if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
      value = value.substr(1, value.size() - 2);
      // Dropping the six characters of `$HOME/` leaves a relative path; with its slash kept, the
      // join would discard the home folder. Other relative values are skipped.
      if (value.starts_with("$HOME/")) return *home / value.substr(6);
      if (value.starts_with('/')) return std::filesystem::path(value);
    }
  }
  return *home / fallback;
}

// Kinds match exactly, and an unknown one is an error rather than a default folder.
Result<std::filesystem::path> directory(std::string_view kind, const AppHandle& app) {
  if (kind == "resource") return platform::resource_dir();
  // One application folder holds every file of the application.
  if (kind == "appConfig" || kind == "appData" || kind == "appLocalData" || kind == "appCache" || kind == "appLog") {
    return app.app_dir();
  }
  if (kind == "home") {
    auto home = platform::home_dir();
    if (!home) return fail("the home folder is unknown");
    return *home;
  }
  if (kind == "temp") {
    // With the error code, a temporary folder that is missing or no directory becomes an error
    // reply instead of an exception.
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(fmt::format("the temporary folder is unknown: {}", ec.message()));
    return tmp;
  }
  if (kind == "document") return user_dir("XDG_DOCUMENTS_DIR", "Documents");
  if (kind == "download") return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  if (kind == "desktop") return user_dir("XDG_DESKTOP_DIR", "Desktop");
  return fail(fmt::format("unknown directory kind \"{}\"", kind));
}

}  // namespace

void register_path(PluginTable& t) {
  t.add("plugin:path|resolve_directory", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "resolve_directory";
    auto kind = arg<std::string>(c.args, "directory", cmd);
    if (!kind) return reply(fail(kind.error()));
    auto sub = arg<std::optional<bridge::PathArg>>(c.args, "path", cmd);
    if (!sub) return reply(fail(sub.error()));
    auto dir = directory(*kind, c.hub.app().handle());
    if (!dir) return reply(fail(dir.error()));
    // An empty path is skipped because joining it would add a trailing slash: "/home/u" would
    // become "/home/u/".
    if (*sub && !(*sub)->empty()) *dir /= std::string_view(**sub);
    reply(Json(dir->string()));
  });
}

}  // namespace velkor::plugins
