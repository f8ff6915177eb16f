// RGBA pictures through libpng: exact pixels both ways, and what is refused.
#include "platform/png/png.h"

#include <gtest/gtest.h>

namespace velkor::platform::png {
namespace {

// Encodes made-up RGBA pictures and decodes them again to prove that size and bytes survive, then
// gives both functions input they must refuse. The byte pattern also varies alpha: 122 in the
// first pixel, 14 in the second.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h * 4; ++i) out.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return out;
}

TEST(Png, PixelsComeBackExactlyWithTheirAlpha) {
  // Single rows and columns would expose swapped width and height.
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {200u, 1u}, {1u, 300u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto rgba = pattern(w, h);
    auto encoded = encode_rgba(rgba, w, h);
    ASSERT_TRUE(encoded) << encoded.error();
    auto decoded =
        decode_rgba(std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()), 1 << 20);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    EXPECT_EQ(decoded->rgba, rgba);
  }
}

TEST(Png, RefusesWhatIsNotAPictureOrTooLarge) {
  // The buffer has 24 bytes, but a 2x2 picture needs 16.
  EXPECT_FALSE(encode_rgba(pattern(3, 2), 2, 2));
  EXPECT_FALSE(encode_rgba({}, 0, 0));
  EXPECT_FALSE(decode_rgba("not a png", 1 << 20));
  auto big = encode_rgba(pattern(64, 64), 64, 64);
  ASSERT_TRUE(big) << big.error();
  // Decoded, the picture takes 16384 bytes; the limit is 16383, so one byte too many is enough.
  auto refused =
      decode_rgba(std::string_view(reinterpret_cast<const char*>(big->data()), big->size()), 64 * 64 * 4 - 1);
  ASSERT_FALSE(refused);
  // A cut-off file fails rather than answering partial pixels.
  auto cut = decode_rgba(std::string_view(reinterpret_cast<const char*>(big->data()), big->size() / 2), 1 << 20);
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace velkor::platform::png
