#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/timestamps.h"
#include "cli_sessions/transcript_lines.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

std::optional<Json> parse_line_object(std::string_view line) {
  // The bridge's linear reading: one line with a wide object must not cost minutes.
  auto v = bridge::parse_json(line);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<fs::path> find_claude_file(std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return std::nullopt;
  const fs::path projects = bin_resolver::home_dir() / ".claude" / "projects";
  const std::string name = std::string(session_id) + ".jsonl";
  std::error_code ec;
  fs::directory_iterator it(projects, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    const fs::path candidate = it->path() / name;
    if (fs::is_regular_file(candidate, e2)) return candidate;
  }
  return std::nullopt;
}

std::size_t whole_line_start(std::string_view tail) {
  const auto nl = tail.find('\n');
  if (nl != std::string_view::npos) return nl + 1;
  std::size_t start = 0;
  while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  return start;
}

std::string cap_transcript_tail(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::size_t from = text.size() - limit;
  return text.substr(from + whole_line_start(std::string_view(text).substr(from)));
}

namespace {

using timestamps::days_to_month;
using timestamps::parse_int;
using timestamps::parse_seconds;
using timestamps::split;

// Claude writes UTC with a "Z"; anything else (an offset, a blank for "T") is not trusted and
// reads as 0. Days, hours and minutes count on linearly, as the file's arithmetic always has.
double claude_timestamp(const std::string* value) {
  if (!value) return 0;
  std::string_view s = *value;
  while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  const auto t = s.find('T');
  if (t == std::string_view::npos) return 0;
  const auto date = split(s.substr(0, t), '-');
  const auto time = split(s.substr(t + 1), ':');
  if (date.size() < 3 || time.size() < 3) return 0;
  const auto y = parse_int(date[0]), mo = parse_int(date[1]), d = parse_int(date[2]);
  const auto h = parse_int(time[0]), mi = parse_int(time[1]);
  const auto sec = parse_seconds(time[2]);
  if (!y || !mo || !d || !h || !mi || !sec) return 0;
  if (*y < 1970 || *y > 2100 || *mo < 1 || *mo > 12) return 0;
  std::int64_t days = 0, whole = 0, hs = 0, ms = 0;
  if (__builtin_add_overflow(days_to_month(*y, *mo), *d - 1, &days) ||
      __builtin_mul_overflow(days, std::int64_t{86400}, &whole) ||
      __builtin_mul_overflow(*h, std::int64_t{3600}, &hs) || __builtin_mul_overflow(*mi, std::int64_t{60}, &ms) ||
      __builtin_add_overflow(whole, hs, &whole) || __builtin_add_overflow(whole, ms, &whole))
    return 0;
  return static_cast<double>(whole) + *sec;
}

}  // namespace

namespace {

// What one transcript line holds for the conversation, gathered while the line is parsed: only
// `type`, `timestamp` and `message.content` are kept, so no value tree is built for the rest of
// the line (tool inputs and results are most of a transcript's bytes). A member named twice
// counts by its last occurrence, as a value tree would keep it.
class ClaudeLine {
 public:
  using String = Json::string_t;

  // Ready for the next line; the buffers keep their capacity.
  void reset() {
    frames_.clear();
    role_ = Role::None;
    has_timestamp_ = false;
    content_ = Content::Missing;
    collected_.clear();
    any_ = false;
  }

  // The message's role, when the line is one of the conversation's.
  const char* role() const { return role_ == Role::User ? "user" : role_ == Role::Assistant ? "assistant" : nullptr; }
  const std::string* timestamp() const { return has_timestamp_ ? &timestamp_ : nullptr; }
  // The collected text: a text content as it is, or an array's contributions joined by line feeds.
  const std::string* text() const {
    if (content_ == Content::Text || (content_ == Content::Blocks && any_)) return &collected_;
    return nullptr;
  }

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(Json::number_float_t, const String&) { return scalar(nullptr); }
  bool string(String& v) { return scalar(&v); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }

  bool start_object(std::size_t) {
    if (frames_.empty()) {
      frames_.push_back({Frame::Line});
      return true;
    }
    Frame::Kind kind = Frame::Other;
    switch (slot()) {
      case Slot::Message:
        kind = Frame::Message;
        content_ = Content::Missing;  // a later "message" replaces the earlier one whole
        break;
      case Slot::Block:
        kind = Frame::Block;
        block_is_text_ = false;
        block_has_text_ = false;
        break;
      default: assigned_other(); break;
    }
    frames_.push_back({kind});
    return true;
  }
  bool end_object() {
    const bool block = frames_.back().kind == Frame::Block;
    frames_.pop_back();
    if (block && block_is_text_ && block_has_text_) contribute(block_text_);
    return true;
  }
  bool start_array(std::size_t) {
    // A line that is not an object holds no message: it need not be read on.
    if (frames_.empty()) return false;
    Frame::Kind kind = Frame::Other;
    if (slot() == Slot::Content) {
      kind = Frame::Content;
      content_ = Content::Blocks;
      collected_.clear();
      any_ = false;
    } else {
      assigned_other();
    }
    frames_.push_back({kind});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool key(String& k) {
    Frame& f = frames_.back();
    f.key = Key::Other;
    switch (f.kind) {
      case Frame::Line:
        if (k == "type") f.key = Key::Type;
        else if (k == "message") f.key = Key::Message;
        else if (k == "timestamp") f.key = Key::Timestamp;
        break;
      case Frame::Message:
        if (k == "content") f.key = Key::Content;
        break;
      case Frame::Block:
        if (k == "type") f.key = Key::Type;
        else if (k == "text") f.key = Key::Text;
        break;
      default: break;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  enum class Role { None, User, Assistant };
  enum class Content { Missing, Text, Blocks, Other };
  enum class Key { Other, Type, Message, Timestamp, Content, Text };
  // Where the value being read lands.
  enum class Slot { None, Type, Message, Timestamp, Content, Block, BlockType, BlockText };
  struct Frame {
    enum Kind { Line, Message, Content, Block, Other } kind;
    Key key = Key::Other;
  };

  Slot slot() const {
    const Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Line:
        return f.key == Key::Type        ? Slot::Type
               : f.key == Key::Message   ? Slot::Message
               : f.key == Key::Timestamp ? Slot::Timestamp
                                         : Slot::None;
      case Frame::Message: return f.key == Key::Content ? Slot::Content : Slot::None;
      case Frame::Content: return Slot::Block;
      case Frame::Block:
        return f.key == Key::Type ? Slot::BlockType : f.key == Key::Text ? Slot::BlockText : Slot::None;
      default: return Slot::None;
    }
  }

  // A value that is not a text, or a container other than the expected one, lands in the slot.
  void assigned_other() { scalar(nullptr); }

  bool scalar(const String* s) {
    if (frames_.empty()) return false;  // not an object, as in start_array
    switch (slot()) {
      case Slot::Type:
        role_ = !s ? Role::None : *s == "user" ? Role::User : *s == "assistant" ? Role::Assistant : Role::None;
        break;
      case Slot::Timestamp:
        has_timestamp_ = s != nullptr;
        if (s) timestamp_.assign(*s);
        break;
      case Slot::Message: content_ = Content::Missing; break;
      case Slot::Content:
        content_ = s ? Content::Text : Content::Other;
        if (s) collected_.assign(*s);
        break;
      case Slot::Block:
        if (s) contribute(*s);
        break;
      case Slot::BlockType: block_is_text_ = s && *s == "text"; break;
      case Slot::BlockText:
        block_has_text_ = s != nullptr;
        if (s) block_text_.assign(*s);
        break;
      case Slot::None: break;
    }
    return true;
  }

  void contribute(const std::string& piece) {
    if (any_) collected_ += '\n';
    collected_ += piece;
    any_ = true;
  }

  std::vector<Frame> frames_;
  Role role_ = Role::None;
  bool has_timestamp_ = false;
  std::string timestamp_;
  Content content_ = Content::Missing;
  std::string collected_;
  bool any_ = false;
  bool block_is_text_ = false;
  bool block_has_text_ = false;
  std::string block_text_;
};

// Whether the line can be of type "user" or "assistant" at all: unescaped, that value appears in
// the text as it is; a line with neither word and no backslash is passed over unparsed.
bool may_be_conversation(std::string_view line) {
  const auto holds = [&](std::string_view word) {
    return ::memmem(line.data(), line.size(), word.data(), word.size()) != nullptr;
  };
  return holds("\"user\"") || holds("\"assistant\"") || line.find('\\') != std::string_view::npos;
}

// Whether the line may hold a tool call, its result or the model's thinking: those words appear
// in it as they are.
bool may_hold_tools(std::string_view line) {
  const auto holds = [&](std::string_view word) {
    return ::memmem(line.data(), line.size(), word.data(), word.size()) != nullptr;
  };
  return holds("\"tool_use\"") || holds("\"tool_result\"") || holds("\"thinking\"");
}

// A tool result's content as text: a text as it is, the texts of its blocks joined, any other
// value as compact JSON.
std::string tool_result_text(const Json* content) {
  if (!content || content->is_null()) return {};
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array()) {
    std::string out;
    bool any = false;
    for (const auto& el : *content) {
      const std::string* t = el.is_string() ? &el.get_ref<const std::string&>() : text_member(&el, "text");
      if (!t) continue;
      if (any) out += '\n';
      out += *t;
      any = true;
    }
    if (any) return out;
  }
  return content->dump();
}

// A line that holds tool or thinking blocks, read whole: the model's thinking first, as the live
// turn shows it, then its text as one message (the conversation's rules as below), then each tool
// call and each tool result as a record of its own, in block order. The two meet in the chat,
// which puts a result on the call before it.
void claude_tool_line(std::string_view line, std::vector<CliChatMessage>& out) {
  const auto v = parse_line_object(line);
  if (!v) return;
  const auto* type = text_member(&*v, "type");
  if (!type || (*type != "user" && *type != "assistant")) return;
  const Json* content = member(member(&*v, "message"), "content");
  if (!content || (!content->is_array() && !content->is_string())) return;
  const auto* stamp = text_member(&*v, "timestamp");
  const double timestamp = claude_timestamp(stamp);
  std::string collected;
  bool any = content->is_string();
  if (any) collected = content->get<std::string>();
  std::vector<CliChatMessage> tools;
  std::vector<CliChatMessage> thoughts;
  for (const auto& el : content->is_array() ? *content : Json::array()) {
    if (el.is_string()) {
      if (any) collected += '\n';
      collected += el.get_ref<const std::string&>();
      any = true;
      continue;
    }
    const auto* block = text_member(&el, "type");
    if (!block) continue;
    if (*block == "text") {
      if (const auto* t = text_member(&el, "text")) {
        if (any) collected += '\n';
        collected += *t;
        any = true;
      }
    } else if (*block == "thinking") {
      const auto* t = text_member(&el, "thinking");
      if (*type == "assistant" && t && !text::trim(*t).empty()) {
        CliChatMessage m;
        m.role = "assistant";
        m.kind = std::string(KIND_THINKING);
        m.content = std::string(text::trim(*t));
        m.timestamp = timestamp;
        thoughts.push_back(std::move(m));
      }
    } else if (*block == "tool_use") {
      CliChatMessage m;
      m.role = "tool";
      m.kind = std::string(KIND_TOOL);
      // Named as the live turn names it, so a reopened session looks as it did.
      const auto* name = text_member(&el, "name");
      m.tool = registry_tool_name("claude", name ? std::string_view(*name) : std::string_view());
      m.content = tool_input_summary(member(&el, "input"));
      m.timestamp = timestamp;
      tools.push_back(std::move(m));
    } else if (*block == "tool_result") {
      CliChatMessage m;
      m.role = "tool";
      m.kind = std::string(KIND_TOOL_RESULT);
      m.output = tool_result_text(member(&el, "content"));
      const auto* is_error = member(&el, "is_error");
      m.success = !(is_error && is_error->is_boolean() && is_error->get<bool>());
      m.timestamp = timestamp;
      tools.push_back(std::move(m));
    }
  }
  for (auto& m : thoughts) out.push_back(std::move(m));
  if (any) {
    const auto trimmed = text::trim(collected);
    if (!trimmed.empty() && trimmed.front() != '<') {
      CliChatMessage m;
      m.role = *type;
      m.content = std::string(trimmed);
      m.timestamp = timestamp;
      out.push_back(std::move(m));
    }
  }
  // Beside a line's one tool result Claude Code keeps what an edit changed: the diff, in place
  // of the tool's sentence.
  const auto results =
      std::count_if(tools.begin(), tools.end(), [](const CliChatMessage& m) { return m.kind == KIND_TOOL_RESULT; });
  if (results == 1) {
    if (auto patch = edit_result_patch(member(&*v, "toolUseResult"))) {
      for (auto& m : tools)
        if (m.kind == KIND_TOOL_RESULT) m.output = std::move(*patch);
    }
  }
  for (auto& m : tools) out.push_back(std::move(m));
}

// One line of a transcript as its messages, appended to `out`; nothing when it is not talk.
// `reader` is only the caller's buffers, kept across lines.
void claude_line_messages(std::string_view line, ClaudeLine& reader, std::vector<CliChatMessage>& out) {
  if (!may_be_conversation(line)) return;
  if (may_hold_tools(line)) {
    claude_tool_line(line, out);
    return;
  }
  reader.reset();
  if (!Json::sax_parse(line.begin(), line.end(), &reader)) return;
  const char* role = reader.role();
  const std::string* collected = reader.text();
  if (!role || !collected) return;
  const auto trimmed = text::trim(*collected);
  // Tag-wrapped text is Claude Code's own bookkeeping (slash commands, reminders), not talk.
  if (trimmed.empty() || trimmed.front() == '<') return;
  CliChatMessage m;
  m.role = role;
  m.content = std::string(trimmed);
  m.timestamp = claude_timestamp(reader.timestamp());
  out.push_back(std::move(m));
}

}  // namespace

std::vector<CliChatMessage> parse_claude_jsonl(std::string_view text) {
  std::vector<CliChatMessage> out;
  ClaudeLine line_reader;
  for_each_line(text, [&](std::string_view line) { claude_line_messages(line, line_reader, out); });
  return out;
}

std::vector<CliChatMessage> parse_claude_jsonl_newest(std::string_view text, std::size_t max_messages) {
  std::vector<CliChatMessage> out;
  ClaudeLine line_reader;
  std::size_t end = text.size();
  while (end > 0 && out.size() < max_messages) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The line's messages in its own order, after the newer lines' (the list runs newest first).
    const std::size_t at = out.size();
    claude_line_messages(line, line_reader, out);
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  // A line of several messages may pass the count; the oldest of them go.
  if (out.size() > max_messages) out.resize(max_messages);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace velkor::cli_sessions
