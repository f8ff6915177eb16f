#pragma once
// The values of the engine's result cache, and the lock it is shared behind.
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "search_engine/lru_cache_v2.h"

namespace velkor::search_engine {

// One result: a path and its score.
struct PathResult {
  std::string path;
  float score = 0.0F;
};
using PathData = std::vector<PathResult>;

using PathCache = LruPathCache<std::string, PathData>;

// The cache behind its reader-writer lock, held through a shared handle.
struct SharedPathCache {
  explicit SharedPathCache(PathCache c) : cache(std::move(c)) {}
  std::shared_mutex lock;
  PathCache cache;
};

}  // namespace velkor::search_engine
