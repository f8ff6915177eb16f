#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/cli_sessions.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/transcript_lines.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

std::optional<Json> parse_line_object(std::string_view line) {
  Json v = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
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

// A decimal integer with an optional "+", nothing else around it.
std::optional<std::int64_t> parse_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_seconds(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Days from 1970-01-01 to the first of the month, proleptic Gregorian (H. Hinnant's algorithm).
std::int64_t days_to_month(std::int64_t y, std::int64_t m) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const auto at = s.find(sep, pos);
    parts.push_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + 1;
  }
  return parts;
}

// Claude writes UTC with a "Z"; anything else (an offset, a blank for "T") is not trusted and
// reads as 0. Days, hours and minutes count on linearly, as the file's arithmetic always has.
double claude_timestamp(const Json* value) {
  if (!value || !value->is_string()) return 0;
  std::string_view s = value->get_ref<const std::string&>();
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

// One line of a transcript as a message, or nothing when it is not talk.
std::optional<CliChatMessage> claude_line_message(std::string_view line) {
  const auto obj = parse_line_object(line);
  if (!obj) return std::nullopt;
  const auto* type = text_member(&*obj, "type");
  if (!type || (*type != "user" && *type != "assistant")) return std::nullopt;
  const auto* content = member(member(&*obj, "message"), "content");
  if (!content) return std::nullopt;
  std::string collected;
  if (content->is_array()) {
    bool any = false;
    for (const auto& block : *content) {
      const std::string* piece = nullptr;
      if (block.is_string()) {
        piece = &block.get_ref<const std::string&>();
      } else if (const auto* bt = text_member(&block, "type"); bt && *bt == "text") {
        piece = text_member(&block, "text");
      }
      if (!piece) continue;
      if (any) collected += '\n';
      collected += *piece;
      any = true;
    }
    if (!any) return std::nullopt;
  } else if (content->is_string()) {
    collected = content->get<std::string>();
  } else {
    return std::nullopt;
  }
  const auto trimmed = text::trim(collected);
  // Tag-wrapped text is Claude Code's own bookkeeping (slash commands, reminders), not talk.
  if (trimmed.empty() || trimmed.front() == '<') return std::nullopt;
  CliChatMessage m;
  m.role = *type;
  m.content = std::string(trimmed);
  m.timestamp = claude_timestamp(member(&*obj, "timestamp"));
  return m;
}

}  // namespace

std::vector<CliChatMessage> parse_claude_jsonl(std::string_view text) {
  std::vector<CliChatMessage> out;
  for_each_line(text, [&](std::string_view line) {
    if (auto m = claude_line_message(line)) out.push_back(std::move(*m));
  });
  return out;
}

std::vector<CliChatMessage> parse_claude_jsonl_newest(std::string_view text, std::size_t max_messages) {
  std::vector<CliChatMessage> out;
  std::size_t end = text.size();
  while (end > 0 && out.size() < max_messages) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto m = claude_line_message(line)) out.push_back(std::move(*m));
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace velkor::cli_sessions
