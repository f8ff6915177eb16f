// Antigravity's own transcript of a conversation: where it lies, and its lines read back as
// messages.
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

using nlohmann::json;

// Finds a conversation's JSONL transcript on disk and turns its lines into chat messages. The
// reader at the end locates the file, takes the model label from the index or else from this
// constant, and hands the whole text to the parser. The parser appends to a single list and
// reaches back into it: a tool's result fills an earlier call, and token counts may land on the
// message before. Lines must therefore be handled in file order.
constexpr std::string_view DEFAULT_MODEL = "gemini-3.8-flash";

// Negative, fractional and non-number values read as absent, so a missing count stays distinct
// from a real 0.
std::optional<std::uint64_t> count_member(const json& v, const char* key) {
  const auto* m = member(&v, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// Without the marker the whole of `s` comes back. The result is a view into `s`, which has to
// outlive it.
std::string_view before(std::string_view s, std::string_view marker) {
  const auto at = s.find(marker);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// `what` must not be empty: an empty match erases nothing and the loop would never end.
std::string remove_all(std::string s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
  return s;
}

// Tries the tagged request first, then the content with its metadata cut off, then the attachment
// placeholder. An empty result makes the parser drop the line.
std::string user_text(const json& v) {
  const auto* c = text_member(&v, "content");
  const std::string_view content = c ? std::string_view(*c) : std::string_view();
  constexpr std::string_view OPEN = "<USER_REQUEST>", CLOSE = "</USER_REQUEST>";
  if (const auto o = content.find(OPEN); o != std::string_view::npos) {
    const auto from = o + OPEN.size();
    // The closing tag is sought only after the opening one. If it is missing, or the words between
    // are blank, the whole content is examined below.
    if (const auto e = content.find(CLOSE, from); e != std::string_view::npos) {
      const auto words = text::trim(content.substr(from, e - from));
      if (!words.empty()) return std::string(words);
    }
  }
  const auto trimmed = text::trim(content);
  std::string out;
  if (!trimmed.empty()) {
    // Looks at the uncut content, so a marker inside the metadata counts too, and the placeholder
    // then replaces any words beside it.
    if (contains(content, "[Attachment:") || contains(content, "<media") || contains(content, "image/"))
      return "[Attachment]";
    std::string_view cut = text::trim(before(trimmed, "<ADDITIONAL_METADATA>"));
    cut = text::trim(before(cut, "<USER_SETTINGS_CHANGE>"));
    // Tags are left here when the pair was incomplete or blank: "<USER_REQUEST>fix it" becomes
    // "fix it".
    out = remove_all(std::string(cut), OPEN);
    out = remove_all(std::move(out), CLOSE);
    out = std::string(text::trim(out));
  }
  if (out.empty() && (member(&v, "media") || contains(content, "Attachment"))) return "[Attachment]";
  return out;
}

}  // namespace

// The first regular file wins: the CLI's folder goes before the other, and within a folder the
// plain transcript before the full one.
std::optional<std::filesystem::path> agy_find_native_transcript_file(std::string_view conversation_id) {
  // The id becomes a path component: one the agent printed must not lead out of its folder.
  if (!is_safe_session_id(conversation_id)) return std::nullopt;
  const auto home = bin_resolver::home_dir();
  for (const char* root : {".gemini/antigravity-cli/brain", ".gemini/antigravity/brain"}) {
    const auto logs = home / root / std::string(conversation_id) / ".system_generated" / "logs";
    for (const char* name : {"transcript.jsonl", "transcript_full.jsonl"}) {
      // With an error code, a missing or unreachable path counts as no file instead of throwing,
      // and the next candidate is tried.
      std::error_code ec;
      if (std::filesystem::is_regular_file(logs / name, ec)) return logs / name;
    }
  }
  return std::nullopt;
}

std::vector<CliChatMessage> parse_antigravity_transcript_jsonl(std::string_view text,
                                                               const std::optional<std::string>& model) {
  std::vector<CliChatMessage> out;
  std::size_t pos = 0;
  std::uint64_t counter = 0;
  // `<=` admits one more pass after a final line feed. For "a\n" that pass sees an empty last
  // piece and breaks; text without the final line feed ends by `pos` passing the size.
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Blank and unreadable lines are counted too, so the fallback order is the line's position in
    // the file.
    const std::uint64_t index = counter++;
    if (last && line.empty()) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    // A line that is not valid JSON, such as one cut off mid-write, is skipped without losing the
    // rest.
    const auto v = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) continue;
    const auto* step = member(&v, "step_index");
    const double order = step && step->is_number() ? step->get<double>() : static_cast<double>(index);
    const auto* created = text_member(&v, "created_at");
    const double time = created ? parse_timestamp_secs(*created).value_or(0) : 0;
    // The step breaks ties between lines of the same time: step 12 at 1700000000 gives
    // 1700000000.0012. Without a usable time the step alone orders the messages, 12 giving 0.012.
    // Messages from one line share the same value.
    const double ts = time > 0 ? time + order * 0.0001 : order * 0.001;
    const auto* type = text_member(&v, "type");
    if (!type) continue;
    auto message = [&](std::string role) {
      CliChatMessage m;
      m.role = std::move(role);
      m.timestamp = ts;
      m.model = model;
      return m;
    };

    if (*type == "USER_INPUT") {
      auto t = user_text(v);
      if (text::trim(t).empty()) continue;
      auto m = message("user");
      m.content = std::move(t);
      out.push_back(std::move(m));
    } else if (*type == "PLANNER_RESPONSE") {
      std::optional<MessageStats> stats;
      const auto in = count_member(v, "input_tokens"), outn = count_member(v, "output_tokens"),
                 cache = count_member(v, "cache_read_tokens");
      // One count is enough for stats; the others stay unset instead of becoming 0.
      if (in || outn || cache) {
        MessageStats s;
        s.tokens_in = in;
        s.tokens_out = outn;
        s.cache_read = cache;
        s.agent = "antigravity";
        s.model = model;
        stats = std::move(s);
      }
      // One response can give several messages, in this order: thinking, tool calls, then the
      // answer.
      if (const auto* th = text_member(&v, "thinking"); th && !text::trim(*th).empty()) {
        auto m = message("assistant");
        m.kind = std::string(KIND_THINKING);
        m.content = std::string(text::trim(*th));
        out.push_back(std::move(m));
      }
      if (const auto* calls = member(&v, "tool_calls"); calls && calls->is_array()) {
        for (const auto& call : *calls) {
          const auto* n = text_member(&call, "name");
          const std::string name = n ? *n : "tool";
          std::string args;
          if (const auto* a = member(&call, "args")) args = compact_sorted(*a);
          auto m = message("tool");
          m.kind = std::string(KIND_TOOL);
          // A call without arguments shows its name alone, otherwise the name, a blank and the
          // JSON.
          m.content = args.empty() || args == "{}" ? name : name + " " + args;
          m.tool = name;
          out.push_back(std::move(m));
        }
      }
      if (const auto* c = text_member(&v, "content"); c && !text::trim(*c).empty()) {
        auto m = message("assistant");
        m.content = *c;
        m.stats = std::move(stats);
        out.push_back(std::move(m));
      } else if (stats && !out.empty() && !out.back().stats) {
        out.back().stats = std::move(stats);
      }
    } else if (*type == "GENERIC") {
      const auto* c = text_member(&v, "content");
      const std::string content = c ? *c : std::string();
      const auto* status = text_member(&v, "status");
      const bool success = status && *status == "DONE";
      std::size_t from = 0;
      // Only calls after the newest user message may take this result, so an unanswered call of an
      // earlier turn stays as it is. Without a user message the search starts at the first
      // message.
      for (std::size_t i = out.size(); i-- > 0;)
        if (out[i].role == "user") {
          from = i;
          break;
        }
      bool filled = false;
      for (std::size_t i = from; i < out.size() && !filled; ++i) {
        auto& m = out[i];
        // Results carry no call id here, so they pair by order: after calls A and B, the first
        // result fills A and the second B. Even an empty output marks a call as filled.
        if (m.role == "tool" && m.kind == KIND_TOOL && !m.output) {
          m.output = content;
          m.success = success;
          filled = true;
        }
      }
      // A result with no open call becomes a message of its own, unless it is blank.
      if (filled || text::trim(content).empty()) continue;
      auto m = message("tool");
      m.kind = std::string(KIND_TOOL_RESULT);
      m.output = content;
      m.success = success;
      out.push_back(std::move(m));
    }
  }
  return out;
}

// No file, a failed read, text that is not UTF-8 and a transcript without messages all give
// nullopt, so a returned list is never empty.
std::optional<std::vector<CliChatMessage>> agy_read_native_transcript(std::string_view conversation_id) {
  const auto file = agy_find_native_transcript_file(conversation_id);
  if (!file) return std::nullopt;
  // Bounded as every file the interface is shown, and only as text.
  auto text = platform::read_regular_file(*file);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  const auto index = agy_index_read_at(agy_index_path());
  // The label goes on every message of the conversation, since the parser takes one model for the
  // whole text.
  std::string label(DEFAULT_MODEL);
  if (const auto e = index.find(std::string(conversation_id)); e != index.end() && e->second.model)
    label = *e->second.model;
  auto messages = parse_antigravity_transcript_jsonl(*text, label);
  if (messages.empty()) return std::nullopt;
  return messages;
}

}  // namespace velkor::cli_sessions
