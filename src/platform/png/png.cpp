/*
 * Converts between tightly packed RGBA pixels and PNG bytes in memory with libpng's simplified
 * API. Encoding measures first and then writes; decoding reads the header, checks the size it
 * announces, and only then allocates and reads the pixels. Failures come back as results carrying
 * a message, after the libpng state has been freed.
 */
#include "platform/png/png.h"

#include <png.h>

#include <fmt/format.h>

namespace velkor::platform::png {

Result<std::vector<std::uint8_t>> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height) {
  if (rgba.size() != std::uint64_t{width} * height * 4) return fail("the pixels do not fill the picture");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call only measures.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  std::vector<std::uint8_t> out(size);
  // On entry `size` is the room in `out`, on return the bytes written, which the resize below then
  // trims to.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  out.resize(size);
  return out;
}

Result<Image> decode_rgba(std::string_view bytes, std::size_t max_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  image.format = PNG_FORMAT_RGBA;
  // Computed in 64 bits from the header's dimensions, before the pixel buffer exists: 1920 × 1080
  // needs 8294400 bytes.
  std::uint64_t need = std::uint64_t{image.width} * image.height * 4;
  if (need > max_bytes) {
    png_image_free(&image);
    return fail(fmt::format("the picture is larger than {} MiB of pixels", max_bytes >> 20));
  }
  Image out{std::vector<std::uint8_t>(static_cast<std::size_t>(need)), image.width, image.height};
  // A row stride of 0 means rows without padding, which is what `need` was computed for.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  return out;
}

}  // namespace velkor::platform::png
