#pragma once
// A least-recently-used cache with a fixed capacity and an optional expiry. Each entry is its own
// allocation, reachable from a hash map and from a doubly linked list, so that finding, unlinking
// and releasing one entry take constant time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/result.h"

namespace velkor::search_engine {

struct Inspect;  // tests only (tests/search_engine/inspect.h)

using SteadyTime = std::chrono::steady_clock::time_point;
// Where expiry reads the time; empty means the steady clock. Tests hand in a clock they move.
using ExpiryClock = std::function<SteadyTime()>;

template <class K, class V>
class LruPathCache {
 public:
  struct Node {
    K key;
    V value;
    SteadyTime stamp;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  static Result<LruPathCache> create(std::size_t capacity, ExpiryClock clock = {}) {
    if (capacity == 0) return fail("Capacity must be greater than zero");
    return LruPathCache(capacity, std::move(clock));
  }

  LruPathCache(LruPathCache&& other) noexcept
      : ttl(other.ttl),
        map_(std::move(other.map_)),
        head_(std::exchange(other.head_, nullptr)),
        tail_(std::exchange(other.tail_, nullptr)),
        capacity_(other.capacity_),
        clock_(std::move(other.clock_)) {
    other.map_.clear();
  }
  LruPathCache& operator=(LruPathCache&& other) noexcept {
    if (this != &other) {
      clear();
      ttl = other.ttl;
      map_ = std::move(other.map_);
      other.map_.clear();
      head_ = std::exchange(other.head_, nullptr);
      tail_ = std::exchange(other.tail_, nullptr);
      capacity_ = other.capacity_;
      clock_ = std::move(other.clock_);
    }
    return *this;
  }
  LruPathCache(const LruPathCache&) = delete;
  LruPathCache& operator=(const LruPathCache&) = delete;
  ~LruPathCache() { clear(); }

  // Absent: entries never expire. The owner sets it after creation.
  std::optional<std::chrono::nanoseconds> ttl;

  std::size_t capacity() const { return capacity_; }

  // Removes every entry older than `ttl`, strictly; answers how many went. The keys are gathered
  // first so the map is not changed while it is walked.
  std::size_t purge_expired() {
    if (!ttl) return 0;
    const SteadyTime now = this->now();
    std::vector<K> expired;
    for (const auto& [key, node] : map_) {
      if (now - node->stamp > *ttl) expired.push_back(key);
    }
    for (const K& key : expired) remove_key(key);
    return expired.size();
  }

  void clear() {
    while (head_ != nullptr) {
      K key = head_->key;
      remove_key(key);
    }
    map_.clear();
  }

  // Takes the key's entry out of the map and the list and releases it; nothing when absent.
  void remove_key(const K& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    std::unique_ptr<Node> node = std::move(it->second);
    map_.erase(it);
    if (node->prev != nullptr) {
      node->prev->next = node->next;
    } else {
      head_ = node->next;
    }
    if (node->next != nullptr) {
      node->next->prev = node->prev;
    } else {
      tail_ = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
  }

 private:
  friend struct Inspect;

  LruPathCache(std::size_t capacity, ExpiryClock clock) : capacity_(capacity), clock_(std::move(clock)) {
    map_.reserve(capacity);
  }

  SteadyTime now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  std::unordered_map<K, std::unique_ptr<Node>> map_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::size_t capacity_;
  ExpiryClock clock_;
};

}  // namespace velkor::search_engine
