/*
 * Cleans up paths and stores them byte by byte in an adaptive radix tree, each key with a weight.
 * ART::insert normalises the path, then insert_key walks down from the root, consuming a node's
 * prefix and one branch byte per level, until it sets a value, hangs on a new leaf or splits a
 * node whose prefix differs. New children go through add_child, which swaps a full node for the
 * larger one built by grow, so a reference to the node in a slot may dangle after that call. Nodes
 * have no virtual functions: code for one kind is reached by casting on the kind tag, mostly in
 * visit.
 */
#include "search_engine/art_v5.h"

#include <algorithm>
#include <utility>

#include "text/text.h"

namespace velkor::search_engine {

// `path` must not view `out`, which is emptied before the path is read. For example, "  C:\a//b\"
// ends as "C:/a/b".
void normalize_path_into(std::string_view path, std::string& out) {
  out.clear();
  if (out.capacity() < path.size()) out.reserve(path.size());
  // Separators are ASCII, and ASCII bytes never occur inside a multi-byte UTF-8 character, so the
  // rest can go byte by byte.
  for (char c : text::trim_start(path)) {
    if (c == '/' || c == '\\') {
      if (!out.empty() && out.back() == '/') continue;
      out.push_back('/');
    } else {
      out.push_back(c);
    }
  }
  // Runs are already collapsed, so at most one separator is left to drop; the size test keeps a
  // lone "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
}

std::string normalize_path(std::string_view path) {
  std::string out;
  normalize_path_into(path, out);
  return out;
}

// The base destructor is protected and not virtual, so the pointer is cast to its real type before
// the delete. Destroying the child slots calls this again for each child, so the recursion goes as
// deep as the subtree.
void NodeDeleter::operator()(ARTNode* node) const noexcept {
  switch (node->kind) {
    case NodeKind::Node4: delete static_cast<Node4*>(node); break;
    case NodeKind::Node16: delete static_cast<Node16*>(node); break;
    case NodeKind::Node48: delete static_cast<Node48*>(node); break;
    case NodeKind::Node256: delete static_cast<Node256*>(node); break;
  }
}

NodePtr make_node(NodeKind kind) {
  switch (kind) {
    case NodeKind::Node4: return NodePtr(new Node4);
    case NodeKind::Node16: return NodePtr(new Node16);
    case NodeKind::Node48: return NodePtr(new Node48);
    case NodeKind::Node256: break;
  }
  return NodePtr(new Node256);
}

// For example, 5 children give a Node16, 17 a Node48 and 49 a Node256.
NodePtr make_node_for(std::size_t children) {
  if (children <= 4) return make_node(NodeKind::Node4);
  if (children <= 16) return make_node(NodeKind::Node16);
  if (children <= 48) return make_node(NodeKind::Node48);
  return make_node(NodeKind::Node256);
}

namespace {

// `f` is instantiated for all four node types and must have the same return type for each. Node256
// is handled after the switch so that every path returns.
template <class F>
decltype(auto) visit(ARTNode& node, F&& f) {
  switch (node.kind) {
    case NodeKind::Node4: return f(static_cast<Node4&>(node));
    case NodeKind::Node16: return f(static_cast<Node16&>(node));
    case NodeKind::Node48: return f(static_cast<Node48&>(node));
    case NodeKind::Node256: break;
  }
  return f(static_cast<Node256&>(node));
}

template <class F>
decltype(auto) visit(const ARTNode& node, F&& f) {
  // The cast only serves to share the dispatch above; `f` still gets a const node.
  return visit(const_cast<ARTNode&>(node), [&](auto& n) -> decltype(auto) { return f(std::as_const(n)); });
}

template <class N>
constexpr bool kSorted = std::is_same_v<N, Node4> || std::is_same_v<N, Node16>;

// `rest` is what follows the branch byte. It may be empty, and then the key ends at the leaf's own
// slot.
NodePtr make_leaf(std::string_view rest, float weight) {
  NodePtr leaf = make_node(NodeKind::Node4);
  leaf->prefix.assign(rest.begin(), rest.end());
  leaf->is_leaf = 1;
  leaf->value = weight;
  return leaf;
}

// Puts `child` under `b` in a node of the right kind; a full node drops it (add_child grows
// first, so that never happens through it).
void place_child(ARTNode& node, std::uint8_t b, NodePtr child) {
  visit(node, [&](auto& n) {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      auto it = std::find(n.keys.begin(), n.keys.end(), b);
      if (it != n.keys.end()) {
        // A byte already present keeps its position, and the assignment releases the old subtree.
        n.children[it - n.keys.begin()] = std::move(child);
        return;
      }
      if (n.keys.size() >= N::kCapacity) return;
      // Key and child go in at the same position, which keeps the keys ascending and the pairs
      // aligned: 5 put into {2, 7} lands at position 1.
      std::size_t pos = n.keys.size();
      while (pos > 0 && n.keys[pos - 1] > b) --pos;
      n.keys.insert(n.keys.begin() + pos, b);
      n.children.insert(n.children.begin() + pos, std::move(child));
    } else if constexpr (std::is_same_v<N, Node48>) {
      ChildIndex& entry = n.child_index[b];
      if (entry.present) {
        n.children[entry.slot] = std::move(child);
        return;
      }
      if (n.num_children >= 48) return;
      // Slots fill in order of arrival, not of byte; child_index leads from the byte to its slot.
      n.children[n.num_children] = std::move(child);
      entry = {1, static_cast<std::uint8_t>(n.num_children)};
      ++n.num_children;
    } else {
      if (!n.children[b]) ++n.num_children;
      n.children[b] = std::move(child);
    }
  });
}

// A byte the node already holds counts as room, since place_child then replaces the child without
// using another place.
bool has_room_for(const ARTNode& node, std::uint8_t b) {
  return visit(node, [&](const auto& n) {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      return n.keys.size() < N::kCapacity || std::find(n.keys.begin(), n.keys.end(), b) != n.keys.end();
    } else if constexpr (std::is_same_v<N, Node48>) {
      return n.num_children < 48 || n.child_index[b].present != 0;
    } else {
      return true;
    }
  });
}

