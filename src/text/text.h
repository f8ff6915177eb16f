#pragma once
// Small text helpers shared by modules that read outside input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::text {

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; a broken escape stays as written. With
// `plus_is_space` (form encoding) "+" is a space.
inline std::string percent_decode(std::string_view in, bool plus_is_space = false) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (plus_is_space && c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// What starts at `p` (with `avail` bytes there, at least 1): a well-formed UTF-8 character, an
// invalid sequence, or the start of a character cut off by the end of the bytes. `len` is how
// many bytes to consume: the character's, or the invalid prefix's (at least 1), as Unicode's
// "maximal subpart" rule counts them; it is left alone for a cut-off character.
enum class Utf8Step { Char, Invalid, Incomplete };
inline Utf8Step utf8_step(const unsigned char* p, std::size_t avail, std::size_t& len) {
  unsigned char b = p[0];
  if (b < 0x80) {
    len = 1;
    return Utf8Step::Char;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Utf8Step::Invalid;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return Utf8Step::Incomplete;
    unsigned char c = p[i];
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) {
      len = i;
      return Utf8Step::Invalid;
    }
  }
  len = need;
  return Utf8Step::Char;
}

// True when every byte of `text` belongs to a well-formed UTF-8 character. On machines with
// SSSE3, 16 bytes at a time by the lookup of their nibbles (Keiser and Lemire's method): a
// remote file of text is checked whole before it is answered, and text with a non-ASCII
// character every few words took a sixth of the read's time byte by byte.
bool is_utf8(std::string_view text);

// The same, a character at a time.
inline bool is_utf8_bytewise(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // Runs of ASCII are most of any text: eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t len = 0;
    if (utf8_step(p + i, n - i, len) != Utf8Step::Char) return false;
    i += len;
  }
  return true;
}

// ASCII letters lower-cased; every other byte as it is (names of programs, schemes, headers).
std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are compared without their case; every other byte exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// `text` without the ASCII white space (" \t\n\v\f\r") around it.
std::string_view trim_ascii(std::string_view text);

// The words of `text` between runs of ASCII white space, as a shell line splits without quoting.
std::vector<std::string> split_words(std::string_view text);

// Unicode's White_Space property, the one trim() removes.
bool is_white_space(std::uint32_t cp);

// `text` without the Unicode white space around it. Bytes that are not UTF-8 are never white
// space.
std::string_view trim(std::string_view text);

// `text` without the Unicode white space before it; white space after the first other character
// stays.
std::string_view trim_start(std::string_view text);

// `text` lower-cased by Unicode's default mapping, the same in every locale (so "I" is "i" under
// a Turkish locale too). Bytes that are not UTF-8 become U+FFFD.
std::string lower(std::string_view text);

// `text` as one word of a POSIX shell command line: in single quotes, each single quote inside
// written as '\'' (end the quotes, an escaped quote, quote again). Nothing else is special inside
// single quotes, newlines included; the empty text is ''.
std::string shell_quote(std::string_view text);

// `text` with every byte outside RFC 3986's unreserved set (letters, digits, "-", ".", "_", "~")
// written as "%" and two upper-case hex digits: safe inside any part of a URI, a user name or a
// password among them.
std::string percent_encode(std::string_view text);

// RFC 4180 text (comma-separated, fields in double quotes where needed) as records of fields: a
// record ends at "\n" or "\r\n" outside quotes, and the line break after the last record adds
// none; inside quotes "" is one quote and a line break stays in the field; an empty line is a
// record with one empty field. Malformed text still reads: a quote inside an unquoted field is
// kept, a quoted field left open runs to the end. csv.cpp.
std::vector<std::vector<std::string>> parse_csv(std::string_view text);
// The same reading, field by field without keeping them, for text too large to hold twice (a
// query's million rows): `field` sees each field (a view into `text` unless quotes had to be
// undone, then into a buffer of the reader's that the next field reuses), `record_end` follows
// each record's last field. parse_csv is this reading, kept.
struct CsvVisitor {
  virtual void field(std::string_view value) = 0;
  virtual void record_end() = 0;

 protected:
  ~CsvVisitor() = default;
};
void read_csv(std::string_view text, CsvVisitor& visitor);
// A path as one word of a POSIX shell line, as `shell_quote` makes it, except that a leading "~"
// or "~/" stays outside the quotes so that the remote shell still reads it as the login user's
// home folder ("~/" alone adds nothing after the slash).
std::string shell_quote_path(std::string_view path);

}  // namespace velkor::text
