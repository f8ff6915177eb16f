// Readers of the status script's output: its sections, porcelain lines with C-quoted names, the
// left-right counts, and the name of a folder. Pure, and fuzzed on their own.
#include <algorithm>

#include "git_remote/git_remote.h"
#include "text/text.h"

namespace velkor::git_remote {

std::string extract_section(std::string_view output, std::string_view marker) {
  std::vector<std::string_view> lines;
  bool open = false;
  for (auto line : git::split_lines(output, false)) {
    if (line.starts_with(marker)) {
      open = true;
      lines.clear();
      if (line.size() > marker.size()) lines.push_back(line.substr(marker.size()));
      continue;
    }
    if (!open) continue;
    if (line.starts_with("===")) break;
    lines.push_back(line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// One path as git's porcelain writes it: C-quoted ("a b", "c\"d", "\303\251") when it holds
// anything special, else bare. Reads from the front of `text`, leaving the rest there.
std::string read_quoted(std::string_view& text) {
  std::string out;
  std::size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    char c = text[i++];
    if (c != '\\' || i >= text.size()) {
      out += c;
      continue;
    }
    char e = text[i++];
    if (e >= '0' && e <= '7') {
      int v = e - '0';
      for (int k = 0; k < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k) v = v * 8 + (text[i++] - '0');
      out += static_cast<char>(v);
      continue;
    }
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default: out += e;  // \\ and \"
    }
  }
  text.remove_prefix(std::min(text.size(), i + 1));
  return out;
}

// A path of a porcelain line; a rename's "old -> new" with each side read on its own.
std::string porcelain_path(std::string_view text, bool rename) {
  constexpr std::string_view kArrow = " -> ";
  auto side = [&](std::string_view& rest, bool first) {
    if (rest.starts_with('"')) return read_quoted(rest);
    auto end = first ? rest.find(kArrow) : std::string_view::npos;
    auto piece = rest.substr(0, end);
    rest.remove_prefix(piece.size());
    return std::string(text::trim(piece));
  };
  std::string first = side(text, rename);
  if (!rename || !text.starts_with(kArrow)) return first;
  text.remove_prefix(kArrow.size());
  return first + std::string(kArrow) + side(text, false);
}

}  // namespace

std::vector<RemoteGitStatusFile> parse_status_output(std::string_view text) {
  std::vector<RemoteGitStatusFile> out;
  for (auto line : git::split_lines(text, false)) {
    if (line.size() < 3) continue;
    char x = line[0];
    char y = line[1];
    std::string path = porcelain_path(line.substr(3), x == 'R' || y == 'R' || x == 'C' || y == 'C');
    if (x == '?') out.push_back({std::move(path), "??", false});
    else if (x == 'A' || x == 'D' || x == 'M' || x == 'R') out.push_back({std::move(path), std::string(1, x), true});
    else if (y == 'D' || y == 'M' || y == 'U') out.push_back({std::move(path), std::string(1, y), false});
  }
  return out;
}

std::pair<std::int32_t, std::int32_t> parse_ahead_behind(std::string_view text) {
  auto pieces = text::split_words(text::trim(text));
  if (pieces.size() < 2) return {0, 0};
  return {git::parse_i32(pieces[0]).value_or(0), git::parse_i32(pieces[1]).value_or(0)};
}

std::string default_repo_name(std::string_view folder) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= folder.size()) {
    auto slash = folder.find('/', start);
    auto piece = folder.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(last.empty() ? folder : last);
}

}  // namespace velkor::git_remote
