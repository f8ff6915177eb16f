// Where the bundles live, writing them, and reading back what is installed.
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "platform/paths/paths.h"
#include "services/services.h"

namespace velkor::services {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxInfoPlist = 1 << 20;

fs::path bundle(const fs::path& dir, std::string_view name) { return dir / fmt::format("{}.workflow", name); }

// Through a temporary file in the same folder, so a reader never sees half a file.
std::string write_file(const fs::path& target, const std::string& content) {
  fs::path tmp = target;
  tmp += fmt::format(".tmp-{}", ::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return fmt::format("cannot write {}", tmp.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fmt::format("cannot replace {}: {}", target.string(), ec.message());
  }
  return {};
}

// Both the launch and an install request may update at once; one writer at a time keeps them
// from deleting each other's half-written bundle.
std::mutex& update_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

bool install_supported() {
  // The Finder, LaunchServices and the pasteboard server that read these bundles are macOS's.
  return false;
}

std::optional<fs::path> services_dir() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Services";
}

void write_workflow(const fs::path& dir, const Workflow& w) {
  fs::path contents = bundle(dir, w.name) / "Contents";
  std::error_code ec;
  fs::create_directories(contents / "Resources", ec);
  (void)write_file(contents / "Info.plist",
                   info_plist(fmt::format("{}.{}", kBundleIdentifier, w.suffix), w.name, kWorkflowVersion));

  std::string document = document_wflow(script_text(w.kind, w.option), action_uuid(w.id));
  std::string error = document.empty() ? std::string("the property-list writer produced nothing")
                                       : write_file(contents / "Resources" / "document.wflow", document);
  if (!error.empty())
    std::fprintf(stderr, "[Services] Failed to write document.wflow for %s: %s\n", std::string(w.name).c_str(),
                 error.c_str());
}

std::optional<std::string> bundle_version(const fs::path& dir, std::string_view name) {
  fs::path file = bundle(dir, name) / "Contents" / "Info.plist";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxInfoPlist || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return std::nullopt;

  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> version;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t value = plist_dict_get_item(root, "CFBundleShortVersionString");
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(value, &text);
      if (text) version = text;
      std::free(text);
    }
  }
  plist_free(root);
  return version;
}

bool bundles_present(const fs::path& dir) {
  for (const auto& w : workflows()) {
    std::error_code ec;
    // Any kind of entry counts, a dangling link included.
    if (!fs::exists(fs::symlink_status(bundle(dir, w.name), ec))) return false;
  }
  return true;
}

void update_workflows(const fs::path& dir) {
  std::lock_guard lock(update_lock());
  for (const auto& w : workflows()) {
    if (bundle_version(dir, w.name) == kWorkflowVersion) continue;
    std::printf("[Services] Installing/updating %s → v%s\n", std::string(w.name).c_str(),
                std::string(kWorkflowVersion).c_str());
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(dir / fmt::format("{}.service", w.name), ec);
    fs::remove_all(bundle(dir, w.name), ec);
    write_workflow(dir, w);
  }
}

void ensure_services() {
  // Without the Finder there is nothing to install into; bundles written into a ~/Library that
  // nothing reads would only leave clutter in the user's home.
  if (!install_supported()) return;
  if (auto dir = services_dir()) update_workflows(*dir);
}

}  // namespace velkor::services
