// Arbitrary bytes as a clipboard's PNG: the decoder answers pixels that fill the picture exactly,
// or a failure, and never reads or allocates past its bound.
#include <cstdlib>
#include <string_view>

#include "platform/png/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMax = 16u << 20;
  auto image = velkor::platform::png::decode_rgba(std::string_view(reinterpret_cast<const char*>(data), size), kMax);
  if (!image) return 0;
  if (image->rgba.size() != std::size_t{image->width} * image->height * 4 || image->rgba.size() > kMax) std::abort();
  return 0;
}
