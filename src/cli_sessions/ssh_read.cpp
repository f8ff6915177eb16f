// One page of an agent session's transcript on an SSH host: one script run through ssh_exec,
// what it prints parsed as the local readers parse the file.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/ssh_scripts.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// What the host sends of the transcript file "$f": all of a file of at most 4 MiB, else only its
// last 4,194,304 bytes after their first line feed, which is what the tail cut would keep, so
// that a file of gigabytes never crosses whole. One pass: the first (partial) line goes unless
// it is the only one.
constexpr ssh_scripts::Script SEND_TAIL = R"(
s=$(wc -c < "$f") || exit 0;
if [ "$s" -le 4194304 ]; then cat "$f";
else tail -c 4194304 "$f" | LC_ALL=C sed '1{$!d}';
fi
)";

// Only a regular file is read: a FIFO or a device in a transcript's place would hold the read, and
// the account's session, until its time-out, and leave its reader waiting on the host after it.
// A file that is not there still fails with cat's own line; one that is not a regular file says so.
constexpr ssh_scripts::Script CLAUDE_READ_SCRIPT = R"(
f="$HOME"/.claude/projects/{dir}/{file};
[ -e "$f" ] || exec cat "$f";
[ -f "$f" ] || { printf '%s: not a regular file\n' "$f" >&2; exit 1; };
{tail}
)";

constexpr ssh_scripts::Script CODEX_READ_SCRIPT = R"(
f=$(find "$HOME/.codex/sessions" -name {pattern} -type f 2>/dev/null | head -1);
[ -n "$f" ] || exit 0;
{tail}
)";

constexpr ssh_scripts::Script AGY_READ_SCRIPT = R"(
for base in
    "$HOME/.gemini/antigravity-cli/brain/{id}/.system_generated/logs"
    "$HOME/.gemini/antigravity/brain/{id}/.system_generated/logs"
    "$USERPROFILE/.gemini/antigravity-cli/brain/{id}/.system_generated/logs"
    "$USERPROFILE/.gemini/antigravity/brain/{id}/.system_generated/logs"; do
  if [ -f "$base/transcript.jsonl" ]; then f="$base/transcript.jsonl"; {tail}; exit 0; fi;
  if [ -f "$base/transcript_full.jsonl" ]; then f="$base/transcript_full.jsonl"; {tail}; exit 0; fi;
done;
exit 0
)";

// The rows the local reader reads, as the store holds them (each JSON record on one line through
// json()), so that a page reads here as it reads there: the newest {limit} message rows with their
// parts, the newest {limit} second-generation rows, and how many rows the session has in each. A
// tool's output crosses only as far as it is shown (8,000 characters; one more tells that it was
// cut), and the parts, newest first, stop at 16 MiB and the second-generation rows at 1 MiB, so a
// session of any size costs a bounded answer.
constexpr ssh_scripts::Script OPENCODE_READ_SCRIPT = R"(
db="$HOME/.local/share/opencode/opencode.db";
{odd}
if [ -n "$odd" ]; then printf '%s: not a regular file\n' "$odd" >&2; exit 1; fi;
echo '===MSG===';
sqlite3 "$db" "SELECT id||'@@SEP@@'||time_created||'@@SEP@@'||json(data)
  FROM (SELECT id, data, time_created FROM message
    WHERE session_id='{sid}' AND typeof(id)='text' AND typeof(time_created)='integer' AND json_valid(data)
    ORDER BY time_created DESC LIMIT {limit})
  ORDER BY time_created ASC;";
echo '===PART===';
sqlite3 "$db" "SELECT message_id||'@@SEP@@'||d FROM (
    SELECT message_id, time_created, rowid AS r, d, sum(length(d)) OVER (ORDER BY time_created DESC, rowid DESC) AS running
    FROM (SELECT message_id, time_created, rowid,
        CASE WHEN json_type(x,'$.state.metadata.diff')='text' AND length(json_extract(x,'$.state.metadata.diff'))>8001
          THEN json_set(x,'$.state.metadata.diff',substr(json_extract(x,'$.state.metadata.diff'),1,8001)) ELSE x END AS d
      FROM (SELECT message_id, time_created, rowid,
          CASE WHEN json_type(y,'$.state.metadata.output')='text' AND length(json_extract(y,'$.state.metadata.output'))>8001
            THEN json_set(y,'$.state.metadata.output',substr(json_extract(y,'$.state.metadata.output'),1,8001)) ELSE y END AS x
        FROM (SELECT message_id, time_created, rowid,
            CASE WHEN json_type(data,'$.state.output')='text' AND length(json_extract(data,'$.state.output'))>8001
              THEN json_set(data,'$.state.output',substr(json_extract(data,'$.state.output'),1,8001)) ELSE json(data) END AS y
          FROM part WHERE session_id='{sid}' AND typeof(message_id)='text' AND json_valid(data)
            AND message_id IN (SELECT id FROM message WHERE session_id='{sid}'
              ORDER BY time_created DESC LIMIT {limit})))))
  WHERE running - length(d) < 16777216
  ORDER BY time_created ASC, r ASC;";
