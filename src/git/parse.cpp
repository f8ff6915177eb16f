/*
 * Turns text printed by git, and a remote's URL, into records; no process is started here and no
 * state is kept between calls. The splitters return views into the caller's buffer, which must
 * outlive them, while the record parsers copy the pieces into strings of their own. Status and
 * numstat records too short to read are skipped, not reported, so damaged input gives a shorter
 * list. A commit's files take two passes: parse_numstat_z builds the list with letters guessed
 * from the counts, then apply_name_status_z replaces them with git's own.
 */
#include "git/parse.h"

#include <limits>
#include <map>

#include "text/text.h"

namespace velkor::git {

namespace {

// The length of the white-space code point at `i` in `s`, 0 when none starts there. Bytes that
// are not UTF-8 are never white space.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
  // The lead byte gives the length. Continuation bytes and four-byte leads give 0, so they count
  // as part of a word.
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // text::trim knows the white-space code points; a code point that trims to nothing is one.
  return text::trim(s.substr(i, len)).empty() ? len : 0;
}

// Runs of white space count as one separator and give no empty parts: "3\t1\ta b" becomes "3",
// "1", "a", "b".
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0, start = 0;
  bool in_part = false;
  while (i < s.size()) {
    std::size_t ws = white_space_at(s, i);
    if (ws > 0) {
      if (in_part) parts.push_back(s.substr(start, i - start));
      in_part = false;
      i += ws;
    } else {
      if (!in_part) start = i;
      in_part = true;
      ++i;
    }
  }
  if (in_part) parts.push_back(s.substr(start));
  return parts;
}

// NUL-terminated records; a trailing piece without its NUL counts too.
std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nul = text.find('\0');
    // Without a NUL, find gives npos and substr takes the whole rest. Empty records between two
    // NULs are kept, since callers step over records by position.
    out.push_back(text.substr(0, nul));
    text = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
  }
  return out;
}

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Takes an optional sign and decimal digits, nothing else. The "-" that numstat prints for a
// binary file has no digits, so it gives nullopt, which callers turn into 0.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one above the maximum, so that "-2147483648" can still parse; the
    // range test after the sign rejects the positive one. Stopping here also keeps the 64-bit
    // value from overflowing on long input.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::string_view> split_lines(std::string_view text, bool skip_empty) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return is dropped only as part of a line ending: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() || !skip_empty) out.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return out;
}

// Gives at least one piece and, for a max of 1 or more, at most max; the last keeps any further
// separators. "a||b||c" with max 2 gives "a" and "b||c".
std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep, std::size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    auto at = text.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text = text.substr(at + sep.size());
  }
  out.push_back(text);
  return out;
}

std::string status_letter(std::string_view code) {
  if (code == "??") return "U";
  if (code == "!!") return "I";
  if (code == "M " || code == " M" || code == "MM") return "M";
  if (code == "A " || code == " A" || code == "AM") return "A";
  if (code == "D " || code == " D") return "D";
  if (code == "R " || code == " R") return "R";
  if (code == "C " || code == " C") return "C";
  // Codes not listed above pass through without their blanks, so "UU" stays "UU" and "T " becomes
  // "T".
  return std::string(strip_blanks(code));
}

std::vector<PorcelainEntry> parse_porcelain_z(std::string_view text) {
  std::vector<PorcelainEntry> out;
  auto records = split_nul(text);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view r = records[i];
    // "XY path": two code columns, one blank, the path as stored.
    if (r.size() < 4) continue;
    PorcelainEntry e{std::string(r.substr(0, 2)), std::string(r.substr(3)), std::nullopt};
    // "R  new\0old\0" must give one entry: if the old path were not consumed here, the loop would
    // read it as a status record.
    bool moved = e.code[0] == 'R' || e.code[0] == 'C' || e.code[1] == 'R' || e.code[1] == 'C';
    // A rename or copy names its new path first; the path it came from is the next record.
    if (moved && i + 1 < records.size()) e.orig_path = std::string(records[++i]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<GitCommitEntry> parse_commit_lines(std::string_view text) {
  std::vector<GitCommitEntry> out;
  for (auto line : split_lines(text, true)) {
    auto f = split_fields(line, "||", 7);
    // Missing fields become empty views, so the indexing below stays in range on a short line.
    f.resize(7);
    out.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]),
                   std::string(f[5]), std::string(f[6])});
  }
  return out;
}

// A guess from counts alone: 5 and 0 give "A", 0 and 5 give "D". With 0 and 0, as for a binary
// file, it is "M".
std::string change_type(std::int32_t insertions, std::int32_t deletions) {
  if (insertions == 0 && deletions > 0) return "D";
  if (insertions > 0 && deletions == 0) return "A";
  return "M";
}

