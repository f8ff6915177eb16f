#pragma once
// The path search engine. The file-name index hands it every file path it walks; the engine
// keeps them in a radix tree with a weight each (art_v5.h), in a trigram index (fast_fuzzy_v2.h)
// and keeps an expiring result cache (lru_cache_v2.h, path_cache_wrapper.h). Nothing looks
// anything up in it yet: it offers creation, feeding, renewal, and the clock its cache expires by.
//
// A core is not thread-safe: its owner keeps it behind a mutex and holds that while it calls
// add_path or renew. The only lock the core takes itself is its cache's, inside add_path and
// renew, after the owner's.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/result.h"
#include "search_engine/art_v5.h"
#include "search_engine/fast_fuzzy_v2.h"
#include "search_engine/lru_cache_v2.h"
#include "search_engine/path_cache_wrapper.h"

namespace velkor::search_engine {

using Weights = std::array<float, 12>;

// What the file-name index creates its core with.
inline constexpr std::size_t kFileIndexCacheCapacity = 1000;
inline constexpr std::size_t kFileIndexResultLimit = 200;
inline constexpr std::chrono::nanoseconds kFileIndexCacheExpiry = std::chrono::seconds(120);
inline constexpr Weights kFileIndexWeights = {0.05F, 0.5F,  1.5F, 1.1574074e-5F, 0.4F, 0.2F,
                                              2.0F,  0.25F, 1.0F, 0.3F,          0.1F, 0.2F};

class SearchCore {
 public:
  // Fails only with a cache capacity of 0: "Capacity must be greater than zero". `clock` is what
  // the cache's expiry reads; empty means the steady clock.
  static Result<SearchCore> create(std::size_t cache_capacity, std::size_t result_limit,
                                   std::chrono::nanoseconds cache_expiry, const Weights& weights,
                                   ExpiryClock clock = {});
  // The core of the file-name index (the kFileIndex* configuration).
  static SearchCore for_file_index(ExpiryClock clock = {});

  // Normalises `path` and adds it to the tree (weight 1.0, or 1.0 + count * 0.01 for a path the
  // count map holds) and to the matcher, then drops expired cache entries. Never fails.
  void add_path(std::string_view path);

  // Forgets every path, count and cached result, keeping the configuration: an index that walks
  // its folder again feeds a fresh engine instead of adding every path a second time.
  void renew();

 private:
  friend struct Inspect;  // tests only (tests/search_engine/inspect.h)

  SearchCore(std::shared_ptr<SharedPathCache> cache, std::size_t result_limit, const Weights& weights);

  PathMatcher matcher_;
  ART tree_;
  std::shared_ptr<SharedPathCache> cache_;
  std::unordered_map<std::string, std::uint32_t> path_counts_;
  std::unordered_map<std::string, SteadyTime> path_times_;
  std::vector<std::string> extensions_;
  PathData results_;
  std::string path_buffer_;
  std::size_t result_limit_;
  std::size_t buffer_limit_;
  Weights weights_;
  std::optional<std::string> last_query_;
  bool searching_ = false;
  bool case_sensitive_ = false;
};

}  // namespace velkor::search_engine