echo '===V2MSG===';
v2m=$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='session_message';" 2>/dev/null);
if [ "$v2m" = "1" ]; then
  sqlite3 "$db" "SELECT id||'@@SEP@@'||type||'@@SEP@@'||seq||'@@SEP@@'||time_created||'@@SEP@@'||data
    FROM (SELECT id, type, seq, data, time_created
      FROM (SELECT id, type, seq, data, time_created, sum(length(data)) OVER (ORDER BY seq DESC) AS running
        FROM session_message WHERE session_id='{sid}')
      WHERE running - length(data) < 1048576
      ORDER BY seq DESC LIMIT {limit})
    ORDER BY seq ASC;";
fi;
echo '===COUNT===';
sqlite3 "$db" "SELECT count(*) FROM message
  WHERE session_id='{sid}' AND typeof(id)='text' AND typeof(time_created)='integer' AND json_valid(data);";
if [ "$v2m" = "1" ]; then
  sqlite3 "$db" "SELECT count(*) FROM session_message WHERE session_id='{sid}';";
fi;
echo '===TOKENS===';
sqlite3 "$db" "SELECT coalesce((SELECT coalesce(json_extract(data,'$.model.providerID'),
        json_extract(data,'$.providerID'),'')||'/'||coalesce(json_extract(data,'$.model.id'),
        json_extract(data,'$.model.modelID'), json_extract(data,'$.modelID'),'')||'@@SEP@@'||coalesce(json_extract(data,'$.tokens'),'')
      FROM session_message WHERE session_id='{sid}'
        AND json_extract(data,'$.tokens') IS NOT NULL AND coalesce(json_extract(data,'$.tokens'),'')<>''
      ORDER BY seq DESC LIMIT 1),(SELECT coalesce(json_extract(data,'$.model.providerID'),
        json_extract(data,'$.providerID'),'')||'/'||coalesce(json_extract(data,'$.model.id'),
        json_extract(data,'$.model.modelID'), json_extract(data,'$.modelID'),'')||'@@SEP@@'||coalesce(json_extract(data,'$.tokens'),'')
      FROM message WHERE session_id='{sid}'
        AND json_extract(data,'$.tokens') IS NOT NULL AND coalesce(json_extract(data,'$.tokens'),'')<>''
      ORDER BY time_created DESC LIMIT 1));"
)";

template <class T>
T parse_number(std::string_view text, T fallback) {
  T v{};
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) return fallback;
  return v;
}

std::vector<std::string_view> split_sep(std::string_view line) {
  constexpr std::string_view SEP = "@@SEP@@";
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = line.find(SEP);
    if (at == std::string_view::npos) break;
    out.push_back(line.substr(0, at));
    line.remove_prefix(at + SEP.size());
  }
  out.push_back(line);
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

Result<std::string> ssh_read_script(std::string_view agent, std::string_view path, std::string_view id,
                                    std::uint64_t skip) {
  const Agent who = agent_of(agent);
  if (who.is(AgentKind::Claude)) {
    auto dir = claude_project_dir_name(session_path(path).string());
    if (!dir) return fail(std::move(dir.error()));
    return ssh_scripts::fill(
        CLAUDE_READ_SCRIPT,
        {{"dir", shell_quote(*dir)}, {"file", shell_quote(std::string(id) + ".jsonl")}, {"tail", SEND_TAIL}});
  }
  if (who.is(AgentKind::Codex))
    return ssh_scripts::fill(CODEX_READ_SCRIPT,
                             {{"pattern", shell_quote("rollout-*" + std::string(id) + ".jsonl")}, {"tail", SEND_TAIL}});
  if (who.kind == AgentKind::Antigravity) return ssh_scripts::fill(AGY_READ_SCRIPT, {{"id", id}, {"tail", SEND_TAIL}});
  if (who.kind == AgentKind::OpenCode) {
    std::string sid;
    for (char c : id) sid += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string limit = std::to_string(std::min<std::uint64_t>(skip + PAGE_SIZE, INT64_MAX));
    return ssh_scripts::fill(OPENCODE_READ_SCRIPT,
                             {{"odd", ssh_scripts::OPENCODE_STORE_ODD}, {"sid", sid}, {"limit", limit}});
  }
  return std::string("exit 0");
}

