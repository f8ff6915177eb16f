/*
 * Trims, compares, splits and shell-quotes text, and checks that bytes are well-formed UTF-8. The
 * Unicode trims decode one code point at a time, while the ASCII helpers test single bytes and
 * leave those from 0x80 up alone. Trimming returns views into the caller's bytes, which must
 * outlive the result; quoting, lower-casing and splitting return copies. The UTF-8 check goes
 * through 16-byte blocks with state carried from one to the next where the processor has SSSE3,
 * and falls back to the bytewise check elsewhere.
 */
#include "text/text.h"

#include <cstdint>

#if defined(__x86_64__) && !defined(VELKOR_NO_SIMD)
#include <immintrin.h>
#define VELKOR_UTF8_SSSE3 1
#endif
#include <utility>

namespace velkor::text {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {

// The code point that starts at `i` and its length in bytes; a byte that starts no well-formed
// sequence stands for itself with length 1, which is never white space past ASCII.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a stray continuation byte or a byte from
  // 0xF8 up.
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // 0xFFFFFFFF matches nothing in is_white_space, so a sequence cut off by the end of the text
  // stops a trim.
  if (len <= 1 || i + len > s.size()) return {c < 0x80 ? c : 0xFFFFFFFF, 1};
  // Keeps only the lead's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  std::uint32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    // decode_at returns a length of at least 1, so the loop always advances.
    begin += len;
  }
  return text.substr(begin);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, len] = decode_at(text, start);
    // The decoded character must end exactly at `end`. In "a" followed by a lone 0xA0, the step
    // back lands on "a", whose length 1 falls short of `end`, so trimming stops. With 0xC2 0xA0
    // the length is 2, it fits, and the no-break space goes.
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // Equal sizes are also what keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string shell_quote_path(std::string_view path) {
  if (path == "~") return "~";
  // Only the current user's "~/" is left for the shell to expand; a path like "~bob/x" is quoted
  // whole and stays literal.
  if (!path.starts_with("~/")) return shell_quote(path);
  auto rest = path.substr(2);
  return rest.empty() ? std::string("~/") : "~/" + shell_quote(rest);
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    // Trailing white space leaves start at the end of the text, and this test keeps it from adding
    // an empty word.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// ---- UTF-8 validation -----------------------------------------------------------------------

#ifdef VELKOR_UTF8_SSSE3
namespace {

// Each bit an error that a pair of bytes (the previous one's high and low nibble, this one's high
// nibble) can show; a pair is wrong when all three lookups agree on a bit.
constexpr std::uint8_t kTooShort = 1 << 0;      // a lead byte not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;       // ASCII followed by a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90.. and above
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5.. 80..8F
// Shares its bit with kTooLarge1000, as both need a lead with high nibble F followed by 80..8F.
// The lead's low nibble tells them apart from valid text: 0 or 5 and above sets the bit, while 1
// to 4 do not.
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
// Must be the top bit, because check_block compares it with must_continue, which uses 0x80.
constexpr std::uint8_t kTwoConts = 1 << 7;      // two continuations: right only after a lead of 3 or 4
// Errors that do not depend on the previous byte's low nibble, so each entry of kByte1Low has to
// include them.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Looks up 16 nibbles at once. Index bytes must be below 16, since the shuffle gives zero for one
// with its top bit set. The target attribute allows SSSE3 here without building the whole file for
// it, so callers must first know that the processor has it.
__attribute__((target("ssse3"))) __m128i lookup(const std::uint8_t (&table)[16], __m128i nibbles) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), nibbles);
}

// State carried between blocks. Errors only accumulate in `error`; `prev_input` supplies the bytes
// before a block's first ones; `prev_incomplete` is nonzero when the last block ended inside a
// character. All zero at the start acts like preceding ASCII.
struct Utf8Check {
  __m128i error;
  __m128i prev_input;
  __m128i prev_incomplete;
};

// Adds to c.error any fault visible in this block or across its border with the previous one.
// Blocks must come in text order, without gaps.
__attribute__((target("ssse3"))) void check_block(Utf8Check& c, __m128i input) {
  // Indexed by the previous byte's high nibble: 0 to 7 are ASCII, 8 to B continuations, C to F
  // leads.
  static constexpr std::uint8_t kByte1High[16] = {kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTooLong,
                                                  kTwoConts,
                                                  kTwoConts,
                                                  kTwoConts,
                                                  kTwoConts,
                                                  kTooShort | kOverlong2,
                                                  kTooShort,
                                                  kTooShort | kOverlong3 | kSurrogate,
                                                  kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  static constexpr std::uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                 kCarry | kOverlong2,
                                                 kCarry,
                                                 kCarry,
                                                 kCarry | kTooLarge,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                                 kCarry | kTooLarge | kTooLarge1000,
                                                 kCarry | kTooLarge | kTooLarge1000};
  static constexpr std::uint8_t kByte2High[16] = {
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort};
  // An all-ASCII block can only be wrong by cutting off a character the previous block left open.
  if (_mm_movemask_epi8(input) == 0) {
    c.error = _mm_or_si128(c.error, c.prev_incomplete);
    c.prev_incomplete = _mm_setzero_si128();
    c.prev_input = input;
    return;
  }
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  // Each lane now holds the byte before it; lane 0 takes the last byte of the previous block.
  __m128i prev1 = _mm_alignr_epi8(input, c.prev_input, 15);
  // The shifts work on 16-bit lanes and pull in bits of the neighbouring byte, so the mask is
  // needed. For C0 80 the three lookups share only kOverlong2, which is reported.
  __m128i special = _mm_and_si128(_mm_and_si128(lookup(kByte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble)),
                                                lookup(kByte1Low, _mm_and_si128(prev1, low_nibble))),
                                  lookup(kByte2High, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble)));
  __m128i prev2 = _mm_alignr_epi8(input, c.prev_input, 14);
  __m128i prev3 = _mm_alignr_epi8(input, c.prev_input, 13);
  // Only leads of three or four bytes, two or three bytes back, stay at 0x80 or more.
  __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  // The xor clears kTwoConts exactly where a third or fourth byte is due. In E2 82 AC, at AC both
  // sides are 0x80 and cancel; a surplus continuation or a missing one leaves a bit set.
  c.error = _mm_or_si128(c.error, _mm_xor_si128(must_continue, special));
  // A block ending in the first bytes of a character must be followed by its continuations.
  const __m128i incomplete_above =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  // The saturating subtraction leaves a nonzero lane only for a lead of four bytes in the last
  // three places, of three or more in the last two, or any lead in the last.
  c.prev_incomplete = _mm_subs_epu8(input, incomplete_above);
  c.prev_input = input;
}

__attribute__((target("ssse3"))) bool is_utf8_ssse3(const unsigned char* p, std::size_t n) {
  Utf8Check c{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) check_block(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  // The rest, padded with ASCII, which ends any character left open.
  alignas(16) unsigned char tail[16] = {};
  if (n > i) std::memcpy(tail, p + i, n - i);
  // Runs even with no bytes left over, since the zero block then exposes a character still open at
  // the end of the last full block.
  check_block(c, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  c.error = _mm_or_si128(c.error, c.prev_incomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(c.error, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace
#endif

bool is_utf8(std::string_view text) {
#ifdef VELKOR_UTF8_SSSE3
  // The processor is asked once, on the first call, and the answer is kept.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return is_utf8_ssse3(reinterpret_cast<const unsigned char*>(text.data()), text.size());
#endif
  return is_utf8_bytewise(text);
}

}  // namespace velkor::text
