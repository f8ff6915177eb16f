#include "bridge/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(VELKOR_NO_SIMD)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "text/text.h"

namespace velkor::bridge {

namespace {

// The first byte at or after `i` that is not copied as it is (a control character, '"', '\\' or a
// byte of a multi-byte character), or `n`.
std::size_t plain_run_end(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__) && !defined(VELKOR_NO_SIMD)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so "less than a space" catches them too.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special))) return i + std::countr_zero(mask);
    i += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Each test is exact for the lowest byte it flags, so the lowest flag of all is the first
    // byte that needs a look (bytes in memory order: little-endian).
    std::uint64_t q = w ^ (kOnes * '"');
    std::uint64_t b = w ^ (kOnes * '\\');
    std::uint64_t flags = (((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHighs;
    if constexpr (std::endian::native == std::endian::little) {
      if (flags) return i + static_cast<std::size_t>(std::countr_zero(flags) >> 3);
    } else {
      if (flags) break;
    }
    i += 8;
  }
#endif
  while (i < n && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

void append_escaped_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
  }
}

// False, with `out` as it may have been left, when `text` is not UTF-8.
bool append_valid(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of bytes that are copied as they are.
    std::size_t run = plain_run_end(p, i, n);
    out.append(text.data() + i, run - i);
    i = run;
    if (i == n) break;
    unsigned char c = p[i];
    if (c == '"') {
      out += "\\\"";
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x20) {
      append_escaped_control(out, c);
      ++i;
    } else {
      std::size_t len = 0;
      if (text::utf8_step(p + i, n - i, len) != text::Utf8Step::Char) return false;
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return true;
}

template <class T>
void append_number(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One bit a byte of the 16 at `p` that needs an escape (a control character, '"' or '\\').
unsigned escape_mask16(const unsigned char* p) {
#if defined(__SSE2__) && !defined(VELKOR_NO_SIMD)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Unsigned "below a space": the bytes of multi-byte characters are copied as they are.
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i special = _mm_or_si128(
      control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\') mask |= 1u << i;
  }
  return mask;
#endif
}

// The escapes of the bytes below 0x80 that need one, as append_valid writes them, each padded
// to eight bytes so that it is stored in one move.
struct Escapes {
  char text[128][8] = {};
  unsigned char size[128] = {};
  constexpr Escapes() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      for (int i = 0; i < 6; ++i) text[c][i] = u[i];
      size[c] = 6;
    }
    auto two = [&](unsigned char c, char e) {
      text[c][0] = '\\';
      text[c][1] = e;
      size[c] = 2;
    };
    two('"', '"');
    two('\\', '\\');
    two('\b', 'b');
    two('\t', 't');
    two('\n', 'n');
    two('\f', 'f');
    two('\r', 'r');
  }
};
constexpr Escapes kEscapes;

// The bytes the escapes of `n` bytes at `b` add.
std::size_t escapes_extra(const unsigned char* b, std::size_t n) {
  std::size_t extra = 0, i = 0;
  for (; i + 16 <= n; i += 16) {
    for (unsigned m = escape_mask16(b + i); m; m &= m - 1) extra += kEscapes.size[b[i + std::countr_zero(m)]] - 1u;
  }
  for (; i < n; ++i) {
    if (b[i] < 0x80) extra += std::max(kEscapes.size[b[i]], static_cast<unsigned char>(1)) - 1u;
  }
  return extra;
}

// Writes the `n` bytes at `in` to `out` with their escapes, 16 bytes at a time; returns the bytes
// written. Each store may write 16 bytes (8 for an escape) past what it keeps: `out` has that room.
// `in` and `out` may be one buffer while every store lands only on bytes already read.
std::size_t write_escaped(char* out, const unsigned char* in, std::size_t n) {
  std::size_t r = 0, w = 0;
  while (r + 16 <= n) {
    const unsigned m = escape_mask16(in + r);
    std::memcpy(out + w, in + r, 16);
    if (m == 0) {
      r += 16, w += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(std::countr_zero(m));
    r += k, w += k;
    const unsigned char c = in[r++];
    std::memcpy(out + w, kEscapes.text[c], 8);
    w += kEscapes.size[c];
  }
  for (; r < n; ++r) {
    const unsigned char c = in[r];
    if (c < 0x80 && kEscapes.size[c]) {
      std::memcpy(out + w, kEscapes.text[c], 8);
      w += kEscapes.size[c];
    } else {
      out[w++] = static_cast<char>(c);
    }
  }
  return w;
}

}  // namespace

void make_json_string(std::string& utf8) {
  const std::size_t n = utf8.size();
  const std::size_t extra = escapes_extra(reinterpret_cast<const unsigned char*>(utf8.data()), n);
  // The text moves up once, to leave a gap of at least 16 bytes before it; then one pass writes
  // forwards from the start, 16 bytes at a time, each store landing only on bytes already read.
  // Each escape narrows the gap by its extra bytes, so it ends at 17.
  constexpr std::size_t kGap = 17;
  const std::size_t total = n + extra + 2;
  // The size asked for, not the one the operation is handed: g++ 12's library hands it the new
  // capacity when the string moves.
  utf8.resize_and_overwrite(total + kGap - 1, [&](char* p, std::size_t) {
    const std::size_t from = extra + kGap + 1;
    std::memmove(p + from, p, n);
    std::size_t w = 0;
    p[w++] = '"';
    w += write_escaped(p + w, reinterpret_cast<const unsigned char*>(p) + from, n);  // the gap keeps them apart
    p[w++] = '"';
    return w;
  });
}

void append_json_escaped(std::string& out, std::string_view utf8) {
  const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  const std::size_t at = out.size();
  // The exact size, so the string grows only as its text does; 7 bytes more for the last
  // escape's 8-byte store.
  const std::size_t total = at + n + escapes_extra(b, n);
  out.resize_and_overwrite(total + 7, [&](char* p, std::size_t) { return at + write_escaped(p + at, b, n); });
}

void append_json_string(std::string& out, std::string_view text) {
  std::size_t mark = out.size();
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  if (append_valid(out, text)) {
    out.push_back('"');
    return;
  }
  // Not UTF-8: nlohmann's own replacement, so the text stays exactly what it would have been.
  out.resize(mark);
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::number_unsigned: append_number(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: append_number(out, value.get<std::int64_t>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    default:  // floating point numbers, binary values, discarded values
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

std::string json_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace velkor::bridge
