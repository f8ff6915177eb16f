// Arbitrary bytes as a tool's version output and as the status check's batch answer: nothing
// crashes, a normalized version is printable ASCII no longer than its input, a version equals
// itself and is no update over itself, and every batch entry has a name without TAB and a version.
#include <cstdlib>
#include <string_view>

#include "commands/cli_tools_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor::commands::cli_tools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto n = normalize_version(text);
  if (n.size() > text.size()) std::abort();
  for (char c : n)
    if (c < 0x20 || c > 0x7e) std::abort();
  version_key(text);
  if (!versions_equal(text, text) || update_available(text, text)) std::abort();
  auto half = text.substr(0, size / 2);
  if (versions_equal(text, half) != versions_equal(half, text)) std::abort();
  for (const auto& [name, version] : read_batch_answer(text)) {
    if (version.empty() || name.find('\t') != std::string::npos) std::abort();
  }
  return 0;
}
