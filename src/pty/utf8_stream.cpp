/*
 * Decodes raw terminal bytes into valid UTF-8 text and checks whether text is valid UTF-8. Both
 * paths step through non-ASCII bytes with text::utf8_step and take ASCII on a faster route. The
 * decoder keeps its state in the caller's tail, so the same string must be passed again once more
 * bytes are appended.
 */
#include "pty/utf8_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace velkor::pty {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using text::Utf8Step;

std::string drain(std::string& tail) {
  std::string out;
  out.reserve(tail.size());
  const auto* p = reinterpret_cast<const unsigned char*>(tail.data());
  std::size_t n = tail.size(), i = 0;
  while (i < n) {
    // Plain ASCII runs are the common case and copied in one go.
    std::size_t start = i;
    while (i < n && p[i] < 0x80) ++i;
    out.append(tail, start, i - start);
    if (i == n) break;
    std::size_t len = 0;
    switch (text::utf8_step(p + i, n - i, len)) {
      case Utf8Step::Char:
        out.append(tail, i, len);
        i += len;
        break;
      case Utf8Step::Invalid:
        out.append(kReplacement);
        i += len;
        break;
      // Drops what was decoded and keeps the cut-off start: "a" followed by E2 82 returns "a" and
      // leaves those two bytes.
      case Utf8Step::Incomplete: tail.erase(0, i); return out;
    }
  }
  tail.clear();
  return out;
}

}  // namespace

std::string take_decoded(std::string& tail) { return drain(tail); }

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, the bulk of terminal output, eight bytes at a time.
    if (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A byte outside ASCII has its top bit set, so one mask tests all eight in either byte
      // order.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t len = 0;
    // A character cut off at the end also makes the text invalid.
    if (text::utf8_step(p + i, text.size() - i, len) != Utf8Step::Char) return false;
    i += len;
  }
  return true;
}

}  // namespace velkor::pty