// Every child with its byte, in ascending byte order.
template <class F>
void for_each_child(ARTNode& node, F&& f) {
  // `f` gets the slot itself and may move the child out, but the keys and the count stay as they
  // were.
  visit(node, [&](auto& n) {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      for (std::size_t i = 0; i < n.keys.size(); ++i) f(n.keys[i], n.children[i]);
    } else if constexpr (std::is_same_v<N, Node48>) {
      for (int b = 0; b < 256; ++b) {
        if (n.child_index[b].present) f(static_cast<std::uint8_t>(b), n.children[n.child_index[b].slot]);
      }
    } else {
      for (int b = 0; b < 256; ++b) {
        if (n.children[b]) f(static_cast<std::uint8_t>(b), n.children[b]);
      }
    }
  });
}

void remove_all_children(ARTNode& node) {
  visit(node, [](auto& n) {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      n.keys.clear();
      n.children.clear();
    } else if constexpr (std::is_same_v<N, Node48>) {
      n.child_index.fill(ChildIndex{});
      for (auto& c : n.children) c.reset();
      n.num_children = 0;
    } else {
      for (auto& c : n.children) c.reset();
      n.num_children = 0;
    }
  });
}

// The key leaves the prefix of the node in `slot` after m bytes (m < prefix length): the node
// stays in place as the parent of its old contents, rebuilt under the rest of its prefix, and of
// the new key, unless the key ends right there.
void split(NodePtr& slot, std::size_t m, std::string_view rest, float weight) {
  // With prefix "abcd" and rest "abxy", m is 2: the node keeps "ab", its old contents move under
  // 'c' with prefix "d", and the new leaf sits under 'x' with prefix "y".
  ARTNode& node = *slot;
  NodePtr rebuilt = make_node_for(node.num_children());
  rebuilt->prefix.assign(node.prefix.begin() + static_cast<std::ptrdiff_t>(m) + 1, node.prefix.end());
  rebuilt->value = node.value;
  rebuilt->is_leaf = node.is_leaf;
  for_each_child(node, [&](std::uint8_t b, NodePtr& child) { place_child(*rebuilt, b, std::move(child)); });
  // The children are moved out, but the keys or the count still claim them, so the node must be
  // reset before it takes new ones.
  remove_all_children(node);
  std::uint8_t old_byte = node.prefix[m];
  node.prefix.resize(m);
  // The key ends inside the old prefix, as "ab" does in "abcd", so this node takes the value
  // itself and has a single child.
  if (m == rest.size()) {
    node.is_leaf = 1;
    node.value = weight;
    add_child(slot, old_byte, std::move(rebuilt));
  } else {
    node.is_leaf = 0;
    node.value.reset();
    // The node was just emptied and gets two children at most, so add_child does not grow it here
    // and `node` stays valid.
    add_child(slot, old_byte, std::move(rebuilt));
    add_child(slot, static_cast<std::uint8_t>(rest[m]), make_leaf(rest.substr(m + 1), weight));
  }
}

