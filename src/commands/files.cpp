/*
 * Reads a folder entry by entry, stats each one and returns a sorted vector, which to_json turns
 * into nested JSON. Both commands go through list(), and only read_dir can make it call itself for
 * sub-folders. A top folder that cannot be opened fails the call.
 */
#include "commands/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "text/text.h"

namespace velkor::commands::files {

namespace fs = std::filesystem;

void to_json(Json& j, const FileEntry& e) {
  // `children` is always written: null for files and shallow listings, an array (possibly empty)
  // for folders in a recursive one.
  j = Json{{"name", e.name}, {"path", e.path},         {"is_dir", e.is_dir},
           {"size", e.size}, {"modified", e.modified}, {"children", nullptr}};
  if (e.children) {
    Json list = Json::array();
    // Each push_back converts the child through this same function, so the whole subtree is
    // written.
    for (const auto& c : *e.children) list.push_back(c);
    j["children"] = std::move(list);
  }
}

namespace {

bool entry_order(const FileEntry& a, const FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  auto la = text::ascii_lower(a.name), lb = text::ascii_lower(b.name);
  if (la != lb) return la < lb;
  // Names equal but for ASCII case fall back to byte order, so "README" comes before "readme"
  // whatever order the system listed them in.
  return a.name < b.name;
}

Result<std::vector<FileEntry>> list(const fs::path& dir, bool recursive) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return fail(fmt::format("Failed to read directory {}: {}", dir.string(), ec.message()));
  std::vector<FileEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("Failed to read directory {}: {}", dir.string(), ec.message()));
    const fs::path& p = it->path();
    FileEntry e;
    e.name = p.filename().string();
    e.path = p.string();
    // A link shows what it points to; a dangling one shows as the link itself.
    struct stat st{};
    // Stays false for a dangling link, which needs no flag: the mode lstat gives it is not a
    // directory's, so the descent below is skipped anyway.
    bool link = false;
    if (::stat(p.c_str(), &st) != 0) {
      if (::lstat(p.c_str(), &st) != 0) continue;  // gone since it was listed
    } else {
      struct stat lst{};
      link = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    }
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified = static_cast<std::int64_t>(st.st_mtime);
    if (recursive && e.is_dir) {
      if (link) {
        // An empty list rather than none, so a linked folder still serializes as a folder with
        // `[]`.
        e.children = std::vector<FileEntry>{};
      } else {
        // An unreadable sub-folder is listed without content rather than failing the whole list.
        auto sub = list(p, true);
        e.children = sub ? std::move(*sub) : std::vector<FileEntry>{};
      }
    }
    out.push_back(std::move(e));
  }
  // Runs once per call, so in a recursive listing each level is already sorted when its parent
  // stores it.
  std::ranges::sort(out, entry_order);
  return out;
}

}  // namespace

Result<std::vector<FileEntry>> read_dir(bridge::PathArg path, std::optional<bool> recursive) {
  return list(fs::path(std::string_view(path)), recursive.value_or(false));
}

Result<std::vector<FileEntry>> read_dir_children(bridge::PathArg path) {
  return list(fs::path(std::string_view(path)), false);
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // A listing may wait on a slow or huge folder: not on the settings lane.
  t.add<&read_dir>("read_dir", Lane::Sync, keys("path", "recursive"), bridge::read_on_slow("path"));
  t.add<&read_dir_children>("read_dir_children", Lane::Sync, keys("path"), bridge::read_on_slow("path"));
}

}  // namespace velkor::commands::files
