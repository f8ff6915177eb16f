// One page of an agent session's transcript on an SSH host: one script run through ssh_exec,
// what it prints parsed as the local readers parse the file.
#include <algorithm>
#include <charconv>
#include <map>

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

// The text parts are those of the messages the first query chose only: every part of a long
// session would push the message rows out of any cut.
constexpr ssh_scripts::Script OPENCODE_READ_SCRIPT = R"(
db="$HOME/.local/share/opencode/opencode.db";
{odd}
if [ -n "$odd" ]; then printf '%s: not a regular file\n' "$odd" >&2; exit 1; fi;
echo '===MSG===';
sqlite3 "$db" "SELECT
    id||'@@SEP@@'||json_object('role',json_extract(data,'$.role'),'model',json_extract(data,'$.model.modelID'))||'@@SEP@@'||time_created
  FROM (SELECT id, data, time_created FROM message
    WHERE session_id='{sid}' AND json_extract(data,'$.role') IN ('user','assistant')
    ORDER BY time_created DESC LIMIT 350 OFFSET {skip})
  ORDER BY time_created ASC;";
echo '===PART===';
sqlite3 "$db" "SELECT message_id||'@@SEP@@'||json_object('type','text','text',substr(json_extract(data,'$.text'),1,24000))
  FROM part WHERE session_id='{sid}'
    AND message_id IN (SELECT id FROM message
      WHERE session_id='{sid}' AND json_extract(data,'$.role') IN ('user','assistant')
      ORDER BY time_created DESC LIMIT 350 OFFSET {skip})
    AND json_extract(data,'$.type')='text'
  ORDER BY time_created ASC;";
echo '===V2MSG===';
v2m=$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='session_message';" 2>/dev/null);
if [ "$v2m" = "1" ]; then
  sqlite3 "$db" "SELECT id||'@@SEP@@'||type||'@@SEP@@'||seq||'@@SEP@@'||time_created||'@@SEP@@'||data
    FROM (SELECT id, type, seq, data, time_created
      FROM (SELECT id, type, seq, data, time_created, sum(length(data)) OVER (ORDER BY seq DESC) AS running
        FROM session_message WHERE session_id='{sid}')
      WHERE running - length(data) < 1048576
      ORDER BY seq DESC LIMIT 350 OFFSET {skip})
    ORDER BY seq ASC;";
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
    return ssh_scripts::fill(OPENCODE_READ_SCRIPT,
                             {{"odd", ssh_scripts::OPENCODE_STORE_ODD}, {"sid", sid}, {"skip", std::to_string(skip)}});
  }
  return std::string("exit 0");
}

OpencodeSshSections parse_opencode_ssh_sections(std::string_view output) {
  enum class Section { None, Msg, Part, V2, Tokens } section = Section::None;
  struct Msg {
    std::string role;
    double seconds = 0;
    std::vector<std::string> texts;
  };
  std::map<std::string, Msg, std::less<>> msgs;
  std::vector<std::string> order;
  struct Row {
    double seconds;
    std::int64_t second_key;
    std::vector<CliChatMessage> messages;
  };
  std::vector<Row> v2_rows;
  OpencodeSshSections out;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto marker = text::trim(line);
    if (marker == "===MSG===") {
      section = Section::Msg;
      continue;
    }
    if (marker == "===PART===") {
      section = Section::Part;
      continue;
    }
    if (marker == "===V2MSG===") {
      section = Section::V2;
      continue;
    }
    if (marker == "===TOKENS===") {
      section = Section::Tokens;
      continue;
    }
    if (section == Section::None) continue;
    const auto f = split_sep(line);
    switch (section) {
      case Section::Msg: {
        if (f.size() < 3) break;
        auto j = parse_json(f[0 + 1]);
        if (!j || !j->is_object()) break;
        const auto role = j->value("role", Json()).is_string() ? j->at("role").get<std::string>() : std::string();
        if (role != "user" && role != "assistant") break;
        const std::string id(f[0]);
        const double ms = parse_number<double>(text::trim(f[2]), 0);
        if (!msgs.contains(id)) order.push_back(id);
        msgs[id] = Msg{role, ms / 1000.0, {}};
        break;
      }
      case Section::Part: {
        if (f.size() < 2) break;
        auto j = parse_json(f[1]);
        if (!j || !j->is_object() || j->value("type", Json()) != "text") break;
        const auto t = j->value("text", Json());
        if (!t.is_string()) break;
        const auto trimmed = text::trim(t.get_ref<const std::string&>());
        if (trimmed.empty()) break;
        if (auto it = msgs.find(f[0]); it != msgs.end()) it->second.texts.emplace_back(trimmed);
        break;
      }
      case Section::V2: {
        if (f.size() < 5) break;
        if (msgs.contains(f[0])) break;
        // The data may itself hold the separator: it is the rest of the line.
        const auto data_at = f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4 * 7;
        auto data = parse_json(line.substr(data_at));
        if (!data) break;
        const auto seq = parse_number<std::int64_t>(f[2], 0);
        const auto created = parse_number<std::int64_t>(f[3], 0);
        const auto ts = v2_row_ts(*data, created);
        auto messages = v2_row_to_messages(f[1], *data, ts);
        if (messages.empty()) break;
        v2_rows.push_back(Row{static_cast<double>(ts) / 1000.0, seq, std::move(messages)});
        break;
      }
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
  struct Keyed {
    double seconds;
    std::int64_t second;
    std::vector<CliChatMessage> messages;
  };
  std::vector<Keyed> all;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& m = msgs.at(order[i]);
    if (m.texts.empty()) continue;
    CliChatMessage c;
    c.role = m.role;
    for (std::size_t k = 0; k < m.texts.size(); ++k) c.content += (k ? "\n" : "") + m.texts[k];
    c.timestamp = m.seconds;
    all.push_back(Keyed{m.seconds, static_cast<std::int64_t>(i), {std::move(c)}});
  }
  for (auto& r : v2_rows) all.push_back(Keyed{r.seconds, r.second_key, std::move(r.messages)});
  std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.second < b.second;
  });
  for (auto& k : all)
    for (auto& m : k.messages) out.messages.push_back(std::move(m));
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
    auto sections = parse_opencode_ssh_sections(*out);
    auto page = finalize_history(std::move(sections.messages), 0);
    page.truncated = skip > 0 || page.has_more;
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
