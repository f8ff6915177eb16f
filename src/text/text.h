#pragma once
// Small text helpers shared by modules that read outside input.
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

// ASCII letters lower-cased; every other byte as it is (names of programs, schemes, headers).
std::string ascii_lower(std::string_view text);

// `text` without the ASCII white space (" \t\n\v\f\r") around it.
std::string_view trim_ascii(std::string_view text);

// The words of `text` between runs of ASCII white space, as a shell line splits without quoting.
std::vector<std::string> split_words(std::string_view text);

// `text` without the Unicode white space around it. Bytes that are not UTF-8 are never white
// space.
std::string_view trim(std::string_view text);

}  // namespace velkor::text
