#pragma once
// The trigram path matcher: every path it is given, under a numeric id, and an inverted index
// from each three-byte sequence of the padded, case-folded path to the ids of the paths that hold
// it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace velkor::search_engine {

struct Inspect;  // tests only (tests/search_engine/inspect.h)

// Byte v folded as the Latin-1 character v would be lower-cased (A-Z, 0xC0-0xD6, 0xD8-0xDE gain
// 0x20). Bytes of a multi-byte UTF-8 character are folded one by one. Built once per process.
const std::array<std::uint8_t, 256>& lower_table();

// The three folded bytes in the low 24 bits.
inline std::uint32_t trigram_key(std::uint8_t x, std::uint8_t y, std::uint8_t z) {
  const auto& t = lower_table();
  return (std::uint32_t{t[x]} << 16) | (std::uint32_t{t[y]} << 8) | std::uint32_t{t[z]};
}

using PostingList = boost::container::small_vector<std::uint32_t, 4>;

class PathMatcher {
 public:
  // Paths of up to this many bytes are padded on the stack.
  static constexpr std::size_t kStackPath = 512;

  PathMatcher();
  // Keeps `path` under the next id and indexes its trigrams. The same path twice gets two ids.
  void add_path(std::string_view path);

 private:
  friend struct Inspect;
  void extract_trigrams(std::span<const std::uint8_t> padded, std::uint32_t id);

  std::vector<std::string> paths_;
  std::vector<std::uint8_t> scratch_;
  // libstdc++ hashes a 32-bit integer as itself: fast and unkeyed, enough for 24-bit keys.
  std::unordered_map<std::uint32_t, PostingList> trigram_index_;
};

}  // namespace velkor::search_engine
