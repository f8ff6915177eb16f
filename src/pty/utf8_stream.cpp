#include "pty/utf8_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velkor::pty {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Step { Char, Invalid, Incomplete };

// Looks at the sequence starting at `p`. `len` is how many bytes to consume: the character's,
// or the invalid prefix's (at least 1), as the Unicode "maximal subpart" rule counts them.
Step classify(const unsigned char* p, std::size_t avail, std::size_t& len) {
  unsigned char b = p[0];
  if (b < 0x80) {
    len = 1;
    return Step::Char;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Step::Invalid;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return Step::Incomplete;
    unsigned char c = p[i];
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) {
      len = i;
      return Step::Invalid;
    }
  }
  len = need;
  return Step::Char;
}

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
    switch (classify(p + i, n - i, len)) {
      case Step::Char:
        out.append(tail, i, len);
        i += len;
        break;
      case Step::Invalid:
        out.append(kReplacement);
        i += len;
        break;
      case Step::Incomplete:
        tail.erase(0, i);
        return out;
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
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t len = 0;
    if (classify(p + i, text.size() - i, len) != Step::Char) return false;
    i += len;
  }
  return true;
}

}  // namespace velkor::pty