// Both flags stay false only for a known key that already has the given weight.
struct Outcome {
  bool changed = false;
  bool new_key = false;
};

// The descent from the root, one node per round; the flags of the lowest node are the answer.
Outcome insert_key(NodePtr& root, std::string_view key, float weight) {
  // This points at the owning slot rather than the node, so that growth can replace the node
  // within its parent.
  NodePtr* slot = &root;
  std::size_t depth = 0;
  for (;;) {
    ARTNode& node = **slot;
    std::string_view rest = key.substr(depth);
    std::size_t m = 0;
    std::size_t limit = std::min(node.prefix.size(), rest.size());
    while (m < limit && node.prefix[m] == static_cast<std::uint8_t>(rest[m])) ++m;
    // A differing byte and a key that ends early both stop inside the prefix. With "src/a" stored,
    // "src/b" reaches the node under 's' with prefix "rc/a", matches 3 bytes and splits there.
    if (m < node.prefix.size()) {
      split(*slot, m, rest, weight);
      return {true, true};
    }
    std::size_t d = depth + node.prefix.size();
    if (d == key.size()) {
      // The key may end at a node that so far only branched; it has no value yet, so the key
      // counts as new.
      bool new_key = node.is_leaf == 0;
      node.is_leaf = 1;
      if (node.value && *node.value == weight) return {new_key, new_key};
      node.value = weight;
      return {true, new_key};
    }
    auto b = static_cast<std::uint8_t>(key[d]);
    NodePtr* child = node.find_child(b);
    if (child == nullptr) {
      // add_child may replace the node, so `node` must not be used after it.
      add_child(*slot, b, make_leaf(key.substr(d + 1), weight));
      return {true, true};
    }
    if (!*child) {
      // Only a Node256 has empty slots.
      *child = make_leaf(key.substr(d + 1), weight);
      // The slot was filled directly, without place_child, so the count has to be raised here.
      ++static_cast<Node256&>(node).num_children;
      return {true, true};
    }
    slot = child;
    // The extra 1 is the branch byte: the choice of slot stands for it, and the child's prefix
    // does not repeat it.
    depth = d + 1;
  }
}

}  // namespace

std::size_t ARTNode::num_children() const {
  return visit(*this, [](const auto& n) -> std::size_t {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      return n.keys.size();
    } else {
      return n.num_children;
    }
  });
}

// The result points into the node's own storage, so adding or removing children can invalidate it.
NodePtr* ARTNode::find_child(std::uint8_t b) {
  return visit(*this, [&](auto& n) -> NodePtr* {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      for (std::size_t i = 0; i < n.keys.size(); ++i) {
        if (n.keys[i] == b) return &n.children[i];
      }
      return nullptr;
    } else if constexpr (std::is_same_v<N, Node48>) {
      return n.child_index[b].present ? &n.children[n.child_index[b].slot] : nullptr;
    } else {
      return &n.children[b];
    }
  });
}

NodePtr ARTNode::remove_child(std::uint8_t b) {
  return visit(*this, [&](auto& n) -> NodePtr {
    using N = std::decay_t<decltype(n)>;
    if constexpr (kSorted<N>) {
      auto it = std::find(n.keys.begin(), n.keys.end(), b);
      if (it == n.keys.end()) return nullptr;
      auto i = it - n.keys.begin();
      NodePtr child = std::move(n.children[i]);
      n.keys.erase(it);
      n.children.erase(n.children.begin() + i);
      return child;
    } else if constexpr (std::is_same_v<N, Node48>) {
      if (!n.child_index[b].present) return nullptr;
      std::size_t s = n.child_index[b].slot;
      NodePtr child = std::move(n.children[s]);
      n.child_index[b] = ChildIndex{};
      // With slots 0, 1 and 2 in use, removing slot 0 moves the child of slot 2 there and
      // redirects its index entry, leaving slots 0 and 1.
      std::size_t last = n.num_children - 1;
      if (n.num_children > 1 && s != last) {
        // Keep the used slots contiguous: the last one moves into the gap.
        n.children[s] = std::move(n.children[last]);
        for (auto& entry : n.child_index) {
          if (entry.present && entry.slot == last) {
            entry.slot = static_cast<std::uint8_t>(s);
            break;
          }
        }
      }
      --n.num_children;
      return child;
    } else {
      NodePtr child = std::move(n.children[b]);
      // An empty slot was never counted, so removing nothing must not lower the count.
      if (child) --n.num_children;
      return child;
    }
  });
}

