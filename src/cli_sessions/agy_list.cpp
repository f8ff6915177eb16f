// Antigravity's sessions of a folder: its two summary databases and this application's index,
// merged.
#include <sys/stat.h>

#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "db/db.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

// How long a query waits for a database that another process has locked before it fails.
constexpr std::chrono::milliseconds SUMMARY_BUSY{1000};
constexpr std::string_view UNTITLED = "Antigravity session";

// stat follows links, so a link to a regular file passes.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder named in the URI list's text as a whole path: right after "file://" or a quote, and
// followed by "/", a quote or the end. A bare substring test would take /a/bc or /x/a/b for /a/b.
bool names_folder(std::string_view uris, std::string_view folder) {
  for (auto at = uris.find(folder); at != std::string_view::npos; at = uris.find(folder, at + 1)) {
    const bool opens = (at >= 7 && uris.substr(at - 7, 7) == "file://") || (at >= 1 && uris[at - 1] == '"');
    const auto end = at + folder.size();
    const bool closes = end == uris.size() || uris[end] == '/' || uris[end] == '"';
    if (opens && closes) return true;
  }
  return false;
}

// The slower test, for what a search of the raw text misses: paths written with JSON escapes, and
// other folders that the lookup puts in the same project. Text that is not JSON parses to a
// discarded value, which is no array, and so matches nothing.
bool uri_list_matches(std::string_view uris, std::string_view folder, const ProjectLookup& lookup) {
  const auto v = nlohmann::json::parse(uris, nullptr, /*allow_exceptions=*/false);
  if (!v.is_array()) return false;
  // Checked for the whole list first: one element that is not a string rejects the list, even if
  // an earlier one would match.
  for (const auto& e : v)
    if (!e.is_string()) return false;
  for (const auto& e : v) {
    std::string_view rest = e.get_ref<const std::string&>();
    while (rest.starts_with("file://")) rest.remove_prefix(7);
    if (rest == folder || agy_same_project(rest, folder, lookup)) return true;
  }
  return false;
}

// The whole text must be a number: "1700000000" is taken, while "12x" stops at the x and gives 0.
// A missing time gives 0 too, which makes the session the oldest.
double seconds_of(const std::optional<std::string>& text) {
  if (!text) return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || p != text->data() + text->size()) return 0;
  return v;
}

}  // namespace

fs::path agy_conversations_dir() { return bin_resolver::home_dir() / ".gemini" / "antigravity-cli" / "conversations"; }

// Without a lookup only equal texts match. Two folders that both have no project are not the same
// project, so a missing answer on either side means false.
bool agy_same_project(std::string_view a, std::string_view b, const ProjectLookup& lookup) {
  if (a == b) return true;
  if (!lookup) return false;
  const auto pa = lookup(a);
  if (!pa) return false;
  const auto pb = lookup(b);
  return pb && *pa == *pb;
}

std::vector<CliSession> list_agy_sessions_from_db(const fs::path& db_path, std::string_view folder,
                                                  const ProjectLookup& lookup) {
  std::vector<CliSession> out;
  // SQLite's open waits on a FIFO: only a regular file is opened.
  if (!is_regular(db_path)) return out;
  auto conn = db::Connection::open_read_only(db_path);
  if (!conn) return out;
  conn->set_busy_timeout(SUMMARY_BUSY);
  // The title falls back to the preview and then to a text such as "Session 2024-05-01 13:45". The
  // limit counts sessions of all folders, because the folder is tested only afterwards, row by
  // row.
  auto st = conn->prepare(
      "SELECT conversation_id, coalesce(nullif(trim(title),''), nullif(trim(preview),''), strftime('Session %Y-%m-%d "
      "%H:%M', last_modified_time)), strftime('%s', last_modified_time), workspace_uris, parent_conversation_id FROM "
      "conversation_summaries ORDER BY last_modified_time DESC LIMIT 60");
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    // A failed step also drops the rows read so far, so a list cut short by an error is not passed
    // off as the full one.
    if (!row) return {};
    if (!*row) break;
    using db::ColumnType;
    // NULL is not Text either, so a row with no title, no preview and no readable time is skipped
    // here. Column 2 is left out of the test because a missing time is allowed.
    if (st->column_type(0) != ColumnType::Text || st->column_type(1) != ColumnType::Text ||
        st->column_type(3) != ColumnType::Text || st->column_type(4) != ColumnType::Text)
      continue;
    const std::string uris = st->column_text(3);
    // An empty folder lets every row through. The plain search goes first, as it needs no parsing
    // and no lookup.
    if (!folder.empty() && !names_folder(uris, folder) && !uri_list_matches(uris, folder, lookup)) continue;
    CliSession s;
    s.id = st->column_text(0);
    const std::string title = st->column_text(1);
    // SQLite's trim removes only spaces, so a title of tabs or line breaks can still arrive here
    // blank.
    s.title = text::trim(title).empty() ? std::string(UNTITLED) : title;
    std::optional<std::string> modified;
    if (st->column_type(2) == ColumnType::Text) modified = st->column_text(2);
    s.updated_at = seconds_of(modified);
    s.agent = "antigravity";
    const std::string parent(text::trim(st->column_text(4)));
    if (!parent.empty()) s.parent_id = parent;
    out.push_back(std::move(s));
  }
  return out;
}

