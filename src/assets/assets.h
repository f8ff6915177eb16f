#pragma once
// The web interface compiled into the program, and the rules by which a window's request path
// becomes one of its files.
//
// The table is generated at build time (tools/asset_gen): every file of the built interface is one
// brotli stream in a blob in read-only data, found through a perfect hash over its key
// "/<path inside the interface>". Files with identical bytes share one value. Nothing is
// decompressed until it is asked for; then the bytes are kept for every later request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::assets {

// One key of the table, in slot order, naming the value it points to.
struct Entry {
  std::string_view key;
  std::uint32_t value;
};

// One compressed value: where it lies in the blob and how large it is once decoded.
struct Value {
  std::uint32_t offset;
  std::uint32_t length;
  std::uint32_t size;
};

// The generated table. `entries` has one slot per key; `displace` one word per bucket.
struct Table {
  std::uint64_t seed = 0;
  const std::uint8_t* blob = nullptr;
  std::size_t blob_size = 0;
  std::span<const Entry> entries;
  std::span<const Value> values;
  std::span<const std::uint32_t> displace;
};

// Decoded bytes, shared by every response that sends them and never changed.
using Bytes = std::shared_ptr<const std::string>;

struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::uint32_t size = 0;   // bytes once decoded
  std::uint32_t value = 0;  // index of the value; keys with identical bytes share it
};

struct Response {
  int status = 200;
  std::string_view mime;
  Bytes body;
  std::string_view key;    // the key that was served
  bool fell_back = false;  // the entry page stood in for an asset that is not in the table
};

inline constexpr std::string_view kEntryKey = "/index.html";

// A table with its cache of decoded values. Safe to use from any number of threads.
class Catalog {
 public:
  explicit Catalog(const Table& table);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The exact key, or nothing.
  std::optional<Asset> lookup(std::string_view key) const;
  // The decoded bytes of an asset: decompressed on the first call, shared afterwards.
  Result<Bytes> decode(const Asset& asset);
  // Percent-decodes the path, drops the query and a trailing "/", tries "<path>", "<path>.html"
  // and "<path>/index.html", and serves the entry page when all three miss.
  Response serve(std::string_view request_path);
  // Every key, in table order.
  std::vector<std::string_view> list() const;
  // Forgets every decoded value, so that the next request decodes again (tests, benchmarks).
  void clear_cache();

 private:
  struct Slot;
  const Table& table_;
  std::unique_ptr<Slot[]> cache_;
};

// The interface built into this program.
Catalog& embedded();
Response serve(std::string_view request_path);
std::optional<Asset> lookup(std::string_view key);
std::vector<std::string_view> list();

// The MIME type a key is served with, from its extension.
std::string_view mime_type(std::string_view key);

}  // namespace velkor::assets
