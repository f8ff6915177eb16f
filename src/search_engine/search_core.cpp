/*
 * Builds the search core, feeds paths to it and resets it. A path is normalised, weighted, and put
 * into the radix tree and the trigram matcher; then expired cache entries are dropped under the
 * cache's lock.
 */
#include <mutex>

#include "search_engine/search_engine.h"

namespace velkor::search_engine {

namespace {
constexpr std::size_t kPathBuffer = 512;

std::vector<std::string> default_extensions() {
  return {"txt", "pdf", "docx", "xlsx", "md", "rs", "js", "html", "css", "json", "png", "jpg", "mp4", "mp3"};
}
}  // namespace

Result<SearchCore> SearchCore::create(std::size_t cache_capacity, std::size_t result_limit,
                                      std::chrono::nanoseconds cache_expiry, const Weights& weights,
                                      ExpiryClock clock) {
  auto cache = PathCache::create(cache_capacity, std::move(clock));
  if (!cache) return fail(cache.error());
  cache->ttl = cache_expiry;
  return SearchCore(std::make_shared<SharedPathCache>(std::move(*cache)), result_limit, weights);
}

SearchCore SearchCore::for_file_index(ExpiryClock clock) {
  // create fails only for a capacity of 0 and the constant is 1000, so there is always a core to
  // take.
  return std::move(*create(kFileIndexCacheCapacity, kFileIndexResultLimit, kFileIndexCacheExpiry, kFileIndexWeights,
                           std::move(clock)));
}

SearchCore::SearchCore(std::shared_ptr<SharedPathCache> cache, std::size_t result_limit, const Weights& weights)
    : cache_(std::move(cache)),
      extensions_(default_extensions()),
      result_limit_(result_limit),
      buffer_limit_(result_limit * 2),
      weights_(weights) {
  results_.reserve(buffer_limit_);
  path_buffer_.reserve(kPathBuffer);
}

void SearchCore::add_path(std::string_view path) {
  normalize_path_into(path, path_buffer_);
  const std::string normalised(path_buffer_);
  float weight = 1.0F;
  // With no counts, a path's weight costs no hashing.
  if (!path_counts_.empty()) {
    if (auto it = path_counts_.find(normalised); it != path_counts_.end()) {
      // A count of 50 gives a weight of 1.5.
      weight = static_cast<float>(it->second) * 0.01F + 1.0F;
    }
  }
  // The tree normalises again, which leaves this text unchanged, so tree and matcher hold the same
  // path.
  tree_.insert(normalised, weight);
  matcher_.add_path(normalised);
  // The lock is exclusive because purging erases entries.
  std::unique_lock lock(cache_->lock);
  cache_->cache.purge_expired();
}

void SearchCore::renew() {
  // A new matcher numbers its paths from 0 again.
  matcher_ = PathMatcher();
  tree_ = ART();
  path_counts_.clear();
  path_times_.clear();
  results_.clear();
  last_query_.reset();
  searching_ = false;
  case_sensitive_ = false;
  std::unique_lock lock(cache_->lock);
  // Clearing in place keeps the capacity, expiry and clock, and other holders of the handle see
  // the emptied cache.
  cache_->cache.clear();
}

}  // namespace velkor::search_engine
