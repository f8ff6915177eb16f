// Hash and displace: keys fall into buckets by the high half of their hash; the largest buckets are
// placed first, each by searching for one displacement word that moves all of its keys into free
// slots at once. A lookup then costs one hash, one read of the bucket's word and one comparison.
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "assets/hash.h"
#include "generate.h"

namespace velkor::asset_gen {

namespace {

// Candidate displacement words: 0 first, then well spread values.
std::uint32_t displacement(std::uint64_t attempt) {
  if (attempt == 0) return 0;
  std::uint64_t z = attempt * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// One try with one seed; false when some bucket found no place, and the next seed is tried.
bool place(const std::vector<std::uint64_t>& hashes, PerfectHash& out) {
  const std::size_t n = hashes.size();
  const std::size_t buckets = out.displace.size();
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::uint32_t i = 0; i < n; ++i) members[assets::bucket_of(hashes[i], buckets)].push_back(i);

  std::vector<std::uint32_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });

  std::vector<bool> taken(n, false);
  const std::uint64_t limit = 64 * static_cast<std::uint64_t>(n) + (1u << 16);
  std::vector<std::size_t> tried;
  for (std::uint32_t b : order) {
    const auto& keys = members[b];
    if (keys.empty()) break;
    bool placed = false;
    for (std::uint64_t attempt = 0; attempt < limit && !placed; ++attempt) {
      std::uint32_t d = displacement(attempt);
      tried.clear();
      placed = true;
      for (std::uint32_t k : keys) {
        std::size_t s = assets::slot_of(hashes[k], d, n);
        if (taken[s] || std::find(tried.begin(), tried.end(), s) != tried.end()) {
          placed = false;
          break;
        }
        tried.push_back(s);
      }
      if (placed) {
        out.displace[b] = d;
        for (std::size_t j = 0; j < keys.size(); ++j) {
          taken[tried[j]] = true;
          out.slots[keys[j]] = static_cast<std::uint32_t>(tried[j]);
        }
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash out;
  if (keys.empty()) return out;
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size())
    return fail("the keys of a perfect hash must be distinct");
  if (keys.size() > 0xffffffffu) return fail("too many keys");

  std::vector<std::uint64_t> hashes(keys.size());
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = assets::key_hash(keys[i], seed);
    out.seed = seed;
    out.displace.assign(std::max<std::size_t>(1, (keys.size() + 1) / 2), 0);
    out.slots.assign(keys.size(), 0);
    if (place(hashes, out)) return out;
  }
  return fail(fmt::format("no perfect hash found for {} keys", keys.size()));
}

}  // namespace velkor::asset_gen
