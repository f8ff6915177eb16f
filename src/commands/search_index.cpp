// The file-name index: one walk of a folder tree kept in memory, and the name search over it.
#include <algorithm>
#include <utility>

#include "commands/search.h"

#include "bridge/json_text.h"
#include "platform/paths/paths.h"
#include "search_engine/search_engine.h"
#include "text/text.h"

namespace velkor::commands::search {

namespace fs = std::filesystem;

namespace {

class SearchCoreFeed final : public PathEngine {
 public:
  void add_path(const std::string& path) override { core_.add_path(path); }

 private:
  search_engine::SearchCore core_ = search_engine::SearchCore::for_file_index();
};

}  // namespace

PathEngineMaker file_index_engine() {
  return [] { return std::make_unique<SearchCoreFeed>(); };
}

FilenameSearchState::FilenameSearchState(PathEngineMaker make_engine) : make_engine_(std::move(make_engine)) {
  if (make_engine_) core_ = make_engine_();
}

std::uint64_t FilenameSearchState::begin_index(std::string root) {
  // What the last index kept is let go outside the locks: a big tree takes a while to free.
  std::unique_ptr<PathEngine> old_core;
  std::vector<std::string> old_paths;
  std::uint64_t ticket = 0;
  {
    std::scoped_lock lock(core_mu_, paths_mu_, root_mu_);
    ticket = ++ticket_;
    old_core = std::exchange(core_, make_engine_ ? make_engine_() : nullptr);
    old_paths.swap(paths_);
    root_ = std::move(root);
  }
  return ticket;
}

bool FilenameSearchState::add(std::uint64_t ticket, const std::string& path) {
  {
    std::lock_guard lock(core_mu_);
    if (ticket != ticket_) return false;
    if (core_) core_->add_path(path);
  }
  std::lock_guard lock(paths_mu_);
  if (ticket != ticket_) return false;
  paths_.push_back(path);
  return true;
}

std::optional<std::string> FilenameSearchState::root() const {
  std::lock_guard lock(root_mu_);
  return root_;
}

std::vector<std::string> FilenameSearchState::paths() const {
  std::lock_guard lock(paths_mu_);
  return paths_;
}

std::pair<std::optional<std::string>, std::vector<std::string>> FilenameSearchState::snapshot() const {
  std::scoped_lock lock(paths_mu_, root_mu_);
  return {root_, paths_};
}

namespace {

bool skipped(std::string_view name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint64_t index_tree(FilenameSearchState& state, std::uint64_t ticket, const std::string& root) {
  std::error_code ec;
  const fs::path top(root);
  auto top_status = fs::status(top, ec);
  if (!fs::exists(top_status)) return 0;
  if (!fs::is_directory(top_status)) return state.add(ticket, platform::utf8_lossy(root)) ? 1 : 0;

  std::uint64_t count = 0;
  // Open folders, deepest last: an explicit stack, as a tree may be deeper than a thread's stack
  // would like.
  std::vector<fs::directory_iterator> open;
  open.emplace_back(top, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  while (!open.empty()) {
    if (open.back() == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *open.back();
    // A folder that fails part-way (it vanished) is left with what was read of it.
    if (open.back().increment(ec); ec) open.back() = fs::directory_iterator();

    auto own = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      if (skipped(platform::utf8_lossy(entry.path().filename().native()))) continue;
      fs::directory_iterator inner(entry.path(), fs::directory_options::skip_permission_denied, ec);
      if (!ec) open.push_back(std::move(inner));
      continue;
    }
    // A link to a folder is neither kept nor entered; a broken link is kept.
    if (fs::is_symlink(own) && fs::is_directory(entry.status(ec))) continue;
    if (!state.add(ticket, platform::utf8_lossy(entry.path().native()))) break;
    ++count;
  }
  return count;
}

std::string relative_to_root(const std::string& path, const std::optional<std::string>& root) {
  if (!root || root->empty() || !path.starts_with(*root)) return path;
  std::string_view rest = std::string_view(path).substr(root->size());
  // "/p/app2/x" does not lie under "/p/app".
  if (!root->ends_with('/') && !rest.starts_with('/')) return path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? path : std::string(rest);
}

namespace {

// Hands each kept path whose file name holds the query to `hit`, relative to the root.
template <class F>
void each_name_hit(const std::vector<std::string>& paths, const std::optional<std::string>& root,
                   std::string_view query, F&& hit) {
  auto trimmed = text::trim(query);
  if (trimmed.empty()) return;
  const std::string needle = text::lower(trimmed);
  for (const auto& path : paths) {
    if (text::lower(file_name(path)).find(needle) != std::string::npos) hit(relative_to_root(path, root));
  }
}

}  // namespace

std::vector<std::string> search_names(const std::vector<std::string>& paths, const std::optional<std::string>& root,
                                      std::string_view query) {
  std::vector<std::string> hits;
  each_name_hit(paths, root, query, [&](std::string p) { hits.push_back(std::move(p)); });
  return hits;
}

bridge::JsonText search_names_text(const std::vector<std::string>& paths, const std::optional<std::string>& root,
                                   std::string_view query) {
  std::string out = "[";
  each_name_hit(paths, root, query, [&](const std::string& p) {
    if (out.size() > 1) out.push_back(',');
    bridge::append_json_string(out, p);
  });
  out.push_back(']');
  return bridge::JsonText(std::move(out));
}

}  // namespace velkor::commands::search