OpencodeSshSections parse_opencode_ssh_sections(std::string_view output, std::uint64_t skip) {
  enum class Section { None, Msg, Part, V2, Count, Tokens } section = Section::None;
  static constexpr std::pair<std::string_view, Section> MARKERS[] = {{"===MSG===", Section::Msg},
                                                                     {"===PART===", Section::Part},
                                                                     {"===V2MSG===", Section::V2},
                                                                     {"===COUNT===", Section::Count},
                                                                     {"===TOKENS===", Section::Tokens}};
  OpencodeRows rows;
  std::set<std::string, std::less<>> message_ids;
  std::vector<std::uint64_t> counts;
  OpencodeSshSections out;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto marker = text::trim(line);
    if (const auto* m = std::find_if(std::begin(MARKERS), std::end(MARKERS),
                                     [&](const auto& entry) { return entry.first == marker; });
        m != std::end(MARKERS)) {
      section = m->second;
      continue;
    }
    if (section == Section::None) continue;
    const auto f = split_sep(line);
    switch (section) {
      case Section::Msg: {
        if (f.size() < 3) break;
        // The data may itself hold the separator: it is the rest of the line.
        const auto data_at = f[0].size() + f[1].size() + 2 * 7;
        rows.messages.push_back(OpencodeRows::Message{std::string(f[0]), std::string(line.substr(data_at)),
                                                      parse_number<std::int64_t>(f[1], 0)});
        message_ids.emplace(f[0]);
        break;
      }
      case Section::Part: {
        if (f.size() < 2) break;
        rows.parts[std::string(f[0])].emplace_back(line.substr(f[0].size() + 7));
        break;
      }
      case Section::V2: {
        if (f.size() < 5) break;
        if (message_ids.contains(f[0])) break;
        const auto data_at = f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4 * 7;
        rows.entries.push_back(OpencodeRows::Entry{std::string(f[1]), std::string(line.substr(data_at)),
                                                   parse_number<std::int64_t>(f[3], 0),
                                                   parse_number<std::int64_t>(f[2], 0)});
        break;
      }
      case Section::Count: counts.push_back(parse_number<std::uint64_t>(text::trim(line), 0)); break;
      case Section::Tokens: {
        if (f.size() < 2) break;
        const auto tokens = text::trim(f[1]);
        if (tokens.empty() || tokens == "{}") break;
        const auto model = text::trim(f[0]);
        out.usage_tokens = std::string(tokens);
        out.usage_model = model.empty() || model.ends_with('/') ? std::nullopt : std::optional<std::string>(model);
        break;
      }
      case Section::None: break;
    }
  }
  // Rows the host left unread are older than every row it sent.
  const std::size_t sent[] = {rows.messages.size(), rows.entries.size()};
  bool unread = false;
  for (std::size_t i = 0; i < counts.size() && i < 2; ++i) unread = unread || counts[i] > sent[i];
  auto page = opencode_page_of(opencode_rows_to_messages(std::move(rows)), skip);
  out.messages = std::move(page.messages);
  out.has_more = page.has_more || unread;
  return out;
}

Result<CliHistoryResult> read_session_ssh(sftp::SftpState& state, const RemoteTarget& target, std::string_view agent,
                                          std::string_view path, std::string_view id, std::uint64_t skip) {
  auto script = ssh_read_script(agent, path, id, skip);
  if (!script) return fail(std::move(script.error()));
  auto out = ssh_exec(state, target, *script);
  if (!out) return fail(std::move(out.error()));
  const Agent who = agent_of(agent);
  if (who.kind == AgentKind::OpenCode) {
    // Its queries bound this output; a cut would drop the message rows that come first.
    auto sections = parse_opencode_ssh_sections(*out, skip);
    std::optional<MessageStats> usage;
    for (auto m = sections.messages.rbegin(); m != sections.messages.rend() && !usage; ++m) usage = m->stats;
    auto page = history_from_paged(std::move(sections.messages), skip, sections.has_more, std::move(usage));
    if (sections.usage_tokens) {
      CliChatMessage usage;
      usage.role = "assistant";
      usage.content = *sections.usage_tokens;
      usage.kind = "usage";
      usage.model = sections.usage_model;
      page.messages.push_back(std::move(usage));
    }
    return page;
  }
  const std::string text = cap_transcript_tail(std::move(*out), TRANSCRIPT_TAIL_LIMIT);
  // As here: one message past the page tells finalize_history that older ones exist; the rest
  // of the transcript is never parsed.
  if (who.is(AgentKind::Claude)) return finalize_history(parse_claude_jsonl_newest(text, skip + PAGE_SIZE + 1), skip);
  if (who.is(AgentKind::Codex)) return finalize_history(parse_codex_jsonl(text), skip);
  if (who.kind == AgentKind::Antigravity)
    return finalize_history(parse_antigravity_transcript_jsonl(text, std::nullopt), skip);
  return finalize_history({}, skip);
}

}  // namespace velkor::cli_sessions
