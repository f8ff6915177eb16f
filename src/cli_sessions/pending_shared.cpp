/*
 * Finds the file of a Copilot session on disk and turns a timestamp into seconds since 1970; the
 * two jobs are independent and keep no state. The timestamp reader takes the zone off the end,
 * splits the rest into date and clock parts, reads each with a strict number reader and joins them
 * through a day count. One unreadable part makes the whole result empty.
 */
#include <sys/stat.h>

#include <charconv>
#include <cstdint>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/cli_sessions.h"

namespace velkor::cli_sessions {

namespace {

bool is_regular(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Digits with an optional leading "+" (or "-"), as a signed 64-bit number.
std::optional<std::int64_t> whole(std::string_view s) {
  // `from_chars` accepts a minus but not a plus, so the plus is removed by hand. It also stops
  // quietly at the first odd character, hence the later test that it reached the end: "5x" gives
  // nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces and returns at least one: "a--b" split at "-" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date (years begin in March).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, the leap day falls at the end of the year. For 1970-01-01 the year
  // becomes 1969, era 4, year 369 of it, day 306, so `doe` is 135080 and 4 * 146097 + 135080 -
  // 719468 is 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::filesystem::path> find_copilot_session_file(std::string_view session_id) {
  // The id becomes part of a path, so it is checked before the path is built.
  if (!is_safe_session_id(session_id)) return std::nullopt;
  const auto dir = bin_resolver::home_dir() / ".copilot" / "session-state" / std::string(session_id);
  // The first of these that is a regular file wins, so the order is a preference.
  for (const char* name : {"events.jsonl", "session.db", "workspace.yaml"}) {
    if (is_regular(dir / name)) return dir / name;
  }
  return std::nullopt;
}

// Text without a zone is read as UTC. "1970-01-02T01:00:00+01:00" has a base of 90000 and an
// offset of 3600, which gives 86400.
std::optional<double> parse_timestamp_secs(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  std::int64_t offset = 0;
  if (t.back() == 'Z') {
    t.remove_suffix(1);
  } else if (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-') && t[t.size() - 3] == ':') {
    auto hours = whole(t.substr(t.size() - 5, 2));
    auto minutes = whole(t.substr(t.size() - 2, 2));
    if (!hours || !minutes) return std::nullopt;
    offset = *hours * 3600 + *minutes * 60;
    if (t[t.size() - 6] == '-') offset = -offset;
    t.remove_suffix(6);
  }
  auto cut = t.find('T');
  if (cut == std::string_view::npos) cut = t.find(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  const auto date = split(t.substr(0, cut), '-');
  const auto time = split(t.substr(cut + 1), ':');
  if (date.size() < 3 || time.size() < 3) return std::nullopt;
  auto y = whole(date[0]), mo = whole(date[1]), d = whole(date[2]);
  auto h = whole(time[0]), mi = whole(time[1]);
  auto sec = decimal(time[2]);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  if (*y < 1970 || *y > 2100 || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  const std::int64_t base = days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60;
  return static_cast<double>(base) + *sec - static_cast<double>(offset);
}

}  // namespace velkor::cli_sessions