// Merges by session id. Rows of the two databases come first; the index then adds sessions they
// lack and fills gaps in those they have.
std::vector<CliSession> list_agy_sessions_at(const fs::path& index_path, const fs::path& conversations_dir,
                                             std::string_view folder, const ProjectLookup& lookup) {
  const auto home = bin_resolver::home_dir();
  std::map<std::string, CliSession, std::less<>> merged;
  for (auto& s : list_agy_sessions_from_db(home / ".gemini/antigravity/conversation_summaries.db", folder, lookup))
    merged.emplace(s.id, std::move(s));
  for (auto& s :
       list_agy_sessions_from_db(home / ".gemini/antigravity-cli/conversation_summaries.db", folder, lookup)) {
    auto it = merged.find(s.id);
    if (it == merged.end()) {
      merged.emplace(s.id, std::move(s));
      continue;
    }
    auto parent = s.parent_id;
    // The newer row replaces the older one whole, and a tie keeps the first. If the first row has
    // time 20 and no parent and the second has time 10 and a parent, the first stays and takes
    // over that parent.
    if (s.updated_at > it->second.updated_at) it->second = std::move(s);
    if (!it->second.parent_id && parent) it->second.parent_id = std::move(parent);
  }
  const fs::path folders[] = {conversations_dir, home / ".gemini/antigravity/conversations",
                              home / ".gemini/antigravity-cli/conversations"};
  for (const auto& [id, e] : agy_index_read_at(index_path)) {
    if (e.path != folder && !agy_same_project(e.path, folder, lookup)) continue;
    // The key becomes a file name: one that could leave the folders names no conversation.
    if (!is_safe_session_id(id)) continue;
    // An index entry is not enough by itself: the session must still have a conversation file in
    // one of the folders or a native transcript. The transcript search runs only when no such file
    // was found.
    bool present = false;
    for (const auto& dir : folders) present = present || is_regular(dir / (id + ".db"));
    if (!present && !agy_find_native_transcript_file(id)) continue;
    CliSession s;
    s.id = id;
    s.title = text::trim(e.title).empty() ? std::string(UNTITLED) : e.title;
    s.updated_at = e.updated_at;
    s.model = e.model;
    s.agent = "antigravity";
    s.auto_approve = e.auto_approve;
    auto it = merged.find(id);
    if (it == merged.end()) {
      merged.emplace(id, std::move(s));
      continue;
    }
    // For a session already found in a database, its title and parent stand. The index gives only
    // a missing model or auto-approve mark, and its time if that is later.
    if (!it->second.model) it->second.model = s.model;
    if (!it->second.auto_approve) it->second.auto_approve = s.auto_approve;
    if (s.updated_at > it->second.updated_at) it->second.updated_at = s.updated_at;
  }
  std::vector<CliSession> list;
  list.reserve(merged.size());
  for (auto& [id, s] : merged) list.push_back(std::move(s));
  sort_sessions_newest_first(list);
  // Counted over the finished list before any count is assigned, since a parent may stand before
  // or after its children. Children outside this list are not counted.
  std::map<std::string, std::int64_t, std::less<>> children;
  for (const auto& s : list)
    if (s.parent_id && !s.parent_id->empty()) ++children[*s.parent_id];
  for (auto& s : list)
    if (const auto c = children.find(s.id); c != children.end()) s.child_count = c->second;
  return list;
}

}  // namespace velkor::cli_sessions
