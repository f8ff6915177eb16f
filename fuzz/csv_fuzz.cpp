// Arbitrary bytes as CSV: the reading never crashes, keeps no more bytes than it was given (a
// doubled quote and the quotes around a field only shrink), and what it reads, written back with
// every field quoted, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto records = velkor::text::parse_csv(in);
  std::size_t kept = 0;
  std::string written;
  for (const auto& record : records) {
    if (record.empty()) std::abort();
    for (std::size_t i = 0; i < record.size(); ++i) {
      kept += record[i].size();
      if (i) written.push_back(',');
      written.push_back('"');
      for (char c : record[i]) {
        if (c == '"') written.push_back('"');
        written.push_back(c);
      }
      written.push_back('"');
    }
    written.push_back('\n');
  }
  if (kept > size) std::abort();
  if (velkor::text::parse_csv(written) != records) std::abort();
  return 0;
}
