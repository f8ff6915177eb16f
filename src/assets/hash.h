#pragma once
// The key hash of the asset table, shared by the generator that builds the table and the lookup
// that reads it, so the two can never disagree.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkor::assets {

// FNV-1a over the key, then a 64-bit finaliser: FNV alone leaves the high bits poorly mixed for
// short keys, and the high half picks the bucket while the low half picks the slot.
constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets) { return (h >> 32) % buckets; }

// The displacement of the key's bucket moves all of the bucket's keys at once into free slots.
constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t displacement, std::size_t slots) {
  return (static_cast<std::uint32_t>(h) ^ displacement) % slots;
}

}  // namespace velkor::assets
