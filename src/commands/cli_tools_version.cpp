// Version texts: the bare number in a tool's version line, how two versions compare, and the
// status check's batch answer of one version line per tool.
#include <algorithm>
#include <charconv>
#include <map>

#include "commands/cli_tools_parts.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

namespace {

// Takes off every leading copy, so "vv1.2" gives "1.2". The result is a view into the caller's
// text and must not outlive it.
std::string_view strip(std::string_view s, char lead) {
  while (!s.empty() && s.front() == lead) s.remove_prefix(1);
  return s;
}

std::string_view strip_dots(std::string_view s) {
  s = strip(s, '.');
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Needs at least one dot and only ASCII digits between dots: "1.2" passes, while "7", "1..2" and
// "1." fail.
bool dotted_number(std::string_view s) {
  if (s.empty() || s.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string normalize_version(std::string_view text_in) {
  std::string kept;
  // Control characters and bytes outside ASCII are dropped, not replaced, so only spaces are left
  // to divide words.
  for (char c : text_in)
    if (c >= 0x20 && c <= 0x7e) kept.push_back(c);
  for (const auto& word : text::split_words(kept)) {
    std::string_view t = strip(word, 'v');
    // The cut at the first '-' or '+' takes off pre-release and build suffixes: "v1.2.3-beta.1"
    // becomes "1.2.3". "codex-cli" shrinks to "codex", which is no dotted number, and the search
    // goes on to the next word.
    t = t.substr(0, t.find_first_of("-+"));
    t = strip_dots(t);
    if (dotted_number(t)) return std::string(t);
  }
  // With no dotted number the whole kept line stands in, so "v7" gives "7" and "build 12" stays as
  // it is.
  return std::string(strip_dots(strip(kept, 'v')));
}

std::vector<std::uint64_t> version_key(std::string_view text) {
  std::vector<std::uint64_t> key;
  const std::string n = normalize_version(text);
  std::string_view rest = n;
  for (;;) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    std::uint64_t v = 0;
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      // A part too large for 64 bits is left out, as is one that is not all digits. The key is
      // empty when no part qualifies, and callers then compare by text.
      if (ec == std::errc() && end == part.data() + part.size()) key.push_back(v);
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return key;
}

namespace {

// Negative, zero or positive as `a` orders before, with or after `b`; missing parts count as 0.
int compare_keys(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Padding with zeros makes 1.2 and 1.2.0 equal.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool versions_equal(std::string_view a, std::string_view b) {
  const std::string na = normalize_version(a), nb = normalize_version(b);
  if (na.empty()) return nb.empty();
  if (nb.empty()) return false;
  auto ka = version_key(na), kb = version_key(nb);
  if (!ka.empty() && !kb.empty()) return compare_keys(ka, kb) == 0;
  return na == nb;
}

bool update_available(std::string_view current, std::string_view latest) {
  // Only a newer publication is an update: an installed pre-release or a local build ahead of
  // the registry must not be offered a downgrade.
  auto kc = version_key(current), kl = version_key(latest);
  // The latest key goes first, so a positive result means newer: 0.47.1 over 0.46.0 is decided at
  // the second part, 47 against 46.
  if (!kc.empty() && !kl.empty()) return compare_keys(kl, kc) > 0;
  // When either side has no number there is no order to go by, and any difference counts as an
  // update.
  return !versions_equal(current, latest);
}

std::map<std::string, std::string> read_batch_answer(std::string_view answer) {
  std::map<std::string, std::string> table;
  while (!answer.empty()) {
    auto nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    answer.remove_prefix(nl == std::string_view::npos ? answer.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string name(text::trim(line.substr(0, tab)));
    std::string raw(text::trim(line.substr(tab + 1)));
    // Leaving the name out of the table makes the status check probe that tool by itself.
    if (raw.empty()) continue;
    std::string version = normalize_version(raw);
    // The raw text is kept when normalizing leaves nothing, as with a lone "v".
    table[name] = version.empty() ? raw : version;
  }
  return table;
}

}  // namespace velkor::commands::cli_tools
