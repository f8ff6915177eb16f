/*
 * Answers small questions about OpenCode's store: the label of a stored model, the folder of a
 * session and the subagent sessions under a parent. Functions ending in `_in` take a connection or
 * a path, and the session lookup without the suffix opens the default store for the length of one
 * call. A store that cannot be opened or read gives an empty answer, not an error.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "db/db.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {
// Must agree with the LIMIT 8 in the query below. That limit applies to each table, so the merged
// list can hold 16 rows before it is cut.
constexpr std::size_t CHILDREN_LISTED = 8;
}  // namespace

std::optional<std::string> opencode_model_label(const std::optional<std::string>& json_text) {
  if (!json_text) return std::nullopt;
  // The store is anyone's to write: a record of any width is read in time that grows with it.
  const auto parsed = bridge::parse_json(*json_text);
  if (!parsed) return std::nullopt;
  const Json& v = *parsed;
  const auto* id = text_member(&v, "id");
  if (!id) return std::nullopt;
  // An id with a slash already names its provider and is returned unchanged. Otherwise "m" with
  // the providerID "p" becomes "p/m", and without a provider there is no label.
  if (id->find('/') != std::string::npos) return *id;
  const auto* provider = text_member(&v, "providerID");
  if (!provider) return std::nullopt;
  return *provider + "/" + *id;
}

fs::path opencode_db_path() { return bin_resolver::home_dir() / ".local" / "share" / "opencode" / "opencode.db"; }

// The newer table is asked first; a missing row, a value that is not text or a blank directory
// falls through to the older one.
std::optional<std::string> opencode_session_directory_in(db::Connection& conn, std::string_view session_id) {
  for (const std::string_view table : {"session_v2", "session"}) {
    if (!table_exists(conn, table)) continue;
    auto st = conn.prepare(fmt::format("SELECT directory FROM {} WHERE id = ?1", table));
    if (!st) continue;
    st->bind(1, session_id);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != db::ColumnType::Text) continue;
    std::string dir = st->column_text(0);
    if (!text::trim(dir).empty()) return dir;
  }
  return std::nullopt;
}

std::optional<std::string> opencode_session_directory(std::string_view session_id) {
  auto conn = open_opencode_store(opencode_db_path());
  if (!conn) return std::nullopt;
  return opencode_session_directory_in(*conn, session_id);
}

std::vector<CliSession> list_opencode_children_in(const fs::path& db_path, std::string_view parent_id) {
  auto conn = open_opencode_store(db_path);
  if (!conn) return {};
  auto rows = opencode_session_rows(*conn,
                                    "SELECT id, title, time_updated, model, agent, parent_id FROM {table} WHERE "
                                    "parent_id = ?1 AND time_archived IS NULL ORDER BY time_updated DESC LIMIT 8",
                                    parent_id, /*children=*/true);
  if (!rows) return {};
  auto merged = std::move(*rows);
  // Each table's rows arrive sorted, but their merge is not, so sorting has to come before the cut
  // or newer children could be lost.
  sort_sessions_newest_first(merged);
  if (merged.size() > CHILDREN_LISTED) merged.resize(CHILDREN_LISTED);
  return merged;
}

}  // namespace velkor::cli_sessions
