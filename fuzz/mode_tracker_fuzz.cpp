// Terminal output is whatever the program in the terminal writes: any bytes in any pieces must
// leave the tracker with only kept modes and a bounded carried text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pty/mode_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& tracker = velkor::pty::ModeTracker::instance();
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // The first byte chooses where the output is cut into two pieces.
  std::size_t cut = size ? std::min<std::size_t>(data[0], size - 1) + 1 : 0;
  tracker.feed("fuzz", all.substr(0, cut));
  tracker.feed("fuzz", all.substr(cut));
  for (auto m : tracker.modes("fuzz")) {
    static constexpr std::uint16_t kKept[] = {47, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1047, 1049, 2004};
    if (std::find(std::begin(kKept), std::end(kKept), m) == std::end(kKept)) std::abort();
  }
  tracker.remove("fuzz");
  return 0;
}
