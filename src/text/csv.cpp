#include <algorithm>
#include <cstdint>

#include "text/text.h"

namespace velkor::text {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::vector<std::vector<std::string>> parse_csv(std::string_view s) {
  std::vector<std::vector<std::string>> records;
  const std::size_t n = s.size();
  // Big outputs (a million rows) are read without regrowing: one slot per line break, and each
  // record sized like the one before it.
  records.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < n) {
    std::vector<std::string> record;
    record.reserve(width);
    for (;;) {
      std::string field;
      if (i < n && s[i] == '"') {
        ++i;
        for (;;) {
          std::size_t q = s.find('"', i);
          if (q == std::string_view::npos) {
            field.append(s.substr(i));
            i = n;
            break;
          }
          field.append(s.substr(i, q - i));
          if (q + 1 < n && s[q + 1] == '"') {
            field.push_back('"');
            i = q + 2;
            continue;
          }
          i = q + 1;
          break;
        }
      }
      // An unquoted field, or whatever stray text follows a closing quote.
      std::size_t end = s.find_first_of(",\n", i);
      if (end == std::string_view::npos) end = n;
      std::string_view rest = s.substr(i, end - i);
      bool line_end = end == n || s[end] == '\n';
      if (line_end && !rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      field.append(rest);
      record.push_back(std::move(field));
      i = end;
      if (i < n && s[i] == ',') {
        ++i;
        // A comma ending the text leaves one empty field after it.
        if (i == n) {
          record.emplace_back();
          break;
        }
        continue;
      }
      if (i < n) ++i;
      break;
    }
    width = record.size();
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace velkor::text
