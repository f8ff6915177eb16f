#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/transcript_lines.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t HEAD_BYTES = 8192;
// Where a listed rollout's first turn context is looked for: the session's opening line alone (its
// instructions) takes some 20 KiB.
constexpr std::size_t CONTEXT_BYTES = 256 * 1024;
constexpr std::size_t FILES_OPENED = 400;
constexpr std::size_t SESSIONS_LISTED = 20;
constexpr std::size_t TITLE_CHARS = 90;
constexpr std::string_view PREFIX = "rollout-";
constexpr std::size_t STAMP_BYTES = 19;

fs::path sessions_root() { return bin_resolver::home_dir() / ".codex" / "sessions"; }

bool is_char_start(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

std::string stem_text(const fs::path& p) {
  std::string stem = p.stem().string();
  return text::is_utf8(stem) ? stem : std::string();
}

// Every ".jsonl" file under the rollout tree, depth first, folders reached through symbolic links
// included. Each folder is entered once by its (device, inode): a link back up the tree would
// otherwise walk forever. `visit` returns true to stop the walk.
template <typename F>
void walk_jsonl(const fs::path& root, F&& visit) {
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  seen.emplace(st.st_dev, st.st_ino);
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      struct stat es {};
      if (::stat(p.c_str(), &es) != 0) continue;
      if (S_ISDIR(es.st_mode)) {
        if (seen.emplace(es.st_dev, es.st_ino).second) stack.push_back(p);
        continue;
      }
      // A FIFO or a device under a rollout's name is no rollout: opening one could wait for good.
      if (!S_ISREG(es.st_mode) || p.extension() != ".jsonl") continue;
      if (visit(p, es)) return;
    }
  }
}

// One read of the file's first bytes: the session's folder and model are written at its head,
// and a rollout can be many megabytes. Opened without blocking and checked to be a regular file,
// since the walk's look at it came before this open.
std::string read_head(const fs::path& p, bool& opened) {
  auto part = platform::read_regular_file_end(p, platform::FileEnd::Head, HEAD_BYTES);
  opened = part.has_value();
  if (!part) return {};
  std::string buf = std::move(part->bytes);
  // Most heads are whole UTF-8 already: checking is far cheaper than rebuilding one.
  if (text::is_utf8(buf)) return buf;
  return platform::utf8_lossy(buf);
}

std::optional<std::string> head_model(std::string_view head) {
  static constexpr std::string_view KEY = "\"model\"";
  const auto at = head.find(KEY);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view piece = head.substr(at + KEY.size());
  if (const auto next = piece.find(KEY); next != std::string_view::npos) piece = piece.substr(0, next);
  piece = text::trim_start(piece);
  if (piece.empty() || piece.front() != ':') return std::nullopt;
  piece = text::trim_start(piece.substr(1));
  if (piece.empty() || piece.front() != '"') return std::nullopt;
  piece.remove_prefix(1);
  const auto close = piece.find('"');
  const std::string_view model = piece.substr(0, close);
  if (model.empty() || model.front() == '<') return std::nullopt;
  return std::string(model);
}

// The model the first turn ran with, as its turn context names it; none when the file's first
// 256 KiB hold no turn context that names one.
std::optional<std::string> turn_context_model(const fs::path& p) {
  static constexpr std::string_view KEY = "\"type\":\"turn_context\"";
  auto part = platform::read_regular_file_end(p, platform::FileEnd::Head, CONTEXT_BYTES);
  if (!part) return std::nullopt;
  std::optional<std::string> model;
  for_each_line(part->bytes, [&](std::string_view line) {
    if (model || line.find(KEY) == std::string_view::npos) return;
    const auto obj = parse_line_object(line);
    const auto* type = text_member(obj ? &*obj : nullptr, "type");
    if (!type || *type != "turn_context") return;
    const auto* m = text_member(object_member(&*obj, "payload"), "model");
    if (m && !text::trim(*m).empty()) model = std::string(text::trim(*m));
  });
  return model;
}

std::string rollout_title(std::string_view stem) {
  std::string title = "Codex session";
  const std::string_view rest = stem.substr(std::min(stem.size(), PREFIX.size()));
  if (rest.size() >= STAMP_BYTES && is_char_start(rest, STAMP_BYTES)) {
    std::string stamp(rest.substr(0, STAMP_BYTES));
    std::replace(stamp.begin(), stamp.end(), 'T', ' ');
    std::replace(stamp.begin(), stamp.end(), '-', ':');
    title += " \u00b7 " + stamp;
  }
  return truncate(title, TITLE_CHARS);
}