Result<NodePtr> grow(ARTNode& node) {
  NodeKind next = NodeKind::Node256;
  switch (node.kind) {
    case NodeKind::Node4: next = NodeKind::Node16; break;
    case NodeKind::Node16: next = NodeKind::Node48; break;
    case NodeKind::Node48: next = NodeKind::Node256; break;
    // This returns before anything is moved, so the node keeps its contents.
    case NodeKind::Node256: return fail("Node256 cannot be grown further");
  }
  NodePtr bigger = make_node(next);
  bigger->prefix = std::move(node.prefix);
  node.prefix.clear();
  // Moving from an optional would leave it engaged, so the exchange is what clears the old value.
  bigger->value = std::exchange(node.value, std::nullopt);
  bigger->is_leaf = std::exchange(node.is_leaf, 0);
  if (node.kind == NodeKind::Node48) {
    // The walk goes by byte, not by slot, because each remove_child may move the last child into
    // the gap; the index stays right throughout.
    for (int b = 0; b < 256; ++b) {
      if (NodePtr child = node.remove_child(static_cast<std::uint8_t>(b))) {
        place_child(*bigger, static_cast<std::uint8_t>(b), std::move(child));
      }
    }
  } else {
    // Node4 and Node16 keep their keys ascending, so the first key is always the smallest.
    visit(node, [&](auto& n) {
      using N = std::decay_t<decltype(n)>;
      if constexpr (kSorted<N>) {
        while (!n.keys.empty()) {
          // The byte is copied first, as remove_child erases the key it came from.
          std::uint8_t b = n.keys.front();
          place_child(*bigger, b, n.remove_child(b));
        }
      }
    });
  }
  return bigger;
}

void add_child(NodePtr& slot, std::uint8_t b, NodePtr child) {
  // A node that has just grown has at least 12 free places, so one round is enough. Replacing a
  // child under a known byte never grows the node.
  while (!has_room_for(*slot, b)) {
    auto bigger = grow(*slot);
    if (!bigger) return;  // never for a Node256, which always has room
    // This releases the emptied old node and puts the larger one in its place.
    slot = std::move(*bigger);
  }
  place_child(*slot, b, std::move(child));
}

NodePtr clone(const ARTNode& node) {
  NodePtr copy = make_node(node.kind);
  copy->prefix = node.prefix;
  copy->value = node.value;
  copy->is_leaf = node.is_leaf;
  visit(node, [&](const auto& n) {
    using N = std::decay_t<decltype(n)>;
    // The cast holds because the copy was made with the same kind.
    auto& c = static_cast<N&>(*copy);
    if constexpr (kSorted<N>) {
      c.keys = n.keys;
      for (const auto& child : n.children) c.children.push_back(child ? clone(*child) : nullptr);
    } else {
      // Children are copied to the same slot numbers, so the index can be taken over as it is.
      if constexpr (std::is_same_v<N, Node48>) c.child_index = n.child_index;
      c.num_children = n.num_children;
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (n.children[i]) c.children[i] = clone(*n.children[i]);
      }
    }
  });
  return copy;
}

bool ART::insert(std::string_view path, float weight) {
  std::string key = normalize_path(path);
  // The root starts without a prefix. An empty key is stored too, as a value on the root itself.
  if (!root_) root_ = make_node(NodeKind::Node4);
  Outcome outcome = insert_key(root_, key, weight);
  // The size counts distinct keys, so a changed weight does not raise it.
  if (outcome.new_key) ++size_;
  return outcome.changed;
}

}  // namespace velkor::search_engine
