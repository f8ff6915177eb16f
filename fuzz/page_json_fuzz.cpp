// Arbitrary text as a page's message: the reader answers a value or nothing, never crashes, and
// never builds a value deeper or wider than its bounds, whatever it was sent.
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/page_json.h"

namespace {

using velkor::Json;

// Iterative, so the check itself cannot overflow on a value that broke the bound.
void check_bounds(const Json& root) {
  std::vector<std::pair<const Json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > velkor::host::kMaxPageJsonDepth) std::abort();
    if (v->is_object() && v->size() > velkor::host::kMaxPageJsonMembers) std::abort();
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::optional<std::string> refused;
  if (!velkor::host::parse_page_json(text, value, refused)) return 0;
  check_bounds(value);
  (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
