/*
 * Turns timestamp text into seconds since 1970 and reads the current time in milliseconds. The
 * parser first takes the zone off the end, then splits date and time, counts days to the month and
 * adds the rest. Text that fails a step gives nullopt, never a partial time.
 */
#include "cli_sessions/timestamps.h"

#include <charconv>

#include "cli_sessions/history.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace timestamps {

// One leading plus is allowed and a minus is not, though from_chars would take it. Trailing
// characters and overflow give nullopt, so "07" reads as 7 and "7x" as nothing.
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

// H. Hinnant's days-from-civil: years begin in March, eras of 400 years are 146,097 days.
std::int64_t days_to_month(std::int64_t y, std::int64_t m) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For January 1970, y is 1969, era 4, yoe 369, doy 306 and doe 135,080; 584,388 + 135,080
  // - 719,468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Empty parts are kept, so "2024--01" yields an empty month that parse_int refuses. The views
// point into the caller's text.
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

// An hour of many digits can fit 64 bits and still overflow once multiplied by 3,600, so each
// product and sum is checked.
std::optional<std::int64_t> whole_seconds(std::int64_t days, std::int64_t h, std::int64_t mi) {
  std::int64_t whole = 0, hs = 0, ms = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &whole) || __builtin_mul_overflow(h, std::int64_t{3600}, &hs) ||
      __builtin_mul_overflow(mi, std::int64_t{60}, &ms) || __builtin_add_overflow(whole, hs, &whole) ||
      __builtin_add_overflow(whole, ms, &whole))
    return std::nullopt;
  return whole;
}

}  // namespace timestamps

std::int64_t epoch_ms(const WallClock& clock) {
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 reads as 0.
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::optional<double> parse_timestamp_secs(std::string_view raw) {
  using namespace timestamps;
  std::string_view s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  std::int64_t offset = 0;
  if (s.back() == 'Z') {
    s.remove_suffix(1);
  } else if (s.size() > 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':') {
    const auto hours = parse_int(s.substr(s.size() - 5, 2));
    const auto minutes = parse_int(s.substr(s.size() - 2, 2));
    if (!hours || !minutes) return std::nullopt;
    offset = *hours * 3600 + *minutes * 60;
    if (s[s.size() - 6] == '-') offset = -offset;
    s.remove_suffix(6);
  }
  auto cut = s.find('T');
  if (cut == std::string_view::npos) cut = s.find(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  const auto date = split(s.substr(0, cut), '-');
  const auto time = split(s.substr(cut + 1), ':');
  if (date.size() < 3 || time.size() < 3) return std::nullopt;
  const auto y = parse_int(date[0]), mo = parse_int(date[1]), d = parse_int(date[2]);
  const auto h = parse_int(time[0]), mi = parse_int(time[1]);
  const auto sec = parse_seconds(time[2]);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  if (*y < 1970 || *y > 2100 || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  const auto whole = whole_seconds(days_to_month(*y, *mo) + *d - 1, *h, *mi);
  if (!whole) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: 02:30:00+02:00 becomes 00:30:00
  // UTC.
  return static_cast<double>(*whole) + *sec - static_cast<double>(offset);
}

}  // namespace velkor::cli_sessions
