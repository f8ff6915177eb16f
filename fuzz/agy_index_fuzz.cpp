// The Antigravity index is a file a user may edit: any bytes give an index or nothing, and an
// index read back from its own text is the same index.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_sessions/cli_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto index = cs::agy_index_parse(text);
  if (!index) return 0;
  const auto again = cs::agy_index_parse(cs::agy_index_text(*index));
  if (!again || again->size() != index->size()) __builtin_trap();
  return 0;
}
