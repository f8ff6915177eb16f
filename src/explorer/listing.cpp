// Folder listings. Each folder is opened by its whole path and its entries are read relative to
// the open folder, so a big tree costs one path lookup per folder, not per entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "explorer/explorer.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"

namespace velkor::explorer {

namespace {

bool entry_order(const FileEntry& a, const FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return a.name < b.name;  // std::string compares bytes as unsigned
}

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
  std::string failure;
  const bool shown_slash = !shown.empty() && shown.back() == '/';
  auto read = platform::for_each_dir_entry(raw, [&](const platform::DirEntry& ent) {
    if (++budget.listed > budget.max) {
      failure = fmt::format("{} holds more than {} entries: list a smaller folder", budget.top, budget.max);
      return false;
    }
    const std::string_view raw_name = ent.name;
    struct stat st {};
    if (::fstatat(ent.dir_fd, raw_name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = platform::os_error(errno);
      return false;
    }
    FileEntry e;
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
    return true;
  });
  if (!read) return fail(platform::os_error(read.error().error));
  if (!failure.empty()) return fail(failure);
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
