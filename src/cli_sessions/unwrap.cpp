/*
 * Joins lines that a terminal broke by wrapping back into paragraphs, while headings, lists,
 * quotes, tables and fenced code keep their lines. One pass over the text sorts each line into a
 * case and appends it to the output, with a few flags carrying what the previous lines were. Runs
 * of blank lines outside fences shrink to one, and those at the start and end vanish.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cli_sessions/records.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// Letters and numbers of every script, as the database's id rule counts them: a word a terminal
// split in the middle is rebuilt whatever its script.
bool is_alphanumeric(UChar32 c) {
  // Negative stands for empty text or ill-formed UTF-8, so neither side of a break is glued on to
  // broken bytes.
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

UChar32 first_cp(std::string_view s) {
  if (s.empty()) return -1;
  UChar32 c = -1;
  int32_t i = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

UChar32 last_cp(std::string_view s) {
  if (s.empty()) return -1;
  UChar32 c = -1;
  int32_t i = static_cast<int32_t>(s.size());
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Structure a terminal never makes by wrapping: headings, quotes, list items, table rows, and
// numbered items ("12." with only digits before the first dot).
bool is_block_line(std::string_view s) {
  if (starts_with(s, "#") || starts_with(s, ">") || starts_with(s, "- ") || starts_with(s, "* ") || starts_with(s, "|"))
    return true;
  const auto dot = s.find('.');
  // The dot must have digits before it: "12. x" is a block line, ".5" is not.
  if (dot == std::string_view::npos || dot == 0) return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool is_fence(std::string_view s) { return starts_with(s, "```") || starts_with(s, "~~~"); }

}  // namespace

std::string unwrap_soft_lines(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  bool in_fence = false, blank_pending = false, after_fence = false, prev_block = false, prev_trailing = false;
  std::size_t pos = 0;
  while (true) {
    const auto nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string_view t = line;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    const bool trailing = t.size() < line.size();
    const std::string_view s = text::trim_start(t);
    const bool fence = is_fence(s);

    if (in_fence) {
      // Inside a fence line breaks, blank lines and indentation stay; only white space at line
      // ends goes.
      out += '\n';
      out += t;
      if (fence) {
        in_fence = false;
        after_fence = true;
      }
    } else if (fence) {
      if (!out.empty()) out += blank_pending ? "\n\n" : "\n";
      out += s;
      in_fence = true;
      blank_pending = false;
    } else if (text::trim(t).empty()) {
      // Only noted here. The next line with content writes the gap, so blank lines at the end of
      // the text add nothing.
      blank_pending = true;
      prev_trailing = false;
    } else if (out.empty()) {
      out += s;
      prev_block = is_block_line(s);
      prev_trailing = trailing;
      blank_pending = false;
    } else if (blank_pending || after_fence) {
      // Text after a closed fence gets an empty line before it even where the source had none.
      out += "\n\n";
      out += s;
      prev_block = is_block_line(s);
      prev_trailing = trailing;
      blank_pending = false;
      after_fence = false;
    } else if (prev_block || is_block_line(s)) {
      // A block line keeps its break on both sides, but later plain lines join again: "-
      // one\ntwo,\nthree" becomes "- one\ntwo, three".
      out += '\n';
      out += s;
      prev_block = is_block_line(s);
      prev_trailing = trailing;
    } else {
      // No space is added only when a word may have been cut: "hel\nlo" becomes "hello". White
      // space at the end of the previous line, indentation on this one, or punctuation at the
      // break gives a space instead, so "end,\nnext" becomes "end, next".
      const bool glue =
          is_alphanumeric(last_cp(out)) && is_alphanumeric(first_cp(s)) && !prev_trailing && t.size() == s.size();
      if (!glue) out += ' ';
      out += s;
      prev_block = false;
      prev_trailing = trailing;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace velkor::cli_sessions
