// Pasted pictures kept as files for the agents to read, and their count and removal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli_sessions/runs.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

Json to_json(const PasteTmpStats& v) {
  Json j = Json::object();
  j["count"] = v.count;
  j["bytes"] = v.bytes;
  return j;
}

Json to_json(const PasteTmpClearResult& v) {
  Json j = Json::object();
  j["removed"] = v.removed;
  j["bytes"] = v.bytes;
  j["skipped"] = v.skipped;
  j["errors"] = v.errors;
  return j;
}

// Decides which files are counted and removed, so it must go on matching the names
// `write_paste_file` makes. Case is ignored: "Tarnix_Clip_5.PNG" passes.
bool is_paste_file_name(std::string_view name) {
  if (!text::is_utf8(name)) return false;
  const std::string low = text::lower(name);
  return low.ends_with(".png") && (low.starts_with("tarnix_clip_") || low.starts_with("velkor_clip_"));
}

// A folder that cannot be opened gives an empty list, and an error partway gives the files found
// so far. The result is sorted because a directory is read in no fixed order.
std::vector<fs::path> paste_tmp_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    struct stat st {};
    // A link counts by what it names.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!is_paste_file_name(p.filename().native())) continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// A file that has gone since it was listed counts as 0 bytes.
std::uint64_t size_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
}  // namespace

PasteTmpStats paste_tmp_stats_at(const fs::path& folder) {
  PasteTmpStats stats;
  for (const auto& p : paste_tmp_files(folder)) {
    ++stats.count;
    stats.bytes += size_of(p);
  }
  return stats;
}

PasteTmpClearResult clear_paste_tmp_at(const fs::path& folder) {
  PasteTmpClearResult result;
  for (const auto& p : paste_tmp_files(folder)) {
    // The size has to be read before the removal, as there is nothing left to ask afterwards.
    const std::uint64_t size = size_of(p);
    if (::unlink(p.c_str()) == 0) {
      ++result.removed;
      result.bytes += size;
      continue;
    }
    // Saved at once, since later calls may change `errno`.
    const int error = errno;
    ++result.skipped;
    // Each failure is counted, but only the first five are described: seven failures give 7
    // skipped and five messages.
    if (result.errors.size() < 5) {
      const std::string name = p.filename().native();
      result.errors.push_back(
          fmt::format("{}: {}", text::is_utf8(name) && !name.empty() ? name : "?", platform::os_error(error)));
    }
  }
  return result;
}

// With 1700 as `ms` the first name is tarnix_clip_1700.png, then tarnix_clip_1700_1.png and so on,
// for at most 1000 tries. The mode lets only the owner read and write the file.
Result<fs::path> write_paste_file(const fs::path& folder, std::int64_t ms, std::string_view png) {
  // Two pastes in one millisecond each get a file of their own; nothing already there is opened.
  for (int n = 0; n < 1000; ++n) {
    const std::string name =
        n == 0 ? fmt::format("tarnix_clip_{}.png", ms) : fmt::format("tarnix_clip_{}_{}.png", ms, n);
    const fs::path path = folder / name;
    auto made = platform::create_new_file(path, png, 0600);
    if (made) return path;
    // Only a taken name is worth another try; any other error ends the search at once.
    if (made.error() != EEXIST)
      return fail(fmt::format("Failed to write temp image: {}", platform::os_error(made.error())));
  }
  return fail(fmt::format("Failed to write temp image: {}", platform::os_error(EEXIST)));
}

}  // namespace velkor::cli_sessions
