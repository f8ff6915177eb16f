// An agent's sessions of a folder on an SSH host: one script run through ssh_exec, its rows
// read back.
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/ssh_scripts.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// The scripts as the host runs them (ssh_scripts::Script); the braces are placeholders filled
// below.
constexpr ssh_scripts::Script CLAUDE_LIST_SCRIPT = R"(
d="$HOME"/.claude/projects/{dir};
[ -d "$d" ] || exit 0;
ls -1t "$d"/*.jsonl 2>/dev/null | head -20 | while read f; do
  id=$(basename "$f" .jsonl);
  mt=$(stat -c %Y "$f" 2>/dev/null || stat -f %m "$f");
  echo "$id|$mt|Claude session";
done
)";

// The folder is looked for as the fixed text Codex writes (JSON-escaped), never as a pattern:
// a "." or "[" in a folder's name must not match other folders. Names cross NUL-separated.
constexpr ssh_scripts::Script CODEX_LIST_SCRIPT = R"(
find "$HOME/.codex/sessions" -name '*.jsonl' -type f -print0 2>/dev/null |
  xargs -0 -r grep -F -l -e {pattern} 2>/dev/null | head -40 | while read f; do
    stem=$(basename "$f" .jsonl);
    id=$(echo "$stem" | sed 's/^rollout-//' | cut -c21-);
    mt=$(stat -c %Y "$f" 2>/dev/null || stat -f %m "$f");
    model=$(head -c 262144 "$f" | grep -m 1 -F '"type":"turn_context"' | grep -o '"model":"[^"]*"' | head -n 1 | cut -d '"' -f 4);
    echo "$id|$mt|Codex session|$model";
  done | head -20
)";

// Rows go out newest first as id, seconds, title and parent, with bars between them. Titles lose
// their line breaks and bars, which would otherwise split a row. When session_v2 exists both
// tables are read, and NOT IN drops the session rows whose id the session_v2 half already gives. A
// failed count leaves v2 empty, so the plain session query runs. The SQL stands in double quotes
// for the shell, so {folder} must come escaped by ssh_sql_folder.
constexpr ssh_scripts::Script OPENCODE_LIST_SCRIPT = R"(
db="$HOME/.local/share/opencode/opencode.db";
[ -f "$db" ] || exit 0;
{odd}
[ -z "$odd" ] || exit 0;
v2=$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='session_v2';" 2>/dev/null);
if [ "$v2" = "1" ]; then
  sqlite3 "$db" "SELECT id||'|'||(time_updated/1000)||'|'||replace(replace(coalesce(title,''),char(10),' '),'|',' ')||'|'||coalesce(parent_id,'')
    FROM (SELECT id, title, time_updated, parent_id FROM session_v2
        WHERE directory='{folder}' AND time_archived IS NULL
      UNION ALL SELECT id, title, time_updated, parent_id FROM session
        WHERE directory='{folder}' AND time_archived IS NULL
          AND id NOT IN (SELECT id FROM session_v2 WHERE directory='{folder}' AND time_archived IS NULL))
    ORDER BY time_updated DESC LIMIT 40;" 2>/dev/null;
else
  sqlite3 "$db" "SELECT id||'|'||(time_updated/1000)||'|'||replace(replace(coalesce(title,''),char(10),' '),'|',' ')||'|'||coalesce(parent_id,'')
    FROM session WHERE directory='{folder}' AND time_archived IS NULL
    ORDER BY time_updated DESC LIMIT 40;" 2>/dev/null;
fi
)";

// Each database found prints up to 40 rows of its own, so one id can arrive several times and
// parse_ssh_session_rows merges them. A blank title gives way to the preview, then to a label made
// from the time. Nothing separates {clause} from ORDER here: a clause has to end in its own space.
constexpr ssh_scripts::Script AGY_LIST_SCRIPT = R"(
for db in
    "$HOME/.gemini/antigravity-cli/conversation_summaries.db"
    "$HOME/.gemini/antigravity/conversation_summaries.db"
    "$USERPROFILE/.gemini/antigravity-cli/conversation_summaries.db"
    "$USERPROFILE/.gemini/antigravity/conversation_summaries.db"; do
  [ -f "$db" ] && sqlite3 "$db" "SELECT
      conversation_id||'|'||coalesce(strftime('%s',last_modified_time),'0')||'|'||replace(replace(coalesce(nullif(trim(title),''),
        nullif(trim(preview),''), strftime('Session %Y-%m-%d %H:%M', last_modified_time)),char(10),' '),'|',' ')||'|'||coalesce(parent_conversation_id,'')
    FROM conversation_summaries {clause}ORDER BY last_modified_time DESC LIMIT 40;" 2>/dev/null;
done
)";

// Conversations whose workspace list is empty are kept beside those that name the folder. The last
// space parts the clause from the ORDER BY that follows it.
constexpr std::string_view AGY_CLAUSE =
    "WHERE workspace_uris LIKE '%{folder}%' OR workspace_uris = '' OR workspace_uris = '[]' ";

// The whole text has to be a number: "1700000000" is read as it stands, while "" and "12x" give 0,
// which sorts as oldest. Callers trim first, since from_chars takes no leading blanks.
double parse_seconds(std::string_view text) {
  double v = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) return 0;
  return v;
}

}  // namespace

// Escapes for two readers at once: the text ends up in a single-quoted SQL string inside a
// double-quoted shell word. A folder /a/it's$x becomes /a/it''s\$x; the shell takes the backslash
// away and SQL reads the doubled quote as one.
std::string ssh_sql_folder(std::string_view folder) {
  std::string out;
  out.reserve(folder.size() + 8);
  for (char c : folder) {
    // A single quote means nothing to the shell inside double quotes, so only SQL's doubling is
    // needed.
    if (c == '\'') {
      out += "''";
      continue;
    }
    // These four stay special inside double quotes: unescaped, they would expand, run a command or
    // end the word before sqlite3 saw the folder.
    if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Builds the command text without touching the host, so a folder that has no Claude directory name
// fails before any connection is used.
Result<std::string> ssh_list_script(std::string_view agent, std::string_view path) {
  const std::string folder = session_path(path).string();
  const Agent who = agent_of(agent);
  if (who.is(AgentKind::Claude)) {
    auto dir = claude_project_dir_name(folder);
    if (!dir) return fail(std::move(dir.error()));
    return ssh_scripts::fill(CLAUDE_LIST_SCRIPT, {{"dir", shell_quote(*dir)}});
  }
  if (who.is(AgentKind::Codex))
    return ssh_scripts::fill(CODEX_LIST_SCRIPT, {{"pattern", shell_quote(codex_cwd_needle(folder))}});
  // Only the two SQL scripts need this form; the Claude and Codex values above are shell words of
  // their own and go through shell_quote.
  const std::string escaped = ssh_sql_folder(folder);
  if (who.kind == AgentKind::OpenCode)
    return ssh_scripts::fill(OPENCODE_LIST_SCRIPT, {{"odd", ssh_scripts::OPENCODE_STORE_ODD}, {"folder", escaped}});
  if (who.kind == AgentKind::Antigravity) {
    // With no folder the WHERE goes altogether, and the latest conversations of each database are
    // listed.
    const std::string clause = escaped.empty() ? std::string() : ssh_scripts::fill(AGY_CLAUSE, {{"folder", escaped}});
    return ssh_scripts::fill(AGY_LIST_SCRIPT, {{"clause", clause}});
  }
  // An agent without a script gets a command that prints nothing, so its list is empty rather than
  // an error.
  return std::string("exit 0");
}

// Reads "id|seconds|title" with an optional fourth field. Sessions keep the order in which their
// ids first appear; nothing is sorted here, so the order comes from the script.
std::vector<CliSession> parse_ssh_session_rows(std::string_view output) {
  std::map<std::string, CliSession, std::less<>> by_id;
  std::vector<std::string> order;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // A last line without a newline is still read: find gives npos, substr takes the rest, and the
    // empty view ends the loop.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto p1 = line.find('|');
    if (p1 == std::string_view::npos) continue;
    const auto p2 = line.find('|', p1 + 1);
    if (p2 == std::string_view::npos) continue;
    // The third bar may be missing, as in Claude's rows; the title then runs to the end of the
    // line.
    const auto p3 = line.find('|', p2 + 1);
    const std::string id(text::trim(line.substr(0, p1)));
    if (id.empty()) continue;
    const double updated = parse_seconds(text::trim(line.substr(p1 + 1, p2 - p1 - 1)));
    std::string title(
        text::trim(p3 == std::string_view::npos ? line.substr(p2 + 1) : line.substr(p2 + 1, p3 - p2 - 1)));
    // This placeholder is also what the merge below looks for when a later row brings a real
    // title.
    if (title.empty()) title = "Session";
    title = truncate(title, 90);
    std::optional<std::string> parent;
    if (p3 != std::string_view::npos) {
      const auto field = text::trim(line.substr(p3 + 1));
      if (!field.empty()) parent = std::string(field);
    }
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      CliSession s;
      s.id = id;
      s.title = std::move(title);
      s.updated_at = updated;
      s.parent_id = std::move(parent);
      order.push_back(id);
      by_id.emplace(id, std::move(s));
      continue;
    }
    // A repeated id is merged: "a|10|Session|" and then "a|25|Fix|p" leave one session with time
    // 25, title "Fix" and parent "p". A real title or a parent already held is not replaced.
    auto& s = it->second;
    s.updated_at = std::max(s.updated_at, updated);
    if (s.title == "Session" && title != "Session") s.title = std::move(title);
    if (!s.parent_id) s.parent_id = std::move(parent);
  }
  // Counted after merging, so a child listed twice counts once. A parent that is not in the list
  // itself gets a count that no session picks up.
  std::map<std::string, std::int64_t, std::less<>> children;
  for (const auto& [id, s] : by_id)
    if (s.parent_id) ++children[*s.parent_id];
  std::vector<CliSession> out;
  out.reserve(order.size());
  for (const auto& id : order) {
    // Moving out of the map is sound because order holds each id once and the children have been
    // counted by now.
    auto& s = by_id.at(id);
    if (auto c = children.find(id); c != children.end()) s.child_count = c->second;
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<CliSession>> list_sessions_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                  std::string_view agent, std::string_view path) {
  auto script = ssh_list_script(agent, path);
  if (!script) return fail(std::move(script.error()));
  auto out = ssh_exec(state, target, *script);
  if (!out) return fail(std::move(out.error()));
  auto rows = parse_ssh_session_rows(*out);
  // A Codex session has no parent: its row's fourth field is the model its turn context names.
  if (agent_of(agent).is(AgentKind::Codex)) {
    for (auto& s : rows) {
      // A moved-from optional still holds a value, so parent_id needs the reset. child_count goes
      // too, as it was counted with model names taken for parents.
      s.model = std::move(s.parent_id);
      s.parent_id.reset();
      s.child_count.reset();
    }
  }
  return rows;
}

}  // namespace velkor::cli_sessions
