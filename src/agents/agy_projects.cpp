/*
 * Builds one list of projects from a folder of JSON files and a JSON map of folders, then finds
 * the project that a path belongs to. The folder is read before the map, because a map entry
 * either adds its folder to a project already in the list or makes a new one. Folder texts pass
 * through uri_to_path on the way in, so the lookup can compare plain strings. The lookup works on
 * pointers into the finished list and goes from exact folders down to similar names. A file that
 * is missing, too large or malformed adds nothing and raises no error.
 */
#include "agents/agy_projects.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::agents {

namespace fs = std::filesystem;

namespace {

// Antigravity writes these files a few KiB each; anything far larger is not one of them and is
// skipped like an unreadable file, so a lookup never reads without bound.
constexpr std::size_t kProjectFileCap = 4u << 20;
constexpr std::size_t kGitFileCap = 64u << 10;

constexpr std::string_view kDefaultId = "default-cli-project";
constexpr std::string_view kDefaultName = "CLI Project";

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

std::optional<nlohmann::json> read_json(const fs::path& p) {
  auto text = platform::read_regular_file(p, kProjectFileCap);
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test turns into nullopt.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// A missing key, a value that is not text and a document that is not an object all give the empty
// text, so callers need only one test.
std::string text_at(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A resource names its folder by the first of these that is text.
std::optional<std::string> resource_folder(const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  // "gitFolder" wins over "folder", and a "folderUri" on the resource itself comes last. An outer
  // object without a text "folderUri" does not end the search.
  for (const char* outer : {"gitFolder", "folder"}) {
    auto it = r.find(outer);
    if (it == r.end() || !it->is_object()) continue;
    auto uri = it->find("folderUri");
    if (uri != it->end() && uri->is_string()) return uri->get<std::string>();
  }
  auto uri = r.find("folderUri");
  if (uri != r.end() && uri->is_string()) return uri->get<std::string>();
  return std::nullopt;
}

void add_folder(AgyProject& p, std::string folder) {
  // An empty folder must stay out: within("/home/u/app", "") is true, because every text starts
  // with nothing and the next character is '/', so its project would hold every absolute path.
  if (folder.empty()) return;
  if (std::find(p.folders.begin(), p.folders.end(), folder) == p.folders.end()) p.folders.push_back(std::move(folder));
}

std::optional<AgyProject> read_project_file(const fs::path& p) {
  auto doc = read_json(p);
  if (!doc) return std::nullopt;
  AgyProject project{text_at(*doc, "id"), text_at(*doc, "name"), {}, false};
  if (project.id.empty() && project.name.empty()) return std::nullopt;
  if (doc->is_object()) {
    auto res = doc->find("projectResources");
    if (res != doc->end() && res->is_object()) {
      auto list = res->find("resources");
      if (list != res->end() && list->is_array()) {
        for (const auto& r : *list) {
          if (auto folder = resource_folder(r)) add_folder(project, uri_to_path(*folder));
        }
      }
    }
  }
  project.is_default = project.id == kDefaultId || project.name == kDefaultName;
  return project;
}

void read_project_dir(const fs::path& dir, std::vector<AgyProject>& out) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return;
  fs::directory_iterator it(dir, ec), end;
  // A failed step sets ec and ends the loop; the projects read until then are kept.
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    if (auto project = read_project_file(path)) out.push_back(std::move(*project));
  }
}

void read_project_map(const fs::path& file, std::vector<AgyProject>& out) {
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return;
  auto doc = read_json(file);
  if (!doc || !doc->is_object()) return;
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return;
  // The JSON object keeps its members sorted by key, byte by byte.
  for (const auto& [key, value] : projects->items()) {
    std::string folder = uri_to_path(key);
    if (folder.empty() || folder == "/") continue;
    std::string target = value.is_string() ? value.get<std::string>() : std::string();
    // The search also sees projects added by earlier keys. If no project file is called "web",
    // {"/a": "web", "/b": "Web"} gives one project "web" with both folders.
    auto found = std::find_if(out.begin(), out.end(), [&](const AgyProject& p) {
      return ascii_iequals(p.name, target) || ascii_iequals(p.id, target);
    });
    if (found != out.end()) {
      add_folder(*found, std::move(folder));
    } else if (!target.empty() && target != "project") {
      // The map has a single text for the project, so it serves as both id and name.
      out.push_back(AgyProject{target, target, {std::move(folder)}, false});
    }
  }
}

bool has_folder(const AgyProject& p, std::string_view folder) {
  return std::find(p.folders.begin(), p.folders.end(), folder) != p.folders.end();
}

// `path` is `folder` or lies inside it: "/home/u/application" is not inside "/home/u/app".
bool within(std::string_view path, std::string_view folder) {
  // The character after the folder is read only when path is longer, so the index stays in range.
  // The folder must have no trailing "/", which uri_to_path sees to.
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The main work tree of a linked work tree at `dir`, from its ".git" file. Git reads a relative
// "gitdir:" from the folder that holds that file, so it is joined to `dir`, not to our own folder.
std::optional<std::string> main_work_tree(const std::string& dir) {
  // A path holding a NUL names no file; the system would read it only up to the NUL.
  if (dir.find('\0') != std::string::npos) return std::nullopt;
  const fs::path dot_git = fs::path(dir) / ".git";
  std::error_code ec;
  // In a main work tree ".git" is a folder, so the search ends here for it. Only `dir` itself is
  // looked at, not its parents.
  if (!fs::is_regular_file(dot_git, ec)) return std::nullopt;
  auto content = platform::read_regular_file(dot_git, kGitFileCap);
  if (!content) return std::nullopt;
  std::optional<std::string> link;
  std::string_view rest = *content;
  while (!rest.empty() && !link) {
    auto nl = rest.find('\n');
    auto line = text::trim(rest.substr(0, nl));
    if (line.starts_with("gitdir:")) link = std::string(text::trim(line.substr(7)));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (!link) return std::nullopt;
  fs::path cur(*link);
  if (cur.is_relative()) cur = (fs::path(dir) / cur).lexically_normal();
  // Climbs until the last part is ".git": "/home/u/app/.git/worktrees/fix" takes two steps up and
  // gives "/home/u/app". A link with no such part, as for a bare repository, ends in nullopt.
  for (;;) {
    if (cur.empty() || cur == cur.root_path()) return std::nullopt;  // no parent left
    if (cur.filename() == ".git") return uri_to_path(cur.parent_path().string());
    cur = cur.parent_path();
  }
}

const AgyProject* first(const std::vector<const AgyProject*>& projects, auto pred) {
  for (const auto* p : projects) {
    if (pred(*p)) return p;
  }
  return nullptr;
}

const AgyProject* lookup(const std::vector<const AgyProject*>& projects, const std::string& path) {
  if (auto* p = first(projects, [&](const AgyProject& p) { return has_folder(p, path); })) return p;

  const AgyProject* best = nullptr;
  std::size_t best_len = 0;
  for (const auto* p : projects) {
    for (const auto& f : p->folders) {
      // The longest folder wins: for "/home/u/app/web/src", "/home/u/app/web" (15) beats
      // "/home/u/app" (11). On equal lengths the earlier project stays.
      if (within(path, f) && (!best || f.size() > best_len)) {
        best = p;
        best_len = f.size();
      }
    }
  }
  if (best) return best;

  if (auto main = main_work_tree(path)) {
    auto* p = first(projects, [&](const AgyProject& p) {
      return std::any_of(p.folders.begin(), p.folders.end(), [&](const std::string& f) { return within(*main, f); });
    });
    if (p) return p;
  }

  const fs::path fs_path(path);
  const std::string final_name = fs_path.filename().string();
  if (final_name.empty() || final_name == "..") return nullptr;

  // "wt-app", "fix-app": a work tree or checkout named after its main folder with a short prefix.
  if (auto dash = final_name.find('-'); dash != std::string::npos) {
    // Only the first dash splits: "/home/u/fix-my-app" gives "fix" and "my-app", so the sibling
    // tried first is "/home/u/my-app".
    std::string prefix = final_name.substr(0, dash), rest = final_name.substr(dash + 1);
    // An empty rest, as from "app-", must not go on, since it would equal the name of a project
    // that has none.
    if (!rest.empty() && text::lower(prefix).size() <= 12) {
      const std::string sibling = uri_to_path((fs_path.parent_path() / rest).string());
      if (auto* p = first(projects, [&](const AgyProject& p) { return has_folder(p, sibling); })) return p;
      auto* p = first(projects, [&](const AgyProject& p) {
        if (ascii_iequals(p.name, rest)) return true;
        return std::any_of(p.folders.begin(), p.folders.end(),
                           [&](const std::string& f) { return ascii_iequals(fs::path(f).filename().string(), rest); });
      });
      if (p) return p;
    }
  }
  return first(projects, [&](const AgyProject& p) { return ascii_iequals(p.name, final_name); });
}

}  // namespace

void to_json(Json& j, const AgyProject& p) {
  j = Json{{"id", p.id}, {"name", p.name}, {"folders", p.folders}, {"is_default", p.is_default}};
}

std::string uri_to_path(std::string_view text) {
  std::string_view s = text::trim(text);
  if (s.starts_with("file://localhost")) s.remove_prefix(16);
  else if (s.starts_with("file://")) s.remove_prefix(7);
  // Noted before the slashes go, so that "/" stays "/" while a blank text stays empty.
  const bool rooted = s.starts_with('/');
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty() && rooted) return "/";
  return std::string(s);
}

std::vector<AgyProject> list_antigravity_projects_at(const fs::path& project_dir, const fs::path& project_map) {
  std::vector<AgyProject> out;
  read_project_dir(project_dir, out);
  read_project_map(project_map, out);
  if (std::none_of(out.begin(), out.end(), [](const AgyProject& p) { return p.is_default; })) {
    out.push_back(AgyProject{std::string(kDefaultId), std::string(kDefaultName), {}, true});
  }
  std::vector<std::pair<std::string, AgyProject>> keyed;
  keyed.reserve(out.size());
  // std::move(p) is only a cast here. The move happens inside emplace_back, after text::lower has
  // read the name, whatever the order of the arguments.
  for (auto& p : out) keyed.emplace_back(text::lower(p.name), std::move(p));
  // Stable, so projects with the same lowered name keep their reading order, those from files
  // before those from the map.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_default != b.second.is_default) return !a.second.is_default;
    return a.first < b.first;
  });
  out.clear();
  for (auto& [key, p] : keyed) out.push_back(std::move(p));
  return out;
}

std::vector<AgyProject> list_antigravity_projects() {
  auto home = platform::home_dir();
  // Empty paths make both readers return at once, which leaves just the default project.
  if (!home) return list_antigravity_projects_at({}, {});
  return list_antigravity_projects_at(*home / ".gemini/config/projects", *home / ".gemini/projects.json");
}

std::optional<AgyProject> resolve_antigravity_project_for_path(std::string_view path) {
  const auto projects = list_antigravity_projects();
  const std::string p = uri_to_path(path);
  if (p.empty()) return std::nullopt;
  // These point into `projects`, which must stay unchanged until the lookup is done. The result is
  // returned as a copy because the list dies with this call.
  std::vector<const AgyProject*> candidates;
  for (const auto& project : projects) {
    if (!project.is_default) candidates.push_back(&project);
  }
  if (const auto* found = lookup(candidates, p)) return *found;
  return std::nullopt;
}

}  // namespace velkor::agents
