#pragma once
// PNG pictures of 8-bit RGBA pixels (rows top to bottom, 4 bytes a pixel), through libpng.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::platform::png {

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Exactly width × height × 4 bytes of pixels; the failure is libpng's reason.
Result<std::vector<std::uint8_t>> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height);

// Any PNG as RGBA pixels; a picture of more than `max_bytes` of pixels is refused unread.
Result<Image> decode_rgba(std::string_view png, std::size_t max_bytes);

}  // namespace velkor::platform::png
