// Arbitrary bytes as one output line of rg or grep: the reading adds at most one hit, never
// crashes, and a hit's text stays within its cap.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "commands/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor::commands::search;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<SearchMatch> hits;
  parse_search_line(line, hits);
  if (hits.size() > 1) std::abort();
  if (hits.empty()) return 0;
  const auto& hit = hits.front();
  if (hit.column != 0) std::abort();
  if (hit.content.size() > kMaxContentBytes + 3) std::abort();
  if (hit.path.size() + hit.content.size() > line.size() + 3) std::abort();
  return 0;
}
