// Workspace files are JSON from anywhere: the strict reader answers a workspace or a failure text
// for any bytes, never crashes on deep nesting, and what it prints reads back as the same file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto w = velkor::workspace::parse(text);
  if (!w) {
    if (w.error().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  const std::string printed = velkor::workspace::print(*w);
  auto again = velkor::workspace::parse(printed);
  if (!again || velkor::workspace::print(*again) != printed) __builtin_trap();
  return 0;
}
