// The sign-in lines of the agy CLI's logs, apart from the reading of the files so that it can be
// fuzzed on its own.
#include <algorithm>
#include <vector>

#include "commands/agy_accounts.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::commands::agy_accounts {

namespace {

constexpr std::string_view kAuthMarker = "applyAuthResult: email=";
constexpr std::size_t kLogAccountMax = 254;

std::optional<std::string> account_in_line(std::string_view line) {
  auto at = line.find(kAuthMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + kAuthMarker.size());
  rest = rest.substr(0, rest.find(kAuthMarker));
  rest = rest.substr(0, rest.find(','));
  auto account = valid_account(rest);
  if (account && account->size() > kLogAccountMax) return std::nullopt;
  return account;
}

}  // namespace

std::optional<std::string> valid_account(std::string_view raw) {
  auto s = text::trim(raw);
  if (s.empty() || s.find('@') == std::string_view::npos || s.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(s);
}

// Only lines holding the marker are looked at, found on the raw bytes: decoding never moves an
// ASCII byte or a line end, so only the line at hand is decoded (invalid bytes replaced), not the
// whole tail.
std::optional<std::string> account_in_log_tail(std::string_view bytes) {
  // Found forwards (a search for the first byte, then a compare), which is far quicker than a
  // backward search over the whole tail; the lines are then taken from the last up.
  std::vector<std::size_t> hits;
  for (auto at = bytes.find(kAuthMarker); at != std::string_view::npos;
       at = bytes.find(kAuthMarker, at + kAuthMarker.size())) {
    hits.push_back(at);
  }
  std::size_t limit = bytes.size();
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    const std::size_t at = *it;
    if (at >= limit) continue;  // a later marker of a line already looked at
    auto nl = at == 0 ? std::string_view::npos : bytes.rfind('\n', at - 1);
    std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::string_view line = bytes.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto account = account_in_line(text::is_utf8(line) ? std::string(line) : platform::utf8_lossy(line))) {
      return account;
    }
    limit = begin;
  }
  return std::nullopt;
}

}  // namespace velkor::commands::agy_accounts