std::vector<GitCommitFile> parse_numstat_lines(std::string_view text) {
  std::vector<GitCommitFile> out;
  for (auto line : split_lines(text, true)) {
    auto parts = split_white_space(line);
    if (parts.size() < 3) continue;
    GitCommitFile f;
    f.insertions = parse_i32(parts[0]).value_or(0);
    f.deletions = parse_i32(parts[1]).value_or(0);
    // White space inside a path was split too, so the parts are joined again with one blank each;
    // parse_numstat_z keeps the path exactly.
    for (std::size_t k = 2; k < parts.size(); ++k) {
      if (k > 2) f.path += ' ';
      f.path += parts[k];
    }
    f.change_type = change_type(f.insertions, f.deletions);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<GitCommitFile> parse_numstat_z(std::string_view text) {
  std::vector<GitCommitFile> out;
  auto records = split_nul(text);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view r = records[i];
    // Stray line feeds between commits (diff-tree separates them) are not part of a record.
    while (!r.empty() && r.front() == '\n') r.remove_prefix(1);
    if (r.empty()) continue;
    // At most three fields, so a tab inside the path stays in the path.
    auto f = split_fields(r, "\t", 3);
    if (f.size() < 3) continue;
    GitCommitFile file;
    file.insertions = parse_i32(f[0]).value_or(0);
    file.deletions = parse_i32(f[1]).value_or(0);
    file.path = std::string(f[2]);
    // A rename leaves the path field empty and puts the old and new paths in the next two records:
    // "1\t0\t\0old\0new\0" gives "new", and both are then skipped.
    if (file.path.empty()) {
      if (i + 2 >= records.size()) continue;
      file.path = std::string(records[i + 2]);
      i += 2;
    }
    file.change_type = change_type(file.insertions, file.deletions);
    out.push_back(std::move(file));
  }
  return out;
}

void apply_name_status_z(std::vector<GitCommitFile>& files, std::string_view text) {
  std::map<std::string, std::string, std::less<>> letters;
  auto records = split_nul(text);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view code = records[i];
    while (!code.empty() && code.front() == '\n') code.remove_prefix(1);
    if (code.empty() || i + 1 >= records.size()) continue;
    // A rename or copy carries its score and names the path it came from first.
    bool moved = code.front() == 'R' || code.front() == 'C';
    std::size_t path_at = moved ? i + 2 : i + 1;
    if (path_at >= records.size()) break;
    std::string letter;
    // Drops the score, so "R100" becomes "R"; a merge's code with one letter per parent, such as
    // "MM", is kept whole.
    for (char c : code) {
      if (c >= 'A' && c <= 'Z') letter += c;
    }
    letters[std::string(records[path_at])] = letter;
    // Leaves i on the path just used; the loop's own step then reaches the next code.
    i = path_at;
  }
  for (auto& f : files) {
    // Matches by exact path, which for a rename is the new one in both lists. A file without a
    // match keeps the letter guessed from its counts.
    if (auto it = letters.find(f.path); it != letters.end() && !it->second.empty()) f.change_type = it->second;
  }
}

std::optional<std::string> parse_remote_owner_repo(std::string_view url) {
  std::string_view owner, repo;
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    // git's own rule: a colon before any slash makes "[user@]host:path"; anything else is a path
    // on this machine, whose pieces name folders, not an owner.
    auto colon = url.find(':');
    auto slash = url.find('/');
    // "git@host:owner/repo.git" goes on to give "owner/repo", while "./a:b" has its slash first
    // and is a local path.
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return std::nullopt;
    std::string_view path = url.substr(colon + 1);
    path = path.substr(0, path.find(':'));
    auto cut = path.find('/');
    if (cut == std::string_view::npos) return std::nullopt;
    owner = path.substr(0, cut);
    repo = path.substr(cut + 1);
    repo = repo.substr(0, repo.find('/'));
  } else {
    if (url.substr(0, scheme) == "file") return std::nullopt;
    url.remove_prefix(scheme + 3);
    while (url.ends_with('/')) url.remove_suffix(1);
    std::vector<std::string_view> pieces;
    // npos as the maximum means no limit. Empty pieces are dropped, so doubled slashes do not
    // shift the owner and repo.
    for (auto p : split_fields(url, "/", std::string_view::npos)) {
      if (!p.empty()) pieces.push_back(p);
    }
    // The host, then at least an owner and a repo.
    if (pieces.size() < 3) return std::nullopt;
    owner = pieces[pieces.size() - 2];
    repo = pieces.back();
  }
  while (repo.ends_with(".git")) repo.remove_suffix(4);
  // Catches "host:/owner/repo", whose owner is empty because the path starts with a slash, and a
  // repo named just ".git".
  if (owner.empty() || repo.empty()) return std::nullopt;
  return std::string(owner) + "/" + std::string(repo);
}

}  // namespace velkor::git
