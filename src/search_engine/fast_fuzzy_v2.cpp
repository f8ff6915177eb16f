#include "search_engine/fast_fuzzy_v2.h"

#include <cstring>

namespace velkor::search_engine {

namespace {

// The keys one path has indexed so far: open addressing over a power-of-two table of at least
// twice as many slots as the padded path has bytes, so that a path's set stays sparse and, up to
// 512 bytes, costs no allocation (the table a node-based set would build took most of the time).
class SeenKeys {
 public:
  explicit SeenKeys(std::size_t bytes) {
    std::size_t size = 16;
    unsigned bits = 4;
    while (size < 2 * bytes) {
      size <<= 1;
      ++bits;
    }
    slots_.assign(size, kEmpty);
    shift_ = 32 - bits;
  }

  // True when `key` was not in the set yet.
  bool insert(std::uint32_t key) {
    const std::size_t mask = slots_.size() - 1;
    // Fibonacci hashing spreads the 24-bit keys over the table's high bits.
    for (std::size_t i = (key * 0x9E3779B1U) >> shift_;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        return true;
      }
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;  // never a key: keys have 24 bits
  boost::container::small_vector<std::uint32_t, 2048> slots_;
  unsigned shift_ = 0;
};

}  // namespace

const std::array<std::uint8_t, 256>& lower_table() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
      bool upper = (v >= 0x41 && v <= 0x5A) || (v >= 0xC0 && v <= 0xD6) || (v >= 0xD8 && v <= 0xDE);
      t[v] = static_cast<std::uint8_t>(upper ? v + 0x20 : v);
    }
    return t;
  }();
  return table;
}

PathMatcher::PathMatcher() {
  lower_table();
  scratch_.reserve(1024);
  trigram_index_.reserve(8192);
}

void PathMatcher::add_path(std::string_view path) {
  auto id = static_cast<std::uint32_t>(paths_.size());
  paths_.emplace_back(path);
  if (path.size() < 3) return;
  const std::size_t len = path.size() + 4;
  if (path.size() <= kStackPath) {
    std::array<std::uint8_t, kStackPath + 4> padded;
    padded.fill(' ');
    std::memcpy(padded.data() + 2, path.data(), path.size());
    extract_trigrams(std::span(padded.data(), len), id);
    return;
  }
  scratch_.clear();
  scratch_.reserve(len);
  scratch_.insert(scratch_.end(), 2, ' ');
  scratch_.insert(scratch_.end(), path.begin(), path.end());
  scratch_.insert(scratch_.end(), 2, ' ');
  extract_trigrams(scratch_, id);
}

void PathMatcher::extract_trigrams(std::span<const std::uint8_t> padded, std::uint32_t id) {
  SeenKeys seen(padded.size());
  for (std::size_t i = 2; i < padded.size(); ++i) {
    std::uint32_t key = trigram_key(padded[i - 2], padded[i - 1], padded[i]);
    if (!seen.insert(key)) continue;
    auto [it, created] = trigram_index_.try_emplace(key);
    if (created || it->second.back() != id) it->second.push_back(id);
  }
}

}  // namespace velkor::search_engine
