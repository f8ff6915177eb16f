// Reading the search programs' output lines, and the texts a search is given before it starts:
// escaping, pattern splitting. Kept apart from the runner so the line reading can be fuzzed alone.
#include <cstdint>

#include "commands/search.h"
#include "text/text.h"

namespace velkor::commands::search {

namespace {

// A single leading plus is accepted, but a sign alone or any other non-digit gives no number.
std::optional<std::uint32_t> line_number(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 is refused.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// At most kMaxContentBytes bytes, cut where a character begins, then the mark.
std::string cut_content(std::string_view text) {
  if (text.size() <= kMaxContentBytes) return std::string(text);
  // The text is longer than the limit here, so text[end] is a valid read; stepping back over
  // continuation bytes (10xxxxxx) keeps a character from being split.
  std::size_t end = kMaxContentBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";  // …
}

}  // namespace

// A line that does not parse adds nothing, and run_search_blocking compares the size of hits
// before and after to notice that.
void parse_search_line(std::string_view line, std::vector<SearchMatch>& hits) {
  std::string_view path, rest;
  if (auto nul = line.find('\0'); nul != std::string_view::npos) {
    path = line.substr(0, nul);
    rest = line.substr(nul + 1);
  } else {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    path = line.substr(0, colon);
    rest = line.substr(colon + 1);
  }
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  auto number = line_number(rest.substr(0, colon));
  if (!number) return;
  // Only the first colon after the number is consumed, so "12:a:b" keeps "a:b" as content.
  hits.push_back(SearchMatch{std::string(path), *number, 0, cut_content(rest.substr(colon + 1))});
}

std::string path_below(std::string_view root, std::string_view printed, PathJoin join) {
  if (!printed.starts_with("./")) return std::string(printed);
  printed.remove_prefix(2);
  // With root "/p//" and "./x", Grep gives "/p/x" and Rg "/p//x"; root "/" gives "/x" either way.
  if (join == PathJoin::Grep) {
    while (root.ends_with('/')) root.remove_suffix(1);
  } else if (root.ends_with('/')) {
    return std::string(root).append(printed);
  }
  return std::string(root).append("/").append(printed);
}

std::string escape_literal(std::string_view query) {
  std::string out;
  out.reserve(query.size() * 2);
  for (char c : query) {
    // The backslash is in the set too, so "a.b\" becomes "a\.b\\".
    if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> split_patterns(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest(*text);
  for (;;) {
    auto comma = rest.find(',');
    auto piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // Leaving before remove_prefix matters: npos + 1 wraps to 0, and the last piece would repeat
    // forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace velkor::commands::search
