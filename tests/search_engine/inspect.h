/*
 * Gives tests a way past the access control of the tree, matcher, cache and search core. The plain
 * accessors return references or pointers into the live object, so a result lasts no longer than
 * that object and shows later changes. The cache helpers share one structure: a map that owns the
 * nodes and a doubly linked list of raw pointers through them, and push_back must keep both in
 * step.
 */
#pragma once
// Tests only: reads the engine's private state (each class names Inspect its friend), and seeds
// cache entries, which the engine itself never stores.
#include <string>

#include "search_engine/search_engine.h"

namespace velkor::search_engine {

struct Inspect {
  static const ARTNode* root(const ART& t) { return t.root_.get(); }

  static const std::vector<std::string>& paths(const PathMatcher& m) { return m.paths_; }
  static const std::unordered_map<std::uint32_t, PostingList>& index(const PathMatcher& m) { return m.trigram_index_; }
  static std::size_t scratch_capacity(const PathMatcher& m) { return m.scratch_.capacity(); }
  // Tells which padding route ran: after a 513-byte path the tests expect 517, the path plus two
  // bytes of padding on each side, and after 512 bytes 0.
  static std::size_t scratch_size(const PathMatcher& m) { return m.scratch_.size(); }

  template <class K, class V>
  using Node = typename LruPathCache<K, V>::Node;

  // Appends an entry at the tail with the given stamp.
  template <class K, class V>
  static void push_back(LruPathCache<K, V>& c, K key, V value, SteadyTime stamp) {
    // The key must not be held yet: emplace would keep the old entry while the list already links
    // this node. Capacity is not checked here.
    auto node = std::make_unique<Node<K, V>>();
    node->key = key;
    node->value = std::move(value);
    node->stamp = stamp;
    node->prev = c.tail_;
    // Taken before the map receives ownership; moving the unique_ptr leaves the node's address
    // unchanged, so the links stay good.
    Node<K, V>* raw = node.get();
    if (c.tail_ != nullptr) {
      c.tail_->next = raw;
    } else {
      c.head_ = raw;
    }
    c.tail_ = raw;
    c.map_.emplace(std::move(key), std::move(node));
  }
  template <class K, class V>
  static const Node<K, V>* head(const LruPathCache<K, V>& c) {
    return c.head_;
  }
  template <class K, class V>
  static const Node<K, V>* tail(const LruPathCache<K, V>& c) {
    return c.tail_;
  }
  template <class K, class V>
  static std::size_t map_size(const LruPathCache<K, V>& c) {
    return c.map_.size();
  }
  template <class K, class V>
  static std::size_t map_buckets(const LruPathCache<K, V>& c) {
    return c.map_.bucket_count();
  }
  // The keys from head to tail, and from tail back to head.
  template <class K, class V>
  static std::vector<K> forward_keys(const LruPathCache<K, V>& c) {
    std::vector<K> out;
    for (auto* n = c.head_; n != nullptr; n = n->next) out.push_back(n->key);
    return out;
  }
  template <class K, class V>
  static std::vector<K> backward_keys(const LruPathCache<K, V>& c) {
    // Follows only prev, so it exposes a wrong back link that forward_keys would miss.
    std::vector<K> out;
    for (auto* n = c.tail_; n != nullptr; n = n->prev) out.push_back(n->key);
    return out;
  }

  static const ART& tree(const SearchCore& s) { return s.tree_; }
  static const PathMatcher& matcher(const SearchCore& s) { return s.matcher_; }
  // Mutable, so that push_back can seed the core's own cache.
  static PathCache& cache(SearchCore& s) { return s.cache_->cache; }
  static std::unordered_map<std::string, std::uint32_t>& counts(SearchCore& s) { return s.path_counts_; }
  static const std::vector<std::string>& extensions(const SearchCore& s) { return s.extensions_; }
  static std::size_t results_capacity(const SearchCore& s) { return s.results_.capacity(); }
  static std::size_t path_buffer_capacity(const SearchCore& s) { return s.path_buffer_.capacity(); }
  static std::size_t result_limit(const SearchCore& s) { return s.result_limit_; }
  static std::size_t buffer_limit(const SearchCore& s) { return s.buffer_limit_; }
  static const Weights& weights(const SearchCore& s) { return s.weights_; }
};

}  // namespace velkor::search_engine
