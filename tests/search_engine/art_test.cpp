// The path radix tree: normalisation, the shape after each kind of insertion (splits, growth of
// node kinds, a split node keeping its kind), and a million random keys against std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "search_engine/art_v5.h"
#include "search_engine/inspect.h"

namespace velkor::search_engine {
namespace {

std::string prefix_of(const ARTNode& n) { return std::string(n.prefix.begin(), n.prefix.end()); }

// The child under `b`, or null; the tree is only read.
const ARTNode* child(const ARTNode& n, char b) {
  NodePtr* slot = const_cast<ARTNode&>(n).find_child(static_cast<std::uint8_t>(b));
  return slot != nullptr ? slot->get() : nullptr;
}

// The key bytes of a Node4 or Node16, in stored order.
std::string sorted_keys(const ARTNode& n) {
  if (n.kind == NodeKind::Node4) {
    const auto& k = static_cast<const Node4&>(n).keys;
    return std::string(k.begin(), k.end());
  }
  const auto& k = static_cast<const Node16&>(n).keys;
  return std::string(k.begin(), k.end());
}

void expect_leaf(const ARTNode* n, const std::string& prefix, float weight, const std::string& where) {
  ASSERT_NE(n, nullptr) << where;
  EXPECT_EQ(prefix_of(*n), prefix) << where;
  EXPECT_EQ(n->is_leaf, 1) << where;
  ASSERT_TRUE(n->value.has_value()) << where;
  EXPECT_EQ(*n->value, weight) << where;
}

TEST(NormalizePath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"  C:\\Users\\me\\", "C:/Users/me"},
      {"//a//b/", "/a/b"},
      {"/", "/"},
      {"\\\\", "/"},
      {" \t\n\u3000\u00A0\u2003\u205F ", ""},
      {"", ""},
      {"a/b/ ", "a/b/ "},
      {"Src/README.md", "Src/README.md"},
      {"  /Users//me\\proj/", "/Users/me/proj"},
      {"\u2028\u1680x \\ y", "x / y"},
      {"a\\/\\/b///", "a/b"},
      {"\xC3\xA9t\xC3\xA9/\\\xE6\x97\xA5/", "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5"},
      {"\xC2x/", "\xC2x"},  // not UTF-8: not white space, kept as it is
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normalize_path(in), out) << "'" << in << "'";
    EXPECT_EQ(normalize_path(out), out) << "normalising twice changes nothing: '" << out << "'";
  }
}

TEST(ArtInsert, FirstKeyUnderAnEmptyPrefixRoot) {
  ART t;
  EXPECT_TRUE(t.insert("abc", 0.5F));
  EXPECT_EQ(t.size(), 1u);
  const ARTNode* root = Inspect::root(t);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, NodeKind::Node4);
  EXPECT_EQ(prefix_of(*root), "");
  EXPECT_EQ(root->is_leaf, 0);
  EXPECT_FALSE(root->value);
  EXPECT_EQ(sorted_keys(*root), "a");
  const ARTNode* a = child(*root, 'a');
  expect_leaf(a, "bc", 0.5F, "under a");
  EXPECT_EQ(a->kind, NodeKind::Node4);
  EXPECT_EQ(a->num_children(), 0u);
}

TEST(ArtInsert, SameKeyAgain) {
  ART t;
  ASSERT_TRUE(t.insert("abc", 0.5F));
  EXPECT_FALSE(t.insert("abc", 0.5F)) << "same weight: nothing changed";
  EXPECT_FALSE(t.insert("  abc/", 0.5F)) << "the same key once normalised";
  EXPECT_EQ(t.size(), 1u);
  EXPECT_TRUE(t.insert("abc", 2.0F)) << "another weight replaces the value";
  EXPECT_EQ(t.size(), 1u);
  expect_leaf(child(*Inspect::root(t), 'a'), "bc", 2.0F, "replaced");
}

