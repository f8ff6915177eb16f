// The update feed and minisign texts come from the network: feed parsing, version comparison
// and signature checking must answer a value or a failure text for any input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velkor::updater::parse_feed(text, "0.1.34");
  // Three parts split by NUL bytes: public key, signature, signed data.
  auto a = text.find('\0');
  auto b = a == std::string_view::npos ? a : text.find('\0', a + 1);
  if (b != std::string_view::npos) {
    auto key = text.substr(0, a);
    auto sig = text.substr(a + 1, b - a - 1);
    auto signed_data = text.substr(b + 1);
    auto r = velkor::updater::verify_minisign(
        key, std::span(reinterpret_cast<const std::uint8_t*>(signed_data.data()), signed_data.size()), sig);
    (void)r;
  } else {
    auto mid = text.find(' ');
    if (mid != std::string_view::npos) {
      auto r = velkor::updater::compare_versions(text.substr(0, mid), text.substr(mid + 1));
      if (r && (*r < -1 || *r > 1)) std::abort();
    }
  }
  return 0;
}
