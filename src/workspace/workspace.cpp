// Listing, reading, creating, renaming and changing workspace files.
#include "workspace/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".code-workspace";

// Any stat() failure reads as absent, and a symbolic link is judged by its target, so a link to
// nothing is absent too.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The folder that holds `p`: none for "/" and "", the empty path for a bare name.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path();
}

std::string text_of(const fs::path& p) { return platform::utf8_lossy(p.native()); }

// A name that is one file name: never a path of its own, nor "." or "..".
Result<std::string> workspace_name(const std::string& given) {
  std::string name(text::trim(given));
  if (name.empty()) return fail("Workspace name cannot be empty");
  // A '/' would move the file to another directory, and a NUL would cut the name short in the C
  // calls that take the path.
  if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return fail(fmt::format("Invalid workspace name: {}", name));
  }
  return name;
}

// From "/w/demo.code-workspace" this takes the name "demo" and the main directory "/w".
WorkspaceData data_of(const std::string& ws_path, std::vector<WorkspaceFolder> folders) {
  fs::path p(ws_path);
  return WorkspaceData{ws_path, text_of(p.stem()), text_of(p.parent_path()), std::move(folders)};
}

}  // namespace

Result<Workspace> read_workspace(const std::string& path) {
  auto content = platform::read_regular_file(path);
  if (!content) {
    const auto& f = content.error();
    return fail(f.error != 0 ? platform::os_error(f.error) : f.reason);
  }
  if (!text::is_utf8(*content)) return fail("stream did not contain valid UTF-8");
  auto w = parse(*content);
  if (!w) return w;
  // A resolved_path stored in the file is replaced by one worked out from where the file is now,
  // so a moved workspace does not report its old place.
  if (auto dir = parent_of(path)) {
    for (auto& f : w->folders) {
      fs::path folder(f.path);
      if (folder.is_absolute()) {
        f.resolved_path = f.path;
        continue;
      }
      fs::path joined = *dir / folder;
      std::error_code ec;
      // canonical() needs the folder to exist; otherwise the joined path is kept, so a workspace
      // with a vanished folder still loads. For "/w/demo.code-workspace" and no links in the way,
      // "../lib" becomes "/lib" if it exists and "/w/../lib" if not.
      fs::path canonical = fs::canonical(joined, ec);
      f.resolved_path = text_of(ec ? joined : canonical);
    }
  }
  return w;
}

Result<void> write_workspace(const std::string& path, const Workspace& w) {
  std::string text = print(w);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The mode is handed over explicitly, less the umask bits: a umask of 022 gives 0644.
  auto r = platform::write_replacing(path, bytes, 0666 & ~platform::current_umask());
  if (!r) {
    const auto& f = r.error();
    return fail(fmt::format("Write workspace: {}", f.error != 0 ? platform::os_error(f.error) : f.reason));
  }
  return {};
}

Result<std::vector<std::string>> list_workspaces(const std::string& dir) {
  std::vector<std::string> out;
  auto read = platform::for_each_dir_entry(dir, [&](const platform::DirEntry& ent) {
    const std::string_view name = ent.name;
    // The extension follows the last dot; a name whose only dot leads has none.
    auto dot = name.rfind('.');
    // An entry is matched by its name alone, case included, and ".code-workspace" by itself is
    // skipped.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot) != kExtension) return true;
    out.push_back(text_of(fs::path(dir) / name));
    return true;
  });
  if (!read) return fail(platform::os_error(read.error().error));
  std::sort(out.begin(), out.end());
  return out;
}

Result<WorkspaceData> ensure_workspace(const std::string& folder_dir, const std::string& given_name) {
  auto name = workspace_name(given_name);
  if (!name) return fail(name.error());
  fs::path file = fs::path(folder_dir) / (*name + std::string(kExtension));
  // An existing file is read and reported, not written over; if it cannot be read or parsed, the
  // call fails and leaves it alone.
  if (present(file)) {
    auto w = read_workspace(file.string());
    if (!w) return fail(w.error());
    return WorkspaceData{text_of(file), *name, folder_dir, std::move(w->folders)};
  }
  if (!present(folder_dir)) return fail(fmt::format("Folder does not exist: {}", folder_dir));
  Workspace w;
  // The new file lists its own folder as ".", which still holds if the directory is moved.
  w.folders.push_back(WorkspaceFolder{*name, ".", folder_dir, nullptr});
  // Without this the file would hold null settings rather than an empty object.
  w.settings = std::make_shared<const Json>(Json::object());
  if (auto r = write_workspace(file.string(), w); !r) return fail(r.error());
  return WorkspaceData{text_of(file), *name, folder_dir, std::move(w.folders)};
}

