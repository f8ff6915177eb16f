// Lookup through the perfect hash, and decoding with a per-value cache.
#include <brotli/decode.h>
#include <fmt/format.h>

#include <mutex>

#include "assets/assets.h"
#include "assets/hash.h"

namespace velkor::assets {

// One lock per value: a request for one asset never waits for another asset being decoded, and
// simultaneous first requests for the same asset decode it once.
struct Catalog::Slot {
  std::mutex mutex;
  Bytes bytes;
};

Catalog::Catalog(const Table& table) : table_(table), cache_(std::make_unique<Slot[]>(table.values.size())) {}

Catalog::~Catalog() = default;

std::optional<Asset> Catalog::lookup(std::string_view key) const {
  if (table_.entries.empty() || table_.displace.empty()) return std::nullopt;
  std::uint64_t h = key_hash(key, table_.seed);
  std::uint32_t displacement = table_.displace[bucket_of(h, table_.displace.size())];
  const Entry& e = table_.entries[slot_of(h, displacement, table_.entries.size())];
  if (e.key != key) return std::nullopt;
  const Value& v = table_.values[e.value];
  return Asset{e.key, {table_.blob + v.offset, v.length}, v.size, e.value};
}

Result<Bytes> Catalog::decode(const Asset& asset) {
  Slot& slot = cache_[asset.value];
  std::lock_guard lock(slot.mutex);
  if (slot.bytes) return slot.bytes;
  auto out = std::make_shared<std::string>(asset.size, '\0');
  std::size_t decoded = out->size();
  auto r = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                   reinterpret_cast<std::uint8_t*>(out->data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return fail(fmt::format("asset {} does not decode to its {} bytes", asset.key, asset.size));
  slot.bytes = std::move(out);
  return slot.bytes;
}

std::vector<std::string_view> Catalog::list() const {
  std::vector<std::string_view> keys;
  keys.reserve(table_.entries.size());
  for (const Entry& e : table_.entries) keys.push_back(e.key);
  return keys;
}

void Catalog::clear_cache() {
  for (std::size_t i = 0; i < table_.values.size(); ++i) {
    std::lock_guard lock(cache_[i].mutex);
    cache_[i].bytes.reset();
  }
}

}  // namespace velkor::assets