// Each row inserts "abc" (weight 1) and then a second key (weight 2) and checks the node under "a".
TEST(ArtInsert, SplitsOfTheNodeUnderA) {
  struct Case {
    std::string second;
    std::string prefix;       // of the node under "a" afterwards
    bool leaf;                // a key ends there
    std::string child_bytes;  // its children
  };
  const Case cases[] = {
      {"ab", "b", true, "c"},     // the key ends inside the prefix "bc"
      {"abd", "b", false, "cd"},  // a byte differs inside the prefix
      {"a", "", true, "b"},       // the key ends where the prefix begins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ART t;
    ASSERT_TRUE(t.insert("abc", 1.0F));
    EXPECT_TRUE(t.insert(c.second, 2.0F));
    EXPECT_EQ(t.size(), 2u);
    const ARTNode* a = child(*Inspect::root(t), 'a');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, NodeKind::Node4);
    EXPECT_EQ(prefix_of(*a), c.prefix);
    EXPECT_EQ(a->is_leaf, c.leaf ? 1 : 0);
    EXPECT_EQ(a->value.has_value(), c.leaf);
    if (c.leaf) {
      EXPECT_EQ(*a->value, 2.0F);
    }
    EXPECT_EQ(sorted_keys(*a), c.child_bytes);
  }
  {
    ART t;
    t.insert("abc", 1.0F);
    t.insert("ab", 2.0F);
    expect_leaf(child(*child(*Inspect::root(t), 'a'), 'c'), "", 1.0F, "ab: old key under c");
  }
  {
    ART t;
    t.insert("abc", 1.0F);
    t.insert("abd", 2.0F);
    const ARTNode* a = child(*Inspect::root(t), 'a');
    expect_leaf(child(*a, 'c'), "", 1.0F, "abd: old key under c");
    expect_leaf(child(*a, 'd'), "", 2.0F, "abd: new key under d");
  }
  {
    ART t;
    t.insert("abc", 1.0F);
    t.insert("a", 2.0F);
    expect_leaf(child(*child(*Inspect::root(t), 'a'), 'b'), "c", 1.0F, "a: old key keeps its weight");
  }
}

TEST(ArtInsert, EmptyKeyMarksTheRoot) {
  for (const char* path : {"", " \t ", "\u3000"}) {
    ART t;
    EXPECT_TRUE(t.insert(path, 1.0F));
    EXPECT_EQ(t.size(), 1u);
    const ARTNode* root = Inspect::root(t);
    EXPECT_EQ(root->is_leaf, 1);
    EXPECT_EQ(root->value, 1.0F);
    EXPECT_EQ(root->num_children(), 0u);
    EXPECT_FALSE(t.insert(path, 1.0F));
  }
}

TEST(ArtInsert, RootGrowsFrom4To16To48To256) {
  ART t;
  // First bytes in a scrambled order; the 17th ('!') is smaller than all before it.
  std::string bytes = "edcbaPONMLKJIHGF!0123456789qrstuvwxyz[]^_`{|}~;<=>?@";
  ASSERT_EQ(std::set<char>(bytes.begin(), bytes.end()).size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_TRUE(t.insert(std::string(1, bytes[i]) + "x", static_cast<float>(i)));
    const ARTNode* root = Inspect::root(t);
    std::size_t n = i + 1;
    EXPECT_EQ(root->num_children(), n);
    NodeKind want = n <= 4    ? NodeKind::Node4
                    : n <= 16 ? NodeKind::Node16
                    : n <= 48 ? NodeKind::Node48
                              : NodeKind::Node256;
    ASSERT_EQ(root->kind, want) << n << " children";
    if (n == 5 || n == 16) {
      std::string sorted = bytes.substr(0, n);
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted_keys(*root), sorted);
    }
    if (n == 17) {
      // Slots follow the ascending order of the 16 bytes before the growth; the new byte next.
      const auto& n48 = static_cast<const Node48&>(*root);
      std::string before = bytes.substr(0, 16);
      std::sort(before.begin(), before.end());
      for (std::size_t s = 0; s < 16; ++s) {
        auto e = n48.child_index[static_cast<std::uint8_t>(before[s])];
        EXPECT_EQ(e.present, 1);
        EXPECT_EQ(e.slot, s) << before[s];
      }
      EXPECT_EQ(n48.child_index['!'].slot, 16);
      EXPECT_EQ(n48.num_children, 17u);
    }
  }
  ASSERT_EQ(Inspect::root(t)->kind, NodeKind::Node256);
  EXPECT_EQ(t.size(), bytes.size());
  // Every key kept its weight through three growths.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    expect_leaf(child(*Inspect::root(t), bytes[i]), "x", static_cast<float>(i), std::string(1, bytes[i]));
  }
  // An empty Node256 slot takes a new leaf and counts it.
  EXPECT_TRUE(t.insert("\xF0z", 9.0F));
  EXPECT_EQ(Inspect::root(t)->num_children(), bytes.size() + 1);
  expect_leaf(child(*Inspect::root(t), '\xF0'), "z", 9.0F, "new slot");
  EXPECT_EQ(t.size(), bytes.size() + 1);
}

