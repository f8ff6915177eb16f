#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/cli_sessions.h"
#include "cli_sessions/json_view.h"
#include "db/db.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t CHILDREN_LISTED = 8;
constexpr std::size_t TITLE_CHARS = 90;
// OpenCode writes its store while it runs; a reader waits this long for its lock, then gives up.
constexpr std::chrono::milliseconds STORE_BUSY{1500};

// SQLite opens the store, and a journal or write-ahead file beside it when there is one, with an
// open that waits: a FIFO in any of those places would hold the listing for good. Each must be a
// regular file (the companions may be missing).
bool store_files_are_regular(const fs::path& db_path) {
  struct stat st{};
  if (::stat(db_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = db_path.string() + suffix;
    if (::stat(companion.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> opencode_model_label(const std::optional<std::string>& json_text) {
  if (!json_text) return std::nullopt;
  const Json v = Json::parse(*json_text, nullptr, /*allow_exceptions=*/false);
  const auto* id = text_member(&v, "id");
  if (!id) return std::nullopt;
  if (id->find('/') != std::string::npos) return *id;
  const auto* provider = text_member(&v, "providerID");
  if (!provider) return std::nullopt;
  return *provider + "/" + *id;
}

fs::path opencode_db_path() { return bin_resolver::home_dir() / ".local" / "share" / "opencode" / "opencode.db"; }

std::vector<CliSession> list_opencode_children_in(const fs::path& db_path, std::string_view parent_id) {
  std::vector<CliSession> merged;
  if (!store_files_are_regular(db_path)) return merged;
  auto conn = db::Connection::open_read_only(db_path);
  if (!conn) return merged;
  conn->set_busy_timeout(STORE_BUSY);
  for (const std::string_view table : {"session", "session_v2"}) {
    const bool newer = table == "session_v2";
    if (newer && !table_exists(*conn, table)) continue;
    // The table name is one of the two literals above, never outside input.
    auto st = conn->prepare(fmt::format(
        "SELECT id, title, time_updated, model, agent, parent_id FROM {} WHERE parent_id = ?1 AND time_archived IS "
        "NULL ORDER BY time_updated DESC LIMIT 8",
        table));
    if (!st) {
      if (newer) continue;
      return {};
    }
    st->bind(1, parent_id);
    std::vector<CliSession> rows;
    bool failed = false;
    for (;;) {
      auto row = st->step();
      if (!row) {
        failed = true;
        break;
      }
      if (!*row) break;
      using db::ColumnType;
      if (st->column_type(0) != ColumnType::Text || st->column_type(1) != ColumnType::Text ||
          st->column_type(2) != ColumnType::Integer || st->column_type(5) != ColumnType::Text)
        continue;
      CliSession s;
      s.id = st->column_text(0);
      const std::string title = st->column_text(1);
      s.title = truncate(title.empty() ? std::string_view("OpenCode subagent") : std::string_view(title), TITLE_CHARS);
      s.updated_at = static_cast<double>(st->column_int64(2)) / 1000.0;
      if (st->column_type(3) == ColumnType::Text) s.model = opencode_model_label(st->column_text(3));
      if (st->column_type(4) == ColumnType::Text) s.agent = st->column_text(4);
      s.parent_id = st->column_text(5);
      rows.push_back(std::move(s));
    }
    if (failed) {
      if (newer) continue;
      return {};
    }
    for (auto& s : rows) {
      auto same = std::find_if(merged.begin(), merged.end(), [&](const CliSession& m) { return m.id == s.id; });
      if (same == merged.end()) {
        merged.push_back(std::move(s));
      } else if (newer) {
        *same = std::move(s);
      }
    }
  }
  sort_sessions_newest_first(merged);
  if (merged.size() > CHILDREN_LISTED) merged.resize(CHILDREN_LISTED);
  return merged;
}

}  // namespace velkor::cli_sessions
