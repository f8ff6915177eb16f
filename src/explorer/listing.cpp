// Folder listings. Each folder is opened by its whole path and its entries are read relative to
// the open folder, so a big tree costs one path lookup per folder, not per entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "explorer/explorer.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"

namespace velkor::explorer {

void to_json(Json& j, const FileEntry& e) {
  // Built member by member in their order: a big tree has one such object per entry.
  Json::object_t members;
  members.reserve(6);
  members.emplace_back("name", e.name);
  members.emplace_back("path", e.path);
  members.emplace_back("is_dir", e.is_dir);
  members.emplace_back("size", e.size);
  members.emplace_back("modified", e.modified ? Json(*e.modified) : Json(nullptr));
  if (e.children) {
    Json::array_t list;
    list.reserve(e.children->size());
    for (const auto& c : *e.children) list.emplace_back(c);
    members.emplace_back("children", std::move(list));
  } else {
    members.emplace_back("children", nullptr);
  }
  j = Json(std::move(members));
}

namespace {

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_entries(std::string& out, const std::vector<FileEntry>& entries) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : entries) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    bridge::append_json_string(out, e.name);
    out += ",\"path\":";
    bridge::append_json_string(out, e.path);
    out += e.is_dir ? ",\"is_dir\":true,\"size\":" : ",\"is_dir\":false,\"size\":";
    append_number(out, e.size);
    out += ",\"modified\":";
    if (e.modified) append_number(out, *e.modified);
    else out += "null";
    out += ",\"children\":";
    if (e.children) append_entries(out, *e.children);
    else out += "null";
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

bridge::JsonText listing_text(const std::vector<FileEntry>& entries) {
  std::string out;
  append_entries(out, entries);
  return bridge::JsonText(std::move(out));
}

namespace {

bool entry_order(const FileEntry& a, const FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return a.name < b.name;  // std::string compares bytes as unsigned
}

struct Dir {
  DIR* d = nullptr;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

// `raw` is the folder's path as bytes (what the system opens), `shown` the same as text;
// `budget` counts the entries of the whole listing against its cap.
struct Budget {
  std::size_t listed = 0;
  std::size_t max;
  std::string top;
};

Result<std::vector<FileEntry>> list(const std::string& raw, const std::string& shown, bool recursive, Budget& budget) {
  std::vector<FileEntry> out;
  // Folders to descend into, by index into `out` and raw name: the folder is closed first, so a
  // deep tree holds one descriptor at a time.
  std::vector<std::pair<std::size_t, std::string>> folders;
  {
    platform::UniqueFd fd(::open(raw.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(platform::os_error(errno));
    Dir dir{::fdopendir(fd.get())};
    if (!dir.d) return fail(platform::os_error(errno));
    int dfd = fd.release();
    const bool shown_slash = !shown.empty() && shown.back() == '/';
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir.d);
      if (!ent) {
        if (errno != 0) return fail(platform::os_error(errno));
        break;
      }
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (++budget.listed > budget.max) {
        return fail(fmt::format("{} holds more than {} entries: list a smaller folder", budget.top, budget.max));
      }
      struct stat st{};
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(platform::os_error(errno));
      FileEntry e;
      std::string_view raw_name(name);
      e.name = platform::utf8_lossy(raw_name);
      e.path.reserve(shown.size() + 1 + e.name.size());
      e.path.append(shown);
      if (!shown_slash) e.path.push_back('/');
      e.path.append(e.name);
      e.is_dir = S_ISDIR(st.st_mode);
      e.size = static_cast<std::uint64_t>(st.st_size);
      if (st.st_mtim.tv_sec >= 0) e.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
      if (recursive && e.is_dir) folders.emplace_back(out.size(), std::string(raw_name));
      out.push_back(std::move(e));
    }
  }
  const bool slash = !raw.empty() && raw.back() == '/';
  for (auto& [index, raw_name] : folders) {
    std::string child = raw;
    if (!slash) child.push_back('/');
    child.append(raw_name);
    auto sub = list(child, out[index].path, true, budget);
    if (!sub) return sub;
    out[index].children = std::move(*sub);
  }
  std::sort(out.begin(), out.end(), entry_order);
  return out;
}

}  // namespace

Result<std::vector<FileEntry>> read_dir_shallow(const std::string& dir, std::size_t max_entries) {
  Budget budget{0, max_entries, platform::utf8_lossy(dir)};
  return list(dir, budget.top, false, budget);
}

Result<std::vector<FileEntry>> read_dir_recursive(const std::string& dir, std::size_t max_entries) {
  Budget budget{0, max_entries, platform::utf8_lossy(dir)};
  return list(dir, budget.top, true, budget);
}

}  // namespace velkor::explorer