TEST(ArtInsert, SplitNodeKeepsItsKind) {
  ART t;
  // 17 keys below "xyz" make the node under "x" a Node48 with the prefix "yz".
  std::string tails = "abcdefghijklmnopq";
  for (char c : tails) t.insert(std::string("xyz") + c, 1.0F);
  const ARTNode* x = child(*Inspect::root(t), 'x');
  ASSERT_EQ(x->kind, NodeKind::Node48);
  ASSERT_EQ(prefix_of(*x), "yz");

  // Left part way: the Node48 stays, with two children; its old ones move to a new Node48.
  ASSERT_TRUE(t.insert("xyq", 2.0F));
  x = child(*Inspect::root(t), 'x');
  ASSERT_EQ(x->kind, NodeKind::Node48);
  EXPECT_EQ(prefix_of(*x), "y");
  EXPECT_EQ(x->is_leaf, 0);
  EXPECT_EQ(x->num_children(), 2u);
  const auto& x48 = static_cast<const Node48&>(*x);
  EXPECT_EQ(x48.child_index['z'].slot, 0) << "the rebuilt node is added first";
  EXPECT_EQ(x48.child_index['q'].slot, 1);
  const ARTNode* z = child(*x, 'z');
  ASSERT_EQ(z->kind, NodeKind::Node48);
  EXPECT_EQ(prefix_of(*z), "");
  const auto& z48 = static_cast<const Node48&>(*z);
  for (std::size_t s = 0; s < tails.size(); ++s)
    EXPECT_EQ(z48.child_index[static_cast<std::uint8_t>(tails[s])].slot, s);
  expect_leaf(child(*x, 'q'), "", 2.0F, "xyq");

  // Split again, the key ending inside the prefix: still a Node48, now a leaf with one child,
  // whose two former children move to a Node4.
  ASSERT_TRUE(t.insert("x", 3.0F));
  x = child(*Inspect::root(t), 'x');
  ASSERT_EQ(x->kind, NodeKind::Node48);
  EXPECT_EQ(prefix_of(*x), "");
  EXPECT_EQ(x->is_leaf, 1);
  EXPECT_EQ(x->value, 3.0F);
  EXPECT_EQ(x->num_children(), 1u);
  const ARTNode* y = child(*x, 'y');
  ASSERT_EQ(y->kind, NodeKind::Node4);
  EXPECT_EQ(sorted_keys(*y), "qz");
  EXPECT_EQ(t.size(), tails.size() + 2);
}

TEST(ArtNodes, GrowAndRemoveChild) {
  NodePtr n256 = make_node(NodeKind::Node256);
  auto g = grow(*n256);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "Node256 cannot be grown further");

  // Removing from a Node48 moves the last used slot into the gap.
  NodePtr slot = make_node(NodeKind::Node48);
  for (int b = 10; b < 15; ++b) add_child(slot, static_cast<std::uint8_t>(b), make_node(NodeKind::Node4));
  auto& n48 = static_cast<Node48&>(*slot);
  ARTNode* last = n48.children[4].get();
  EXPECT_TRUE(slot->remove_child(11));
  EXPECT_EQ(n48.num_children, 4u);
  EXPECT_EQ(n48.child_index[11].present, 0);
  EXPECT_EQ(n48.child_index[14].slot, 1);
  EXPECT_EQ(n48.children[1].get(), last);
  EXPECT_FALSE(slot->remove_child(11));
  EXPECT_TRUE(slot->remove_child(14)) << "the last slot itself";
  EXPECT_EQ(n48.num_children, 3u);
  EXPECT_EQ(slot->find_child(14), nullptr);
}

// Walks the tree, checking each node's own rules, and collects every key with its weight.
std::map<NodeKind, std::size_t> kinds_seen;