// Text that is one tagged block, "<name ...>...</name>": what Codex writes of the environment and
// the user's instructions into a user item, never what the user typed.
bool is_injected_context(std::string_view text) {
  const auto t = text::trim(text);
  if (t.size() < 2 || t.front() != '<') return false;
  const auto name_end = t.find_first_of("> \n", 1);
  if (name_end == std::string_view::npos || name_end == 1) return false;
  const std::string close = "</" + std::string(t.substr(1, name_end - 1)) + ">";
  return t.ends_with(close);
}

double mtime_seconds(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

std::optional<std::string> codex_rollout_id(std::string_view stem) {
  if (stem.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
  const std::string_view rest = stem.substr(PREFIX.size());
  if (rest.size() <= STAMP_BYTES + 1) return std::nullopt;
  if (!is_char_start(rest, STAMP_BYTES + 1)) return std::nullopt;
  return std::string(rest.substr(STAMP_BYTES + 1));
}

std::optional<fs::path> find_codex_file(std::string_view session_id) {
  std::optional<fs::path> found;
  walk_jsonl(sessions_root(), [&](const fs::path& p, const struct stat&) {
    const auto id = codex_rollout_id(stem_text(p));
    if (id && *id == session_id) {
      found = p;
      return true;
    }
    return false;
  });
  return found;
}

std::string codex_cwd_needle(std::string_view folder) {
  // The head is compact JSON, so the folder must be looked for as JSON writes it: a quote or a
  // backslash in the folder's name is escaped there.
  return "\"cwd\":" + Json(std::string(folder)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<CliSession> list_codex_sessions(std::string_view folder) {
  std::vector<CliSession> sessions;
  const fs::path root = sessions_root();
  struct stat rs {};
  if (::stat(root.c_str(), &rs) != 0) return sessions;

  struct Found {
    fs::path path;
    struct timespec mtime;
  };
  std::vector<Found> files;
  walk_jsonl(root, [&](const fs::path& p, const struct stat& st) {
    files.push_back({p, st.st_mtim});
    return false;
  });
  std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  if (files.size() > FILES_OPENED) files.resize(FILES_OPENED);

  const std::string needle = codex_cwd_needle(folder);
  for (const auto& f : files) {
    bool opened = false;
    const std::string head = read_head(f.path, opened);
    if (!opened || head.find(needle) == std::string::npos) continue;
    const std::string stem = stem_text(f.path);
    const auto id = codex_rollout_id(stem);
    if (!id) continue;
    CliSession s;
    s.id = *id;
    s.title = rollout_title(stem);
    struct stat st {};
    st.st_mtim = f.mtime;
    s.updated_at = mtime_seconds(st);
    s.model = turn_context_model(f.path);
    if (!s.model) s.model = head_model(head);
    sessions.push_back(std::move(s));
    if (sessions.size() >= SESSIONS_LISTED) break;
  }
  return sessions;
}

std::vector<CliChatMessage> parse_codex_jsonl(std::string_view text) {
  std::vector<CliChatMessage> out;
  // Calls whose result an event has given already: the item that follows it says the same again.
  std::set<std::string, std::less<>> answered;
  const auto take = [&](const std::string& role, std::string_view body, double ts) {
    // A rollout keeps the final answer as an item and again as the turn's last agent message;
    // the same text twice in a row is one answer.
    if (!out.empty() && out.back().role == role && out.back().content == body) return;
    CliChatMessage m;
    m.role = role;
    m.content = std::string(body);
    m.timestamp = ts;
    out.push_back(std::move(m));
  };
  const auto result = [&](std::string output, bool success, double ts) {
    CliChatMessage m;
    m.role = "tool";
    m.kind = std::string(KIND_TOOL_RESULT);
    m.output = truncate_chars(output, TOOL_OUTPUT_LIMIT);
    m.success = success;
    m.timestamp = ts;
    out.push_back(std::move(m));
  };
  for_each_line(text, [&](std::string_view line) {
    const auto obj = parse_line_object(line);
    if (!obj) return;
    const auto* stamp = text_member(&*obj, "timestamp");
    const double ts = stamp ? parse_timestamp_secs(*stamp).value_or(0) : 0;
    const Json* payload = object_member(&*obj, "payload");
    if (const auto* ptype = text_member(payload, "type")) {
      const char* field = nullptr;
      const char* role = "assistant";
      if (*ptype == "agent_message") {
        field = "message";
      } else if (*ptype == "task_complete") {
        field = "last_agent_message";
      } else if (*ptype == "user_message") {
        field = "message";
        role = "user";
      }
      if (field) {
        const auto* body = text_member(payload, field);
        if (!body) return;
        const auto trimmed = text::trim(*body);
        // Event text in tags is the CLI's own context (environment, instructions), not talk.
        if (trimmed.empty() || trimmed.front() == '<') return;
        take(role, trimmed, ts);
        return;
      }
      if (*ptype == "function_call" || *ptype == "custom_tool_call") {
        // A function's arguments are JSON text; a custom tool's input (a patch) is plain text.
        const auto* name = text_member(payload, "name");
        Json input;
        if (const auto* args = text_member(payload, "arguments")) {
          input = Json::parse(*args, nullptr, false);
          if (input.is_discarded()) input = *args;
        } else if (const auto* raw = text_member(payload, "input")) {
          input = *raw;
        }
        CliChatMessage m;
        m.role = "tool";
        m.kind = std::string(KIND_TOOL);
        m.tool = registry_tool_name("codex", name ? std::string_view(*name) : std::string_view());
        m.content = tool_input_summary(&input);
        m.timestamp = ts;
        out.push_back(std::move(m));
        return;
      }
      if (*ptype == "item_completed") {
        // A command's own record: its output without the tool's framing, and its exit status.
        const Json* item = object_member(payload, "item");
        const auto* kind = text_member(item, "type");
        const auto* id = text_member(item, "id");
        if (!kind || *kind != "CommandExecution" || !id) return;
        const auto* output = text_member(item, "aggregated_output");
        const Json* code = member(item, "exit_code");
        const auto* status = text_member(item, "status");
        const bool ok = code && code->is_number_integer() ? code->get<std::int64_t>() == 0
                                                          : !(status && (*status == "failed" || *status == "declined"));
        result(output ? *output : std::string(), ok, ts);
        answered.insert(*id);
        return;
      }
      if (*ptype == "function_call_output" || *ptype == "custom_tool_call_output") {
        const auto* call = text_member(payload, "call_id");
        if (call && answered.contains(*call)) return;
        const Json* output = member(payload, "output");
        std::string body;
        bool ok = true;
        if (output && output->is_string()) {
          body = output->get<std::string>();
        } else if (output && output->is_object()) {
          if (const auto* c = text_member(output, "content")) body = *c;
          if (const Json* s = member(output, "success"); s && s->is_boolean()) ok = s->get<bool>();
        }
        result(std::move(body), ok, ts);
        return;
      }
    }
    const std::string* role = text_member(&*obj, "role");
    if (!role) role = text_member(payload, "role");
    if (!role || (*role != "user" && *role != "assistant")) return;
    const Json* content = member(&*obj, "content");
    if (!content) content = member(payload, "content");
    if (!content) return;
    std::string collected;
    if (content->is_array()) {
      // What Codex put in front of the user's words (AGENTS.md, the environment) says where it
      // came from; a rollout that does not say is read by the look of the text.
      const Json* meta =
          member(object_member(payload, "internal_chat_message_metadata_passthrough"), "content_item_metadata");
      bool any = false;
      for (std::size_t i = 0; i < content->size(); ++i) {
        const auto* t = text_member(&(*content)[i], "text");
        if (!t) continue;
        const Json* entry = meta && meta->is_array() && i < meta->size() ? &(*meta)[i] : nullptr;
        const auto* source = text_member(object_member(entry, "provenance"), "type");
        if (*role == "user" && (source ? *source != "user" : is_injected_context(*t))) continue;
        if (any) collected += '\n';
        collected += *t;
        any = true;
      }
      if (!any) return;
    } else if (content->is_string()) {
      collected = content->get<std::string>();
      if (*role == "user" && is_injected_context(collected)) return;
    } else {
      return;
    }
    const auto trimmed = text::trim(collected);
    if (trimmed.empty()) return;
    take(*role, trimmed, ts);
  });
  return out;
}

}  // namespace velkor::cli_sessions
