/*
 * Walks a folder tree and turns the project files it meets into run configurations, each with a
 * command, its arguments and a working folder. detect checks the start folder and passes empty
 * collections to scan_run_configs, whose Walk lists a folder, gives each file to apply and then
 * descends into the subfolders. Every configuration must first claim a key made of its kind and
 * folder, so the first file met wins and later ones of that kind add nothing. Paths exist in two
 * forms: bytes for reaching the disk, and lossy UTF-8 text for keys, ids and results.
 */
#include "run_configs/run_configs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/paths/paths.h"

namespace velkor::run_configs {

void to_json(Json& j, const RunConfig& c) {
  j = Json{{"id", c.id},
           {"name", c.name},
           {"configType", c.config_type},
           {"subType", c.sub_type},
           {"dirLabel", c.dir_label},
           {"cwd", c.cwd},
           {"command", c.command},
           {"args", c.args},
           {"filePath", c.file_path}};
}

namespace {

// The start counts as depth 0 in detect, so folders at depths 0 to 6 are read and those at 7 are
// not. This is also what ends a walk through a link that points back up the tree.
constexpr std::uint32_t kMaxDepth = 7;

// Adds a slash only where one is missing, so "/a" and "/a/" both give "/a/x". The empty test comes
// first because back() on an empty string is undefined.
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The folder part of a path text this walk made: everything before the last "/".
std::string parent_text(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string file_name_text(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a folder counts as one; any failure, such as a missing path or
// a denied lookup, answers false.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a listed entry is a folder, from the type the listing gives: only a link (a link to a
// folder is walked as the folder) or a file system that does not say costs a stat.
bool entry_is_folder(const platform::DirEntry& entry, const std::string& path) {
  if (entry.type == DT_DIR) return true;
  if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) return is_folder(path);
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A path's components as the label counts them: "/" for the root, "." only when leading, a ".."
// as is; empty components and inner "." do not count, so "a/./b/" is a, b.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i <= path.size()) {
    auto next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(i, next - i);
    if (!part.empty() && !(part == "." && (!out.empty() || i != 0))) out.push_back(std::move(part));
    i = next + 1;
  }
  return out;
}

// The name a folder goes by for the skip list: its last component, with a trailing "/" or "/."
// not counting; nothing for "/" or a path ending in "..".
std::string own_name(const std::string& dir) {
  auto parts = components(dir);
  if (parts.empty()) return {};
  const auto& last = parts.back();
  if (last == "/" || last == "..") return {};
  return platform::utf8_lossy(last);
}

// True only for the first caller with a given key. The key stays in the set, so claim only when
// the configuration will really be added.
bool claim(std::set<std::string>& claimed, std::string key) { return claimed.insert(std::move(key)).second; }

// State shared by one whole scan. It holds references only, so the root, results and claimed set
// must outlive it.
struct Walk {
  const std::string& root;
  std::vector<RunConfig>& results;
  std::set<std::string>& claimed;

  void add(const std::string& label, const std::string& folder, const std::string& file, std::string id,
           std::string name, std::string type, std::string sub, std::string command, std::vector<std::string> args) {
    // The values are matched to RunConfig by position, so reordering its fields would silently
    // swap strings here. The folder becomes the working folder of the command.
    results.push_back(RunConfig{std::move(id), std::move(name), std::move(type), std::move(sub), label, folder,
                                std::move(command), std::move(args), file});
  }

  void dotnet(const std::string& label, const std::string& dir, const std::string& folder, const std::string& file,
              const std::string& name) {
    // A project file counts only with one of these sources beside it; otherwise it gives neither a
    // run nor a build configuration.
    if (!exists(join(dir, "Program.cs")) && !exists(join(dir, "Startup.cs"))) return;
    auto dot = name.rfind('.');
    // Cuts only the last extension: "App.Web.csproj" becomes "App.Web". A name whose only dot
    // comes first, ".csproj", is kept whole rather than becoming empty.
    std::string project = dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
    if (claim(claimed, "csharp-run-" + folder))
      add(label, folder, file, "csharp-run-" + file, project, "csharp", "run", "dotnet", {"run"});
    if (claim(claimed, "csharp-build-" + folder))
      add(label, folder, file, "csharp-build-" + file, project, "csharp", "build", "dotnet", {"build"});
  }