void collect(const ARTNode& n, std::string& key, std::map<std::string, float>& out, bool& ok) {
  ++kinds_seen[n.kind];
  key.append(n.prefix.begin(), n.prefix.end());
  if (n.is_leaf != (n.value ? 1 : 0)) ok = false;
  if (n.value) out.emplace(key, *n.value);
  auto visit_child = [&](std::uint8_t b, const NodePtr& c) {
    if (!c) return;
    key.push_back(static_cast<char>(b));
    collect(*c, key, out, ok);
    key.pop_back();
  };
  std::size_t present = 0;
  switch (n.kind) {
    case NodeKind::Node4:
    case NodeKind::Node16: {
      std::string k = sorted_keys(n);
      std::size_t cap = n.kind == NodeKind::Node4 ? 4 : 16;
      if (k.size() > cap ||
          !std::is_sorted(
              k.begin(), k.end(),
              [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); }) ||
          std::adjacent_find(k.begin(), k.end()) != k.end()) {
        ok = false;
      }
      for (char b : k) {
        const NodePtr* c = const_cast<ARTNode&>(n).find_child(static_cast<std::uint8_t>(b));
        if (c == nullptr || !*c) ok = false;
        visit_child(static_cast<std::uint8_t>(b), *c);
      }
      break;
    }
    case NodeKind::Node48: {
      const auto& m = static_cast<const Node48&>(n);
      std::set<int> slots;
      for (int b = 0; b < 256; ++b) {
        if (!m.child_index[b].present) continue;
        if (m.child_index[b].slot >= m.num_children || !slots.insert(m.child_index[b].slot).second) ok = false;
        visit_child(static_cast<std::uint8_t>(b), m.children[m.child_index[b].slot]);
      }
      if (slots.size() != m.num_children) ok = false;
      break;
    }
    case NodeKind::Node256: {
      const auto& m = static_cast<const Node256&>(n);
      for (int b = 0; b < 256; ++b) {
        if (m.children[b]) ++present;
        visit_child(static_cast<std::uint8_t>(b), m.children[b]);
      }
      if (present != m.num_children) ok = false;
      break;
    }
  }
  key.resize(key.size() - n.prefix.size());
}

std::map<std::string, float> contents(const ARTNode& root, bool& ok) {
  std::map<std::string, float> out;
  std::string key;
  ok = true;
  collect(root, key, out, ok);
  return out;
}

TEST(ArtInsert, MillionRandomKeysMatchStdMap) {
  std::mt19937 rng(20261217);
  const float weights[] = {0.5F, 1.0F, 1.05F, 2.0F};
  ART t;
  std::map<std::string, float> model;
  std::size_t wrong_answers = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    // Mostly a small alphabet (long shared prefixes, many splits), some separators (doubled and
    // trailing ones to normalise) and some bytes of every value (wide nodes).
    std::size_t len = rng() % 25;
    std::string raw;
    for (std::size_t j = 0; j < len; ++j) {
      unsigned r = rng() % 100;
      if (r < 60) {
        raw.push_back(static_cast<char>('a' + rng() % 4));
      } else if (r < 72) {
        raw.push_back(rng() % 2 ? '/' : '\\');
      } else {
        raw.push_back(static_cast<char>(1 + rng() % 255));
      }
    }
    float w = weights[rng() % 4];
    std::string key = normalize_path(raw);
    auto it = model.find(key);
    bool expect_changed = it == model.end() || it->second != w;
    model[key] = w;
    if (t.insert(raw, w) != expect_changed) ++wrong_answers;
    if (i % 100'000 == 0) {
      ASSERT_EQ(t.size(), model.size()) << "after " << i;
    }
  }
  EXPECT_EQ(wrong_answers, 0u);
  EXPECT_EQ(t.size(), model.size());
  bool ok = false;
  auto got = contents(*Inspect::root(t), ok);
  EXPECT_TRUE(ok) << "a node breaks its kind's rules";
  EXPECT_EQ(got.size(), model.size());
  EXPECT_TRUE(got == model) << "keys or weights differ from std::map";
  for (NodeKind k : {NodeKind::Node4, NodeKind::Node16, NodeKind::Node48, NodeKind::Node256}) {
    EXPECT_GT(kinds_seen[k], 0u) << "the keys reach every node kind: " << static_cast<int>(k);
  }

  // A deep copy holds the same keys in new nodes.
  NodePtr copy = clone(*Inspect::root(t));
  EXPECT_NE(copy.get(), Inspect::root(t));
  auto copied = contents(*copy, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(copied == model);
}

}  // namespace
}  // namespace velkor::search_engine