Result<std::string> rename_workspace(const std::string& ws_path, const std::string& new_name) {
  auto name = workspace_name(new_name);
  if (!name) return fail(name.error());
  auto dir = parent_of(ws_path);
  if (!dir) return fail("No parent for workspace file");
  fs::path target = *dir / (*name + std::string(kExtension));
  // rename() replaces an existing target silently, hence the check; giving the file the name it
  // already has is let through.
  if (present(target) && target != fs::path(ws_path))
    return fail(fmt::format("File already exists: {}", text_of(target)));
  if (::rename(ws_path.c_str(), target.c_str()) != 0) {
    return fail(fmt::format("Rename workspace: {}", platform::os_error(errno)));
  }
  return text_of(target);
}

// With existing "/a/b" as base and "/a/c/d" as target, the shared parts are "/" and "a"; one ".."
// leaves "b", then "c" and "d" follow: "../c/d". The base itself gives ".", and "/a/b/c" gives
// "./c".
std::string relative_path(const std::string& base, const std::string& target) {
  std::error_code ec;
  // Both sides have their links resolved so that two spellings of one folder share their parts; a
  // path that cannot be resolved is used as given.
  fs::path b = fs::canonical(base, ec);
  if (ec) b = base;
  fs::path t = fs::canonical(target, ec);
  if (ec) t = target;
  // Components as a path parser gives them: the root, then the names; "" and "." say nothing.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p) {
      if (c.empty() || c == ".") continue;
      out.push_back(c);
    }
    return out;
  };
  auto bs = parts(b), ts = parts(t);
  std::size_t k = 0;
  while (k < bs.size() && k < ts.size() && bs[k].native() == ts[k].native()) ++k;
  std::vector<std::string> rel;
  for (std::size_t i = k; i < bs.size(); ++i) rel.push_back("..");
  for (std::size_t i = k; i < ts.size(); ++i) {
    if (ts[i] == ts[i].root_path() || ts[i] == "..") continue;
    rel.push_back(text_of(ts[i]));
  }
  if (rel.empty()) return ".";
  std::string joined;
  for (const auto& r : rel) joined += (joined.empty() ? "" : "/") + r;
  return joined.starts_with("..") ? joined : "./" + joined;
}

Result<WorkspaceData> add_folder(const std::string& ws_path, const std::string& folder_path) {
  auto w = read_workspace(ws_path);
  if (!w) return fail(w.error());
  auto dir = parent_of(ws_path);
  if (!dir) return fail("No parent for workspace file");
  std::string rel = relative_path(dir->string(), folder_path);
  // The stored text is compared with the computed relative form, and a match leaves the file
  // unwritten.
  bool known = std::any_of(w->folders.begin(), w->folders.end(), [&](const auto& f) { return f.path == rel; });
  if (!known) {
    w->folders.push_back(WorkspaceFolder{std::nullopt, rel, folder_path, nullptr});
    if (auto r = write_workspace(ws_path, *w); !r) return fail(r.error());
  }
  return data_of(ws_path, std::move(w->folders));
}

// The index counts from 0 in the order of the file, which read_workspace() keeps; with an empty
// list every index is out of range.
Result<WorkspaceData> remove_folder(const std::string& ws_path, std::uint64_t index) {
  auto w = read_workspace(ws_path);
  if (!w) return fail(w.error());
  if (index >= w->folders.size()) return fail(fmt::format("Folder index {} out of range", index));
  w->folders.erase(w->folders.begin() + static_cast<std::ptrdiff_t>(index));
  // The file is written before the folders are moved into the result, since print() reads them
  // from the workspace.
  if (auto r = write_workspace(ws_path, *w); !r) return fail(r.error());
  return data_of(ws_path, std::move(w->folders));
}

}  // namespace velkor::workspace