  // Adds one configuration per entry of the "scripts" object. A file that cannot be read or does
  // not have the expected shape adds nothing and does not fail the scan.
  void npm(const std::string& label, const std::string& folder, const std::string& file, const std::string& real) {
    // A .NET project of this very folder owns it; a sibling folder whose name merely starts the
    // same (web beside web-api) does not.
    if (claimed.contains("csharp-run-" + folder) || claimed.contains("csharp-build-" + folder)) return;
    auto text = platform::read_regular_file(real);
    if (!text) return;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests for.
    Json doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return;
    auto scripts = doc.find("scripts");
    if (scripts == doc.end() || !scripts->is_object()) return;
    std::vector<std::string> names;
    for (auto it = scripts->begin(); it != scripts->end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    for (const auto& script : names) {
      // The key uses the folder and the id uses the file: script "dev" in /p/web claims
      // "node-dev-/p/web" and gets the id "node-dev-/p/web/package.json".
      if (!claim(claimed, "node-" + script + "-" + folder)) continue;
      add(label, folder, file, "node-" + script + "-" + file, script, "node", script_sub_type(script), "npm",
          {"run", script});
    }
  }

  // What one folder's listing said about Python. It is judged only after the listing ends, since
  // the project file may come before or after the entry script.
  struct Marks {
    bool python_project = false;
    bool python_entry = false;
  };

  // `dir` and `real` are the bytes on disk, `folder` the UTF-8 text of `dir`; the configurations
  // carry UTF-8 texts.
  void apply(const std::string& label, const std::string& dir, const std::string& folder, const std::string& real,
             const std::string& name, Marks& marks) {
    const std::string file = platform::utf8_lossy(real);
    if (name.size() >= 7 && name.ends_with(".csproj")) return dotnet(label, dir, folder, file, name);
    if (name == "package.json") return npm(label, folder, file, real);
    // Adds the configuration only if its key is still free. Names that share a key, such as
    // build.gradle and build.gradle.kts, therefore give a folder one entry between them.
    auto once = [&](const std::string& key, std::string id, std::string display, std::string type, std::string sub,
                    std::string command, std::vector<std::string> args) {
      if (claim(claimed, key))
        add(label, folder, file, std::move(id), std::move(display), std::move(type), std::move(sub), std::move(command),
            std::move(args));
    };
    if (name == "build.gradle" || name == "build.gradle.kts") {
      once("gradle-" + folder, "gradle-run-" + file, "gradle run", "java", "run", "gradle", {"run"});
    } else if (name == "pom.xml") {
      once("maven-" + folder, "maven-run-" + file, "mvn compile exec:java", "java", "run", "mvn",
           {"compile", "exec:java"});
    } else if (name == "Cargo.toml") {
      once("rust-" + folder, "rust-run-" + file, "cargo run", "rust", "run", "cargo", {"run"});
      once("rust-build-" + folder, "rust-build-" + file, "cargo build", "rust", "build", "cargo", {"build"});
    } else if (name == "Dockerfile") {
      once("docker-" + folder, "docker-build-" + file, "docker build", "docker", "build", "docker", {"build", "."});
    } else if (name == "go.mod") {
      once("go-" + folder, "go-run-" + file, "go run", "go", "run", "go", {"run", "."});
    } else if (name == "docker-compose.yml" || name == "docker-compose.yaml") {
      once("docker-compose-" + folder, "docker-up-" + file, "docker compose up", "docker", "run", "docker",
           {"compose", "up"});
    } else if (name == "main.py" || name == "app.py" || name == "run.py" || name == "manage.py") {
      // Set even when the claim below fails, because the folder still has its own entry script and
      // needs no search for one.
      marks.python_entry = true;
      once("python-" + folder, "python-" + file, name, "python", "run", "python", {file});
    } else if (name == "pyproject.toml" || name == "requirements.txt") {
      // Adds nothing yet: these files name no script to run, so scan looks for one afterwards.
      marks.python_project = true;
    }
  }

  // Handles a folder's own files first, then the Python search, then the subfolders. An error from
  // below stops the walk and is passed up, leaving what was found so far in results.
  Result<void> scan(const std::string& dir, std::uint32_t depth) {
    if (depth >= kMaxDepth) return {};
    // Subfolders were already filtered by name when listed, so this matters for the start folder:
    // a scan begun in one named "build" succeeds with nothing found.
    if (is_skipped_dir(own_name(dir))) return {};
    const std::string label = make_dir_label(root, dir);
    const std::string folder_text = platform::utf8_lossy(dir);
    std::vector<std::string> folders;
    Marks marks;
    auto read = platform::for_each_dir_entry(dir, [&](const platform::DirEntry& entry) {
      std::string_view raw = entry.name;
      std::string name = platform::utf8_lossy(raw);
      std::string real = join(dir, raw);
      if (entry_is_folder(entry, real)) {
        // Only collected here; the descent waits until the listing is done, so this folder's files
        // make their claims first.
        if (!is_skipped_dir(name)) folders.push_back(std::move(real));
        return true;
      }
      apply(label, dir, folder_text, real, name, marks);
      return true;
    });
    if (!read) {
      // A subfolder the user cannot read hides nothing the rest of the tree offers.
      if (depth > 0 && !read.error().opened) return {};
      // Reached when the start folder cannot be opened, or when reading any folder fails after it
      // was opened.
      return std::unexpected(platform::os_error(read.error().error));
    }
    // Must run before the descent. With /p/requirements.txt and /p/src/main.py, the hit claims
    // "python-/p/src" under the label of /p, and the later scan of /p/src finds the key taken and
    // adds no second entry.
    if (marks.python_project && !marks.python_entry) {
      if (auto entry = find_python_entry(dir)) {
        std::string p = platform::utf8_lossy(*entry);
        std::string folder = parent_text(p);
        if (claim(claimed, "python-" + folder))
          add(label, folder, p, "python-" + p, file_name_text(p), "python", "run", "python", {p});
      }
    }
    for (const auto& folder : folders)
      if (auto r = scan(folder, depth + 1); !r) return r;
    return {};
  }
};

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Searches depth first in listing order, so a script in a subfolder listed early wins over one
// listed later in this folder. A folder that cannot be read counts as having no script.
std::optional<std::string> python_entry_in(const std::string& dir, Visited& visited) {
  struct stat st {};
  // Device and inode identify a folder whatever path led to it, so each is entered once. There is
  // no depth limit here; this is what stops link cycles.
  if (::stat(dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kEntries = {"main.py",   "wsgi.py", "asgi.py",
                                                               "manage.py", "app.py",  "run.py"};
  std::optional<std::string> found;
  (void)platform::for_each_dir_entry(dir, [&](const platform::DirEntry& entry) {
    std::string_view raw = entry.name;
    std::string path = join(dir, raw);
    if (entry_is_folder(entry, path)) {
      if (is_skipped_dir(platform::utf8_lossy(raw))) return true;
      found = python_entry_in(path, visited);
      return !found;
    }
    if (std::find(kEntries.begin(), kEntries.end(), raw) != kEntries.end()) found = std::move(path);
    return !found;
  });
  return found;
}

}  // namespace

// Names match exactly and with case. Besides the list, it skips "net" followed only by digits and
// dots, as in "net8.0" or "net48", and version-like names such as "1.2.3". "network" and "2024"
// are walked: one has letters after "net", the other has no dot.
bool is_skipped_dir(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "node_modules", ".git",  "target",      "dist",  "build", "bin",      "obj",      ".vs",
      ".vscode",      ".idea", "__pycache__", ".venv", "venv",  ".next",    "packages", "runtimes",
      "native",       "lib",   "Ref",         "ref",   "logs",  ".DS_Store"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  auto digits_dots = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  };
  if (name.size() > 3 && name.starts_with("net") && digits_dots(name.substr(3))) return true;
  return !name.empty() && digits_dots(name) && name.find('.') != std::string_view::npos;
}

// Comparing whole components keeps /p/web from counting as the parent of /p/web-api. A folder
// outside the root keeps its full path before shortening.
std::string make_dir_label(const std::string& root, const std::string& dir) {
  auto base = components(root);
  auto parts = components(dir);
  if (parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin()))
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base.size()));
  if (parts.empty()) return ".";
  // Keeps the last three components: for root /p, the folder /p/a/b/c/d is labelled "b/c/d".
  std::size_t from = parts.size() > 3 ? parts.size() - 3 : 0;
  std::string label;
  for (std::size_t i = from; i < parts.size(); ++i) {
    // The root component is itself "/", so a second slash is left out: "/", "a", "b" gives "/a/b".
    if (!label.empty() && label.back() != '/') label += '/';
    label += parts[i];
  }
  return platform::utf8_lossy(label);
}

