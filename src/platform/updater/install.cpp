// Downloading an update and putting it in place of the running executable. The new file is
// written beside the target and renamed over it, so the target is either the old executable or
// the whole new one, and a running process keeps its own (now unlinked) file until it restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/updater/http.h"
#include "platform/updater/updater.h"

namespace velkor::updater {

namespace {

constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
constexpr std::string_view kDeleted = " (deleted)";

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> data) {
  auto r = platform::replace_file(target, data, 0755);
  if (!r) return fail(fmt::format("could not install the update to {}: {}", target.string(), r.error()));
  return {};
}

}  // namespace

Json progress_json(const Progress& p) {
  switch (p.kind) {
    case Progress::Kind::Started:
      return Json{{"event", "Started"},
                  {"data", {{"contentLength", p.content_length ? Json(*p.content_length) : Json(nullptr)}}}};
    case Progress::Kind::Progress: return Json{{"event", "Progress"}, {"data", {{"chunkLength", p.chunk_length}}}};
    case Progress::Kind::Finished: break;
  }
  return Json{{"event", "Finished"}};
}

Result<void> download_and_install(const Update& update, std::string_view pubkey_b64,
                                  const std::filesystem::path& target, const ProgressFn& progress,
                                  const HttpOptions& http) {
  auto report = [&](const Progress& p) {
    if (progress) progress(p);
  };
  // Checked as it arrives, so a large update is not read a second time once it is in.
  auto check = MinisignVerifier::start(pubkey_b64, update.signature);
  if (!check) return fail(check.error());
  std::vector<std::uint8_t> data;
  detail::HttpHandlers handlers;
  handlers.on_start = [&](std::optional<std::uint64_t> length) {
    if (length && *length <= kMaxUpdateBytes) data.reserve(*length);
    report({Progress::Kind::Started, length, 0});
  };
  handlers.on_data = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    if (data.size() + bytes.size() > kMaxUpdateBytes) return fail("the update is larger than 512 MiB");
    data.insert(data.end(), bytes.begin(), bytes.end());
    check->update(bytes);
    report({Progress::Kind::Progress, 0, bytes.size()});
    return {};
  };
  if (auto r = detail::http_get(update.url, http, "downloading the update", handlers); !r) return fail(r.error());
  report({Progress::Kind::Finished, std::nullopt, 0});

  if (auto v = check->finish(data); !v) return fail(v.error());

  // Two installs at once would race for the same rename.
  static std::mutex install_mu;
  std::lock_guard lock(install_mu);
  return replace_file(target, data);
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("could not find the running executable: {}", ec.message()));
  // After an earlier install in this run the link names the replaced file.
  std::string s = exe.string();
  if (s.ends_with(kDeleted)) s.erase(s.size() - kDeleted.size());
  return std::filesystem::path(s);
}

}  // namespace velkor::updater
