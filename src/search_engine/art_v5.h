#pragma once
// The path radix tree: an adaptive radix tree over the bytes of normalised paths, each key with a
// weight. Nodes come in four kinds (4, 16, 48 and 256 children), grow into the next kind when
// full, and keep the run of key bytes that leads to them as their prefix.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "bridge/result.h"

namespace velkor::search_engine {

struct Inspect;  // tests only (tests/search_engine/inspect.h)

// Leading Unicode white space dropped, "/" and "\" both "/", each run of separators one "/", and
// a last "/" dropped unless it is the whole path. Letters keep their case.
std::string normalize_path(std::string_view path);
// The same, written into `out` (emptied first), so a caller can reuse one buffer for many paths.
void normalize_path_into(std::string_view path, std::string& out);

enum class NodeKind : std::uint8_t { Node4, Node16, Node48, Node256 };

struct ARTNode;
struct NodeDeleter {
  void operator()(ARTNode* node) const noexcept;
};
// Every node is allocated by itself and owned by the slot that holds it; dropping a node drops
// its whole subtree.
using NodePtr = std::unique_ptr<ARTNode, NodeDeleter>;

using Prefix = boost::container::small_vector<std::uint8_t, 8>;

struct ARTNode {
  const NodeKind kind;
  std::uint8_t is_leaf = 0;  // 1 exactly when `value` is present
  std::optional<float> value;
  Prefix prefix;

  std::size_t num_children() const;
  // The slot for `b`, or null. A Node256 always has a slot, which may be empty.
  NodePtr* find_child(std::uint8_t b);
  // Takes the child under `b` out, closing the gap it leaves; null when there is none.
  NodePtr remove_child(std::uint8_t b);

 protected:
  explicit ARTNode(NodeKind k) : kind(k) {}
  ~ARTNode() = default;
};

// Node4 and Node16: keys ascending as unsigned bytes, slot i belongs to key i.
template <std::size_t N, NodeKind K>
struct SortedNode : ARTNode {
  static constexpr std::size_t kCapacity = N;
  SortedNode() : ARTNode(K) {}
  boost::container::small_vector<std::uint8_t, N> keys;
  boost::container::small_vector<NodePtr, N> children;
};
using Node4 = SortedNode<4, NodeKind::Node4>;
using Node16 = SortedNode<16, NodeKind::Node16>;

struct ChildIndex {
  std::uint8_t present = 0;
  std::uint8_t slot = 0;
};

struct Node48 : ARTNode {
  Node48() : ARTNode(NodeKind::Node48) {}
  std::array<ChildIndex, 256> child_index{};
  std::array<NodePtr, 48> children;
  std::size_t num_children = 0;  // slots 0 .. num_children - 1 are in use
};

struct Node256 : ARTNode {
  Node256() : ARTNode(NodeKind::Node256) {}
  std::array<NodePtr, 256> children;
  std::size_t num_children = 0;
};

NodePtr make_node(NodeKind kind);
// The smallest kind that holds `children` children.
NodePtr make_node_for(std::size_t children);
// Places `child` under `b`, first growing the node in `slot` while it is full.
void add_child(NodePtr& slot, std::uint8_t b, NodePtr child);
// The next larger kind with the same prefix, value and children; the node is left empty.
Result<NodePtr> grow(ARTNode& node);
// A deep copy: every child is copied into new allocations.
NodePtr clone(const ARTNode& node);

class ART {
 public:
  // Normalises `path` and inserts its bytes with `weight`: true when the tree changed (a new key,
  // or a known key with another weight).
  bool insert(std::string_view path, float weight);
  std::size_t size() const { return size_; }

 private:
  friend struct Inspect;
  NodePtr root_;
  std::size_t size_ = 0;
};

}  // namespace velkor::search_engine