// Returns the path as bytes on disk, so callers convert it before it goes into a configuration.
std::optional<std::string> find_python_entry(const std::string& dir) {
  Visited visited;
  return python_entry_in(dir, visited);
}

// Names match whole, except that any name starting with "test" is a test: "test:unit" gives
// "test", while "dev:api" is in no list and gives "other".
std::string script_sub_type(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kRun = {"start",   "serve",    "run",       "server",
                                                           "preview", "electron", "start:dev", "start:prod"};
  static constexpr std::array<std::string_view, 8> kDev = {"dev",     "hot",       "hmr",        "watch",
                                                           "develop", "serve:dev", "dev:server", "dev:client"};
  static constexpr std::array<std::string_view, 11> kBuild = {"build",   "prod",      "dist",      "deploy",
                                                              "export",  "bundle",    "compile",   "package",
                                                              "release", "build:dev", "build:prod"};
  static constexpr std::array<std::string_view, 8> kTest = {"e2e",       "integration", "lint",   "check",
                                                            "typecheck", "type-check",  "format", "audit"};
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
  if (in(kRun)) return "run";
  if (in(kDev)) return "dev";
  if (in(kBuild)) return "build";
  if (name.starts_with("test") || in(kTest)) return "test";
  return "other";
}

// Appends to the caller's results and claimed set, so keys claimed earlier still block duplicates.
// root only shapes the labels, and the starting depth counts towards the limit.
Result<void> scan_run_configs(const std::string& root, const std::string& dir, std::vector<RunConfig>& results,
                              std::set<std::string>& claimed, std::uint32_t depth) {
  Walk walk{root, results, claimed};
  return walk.scan(dir, depth);
}

Result<std::vector<RunConfig>> detect(const std::string& path) {
  if (!is_folder(path)) return std::unexpected("Path does not exist or is not a directory: " + path);
  std::vector<RunConfig> results;
  std::set<std::string> claimed;
  // On failure the partial results are dropped and only the error is returned; a folder with no
  // known project files gives an empty list instead.
  if (auto r = scan_run_configs(path, path, results, claimed, 0); !r) return std::unexpected(r.error());
  return results;
}

}  // namespace velkor::run_configs
