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

void read_csv(std::string_view s, CsvVisitor& visitor) {
  const std::size_t n = s.size();
  std::string unquoted;
  std::size_t i = 0;
  while (i < n) {
    for (;;) {
      // A field is a view into `s` as long as nothing in it had to be undone: an unquoted field,
      // or a quoted one with no doubled quote and nothing after its closing quote.
      std::size_t begin = i;
      std::string_view view;
      bool own = false;
      if (i < n && s[i] == '"') {
        ++i;
        begin = i;
        for (;;) {
          std::size_t q = s.find('"', i);
          if (q == std::string_view::npos) {
            if (own) unquoted.append(s.substr(i));
            else view = s.substr(begin);
            i = n;
            break;
          }
          if (q + 1 < n && s[q + 1] == '"') {
            if (!own) unquoted.assign(s.substr(begin, q - begin));
            else unquoted.append(s.substr(i, q - i));
            unquoted.push_back('"');
            own = true;
            i = q + 2;
            continue;
          }
          if (own) unquoted.append(s.substr(i, q - i));
          else view = s.substr(begin, q - begin);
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
      if (begin == i && !own) {
        visitor.field(rest);
      } else if (rest.empty()) {
        visitor.field(own ? std::string_view(unquoted) : view);
      } else {
        if (!own) unquoted.assign(view);
        unquoted.append(rest);
        visitor.field(unquoted);
      }
      i = end;
      if (i < n && s[i] == ',') {
        ++i;
        // A comma ending the text leaves one empty field after it.
        if (i == n) {
          visitor.field({});
          break;
        }
        continue;
      }
      if (i < n) ++i;
      break;
    }
    visitor.record_end();
  }
}

std::vector<std::vector<std::string>> parse_csv(std::string_view s) {
  struct Keep final : CsvVisitor {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::size_t width = 0;
    void field(std::string_view value) override {
      if (record.empty()) record.reserve(width);
      record.emplace_back(value);
    }
    void record_end() override {
      width = record.size();
      records.push_back(std::move(record));
      record = {};
    }
  } keep;
  // Big outputs (a million rows) are read without regrowing: one slot per line break, and each
  // record sized like the one before it.
  keep.records.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  read_csv(s, keep);
  return std::move(keep.records);
}

}  // namespace velkor::text
