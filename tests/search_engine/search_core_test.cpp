// The search engine core: its configuration, what add_path puts into the tree and the matcher,
// weights from the count map, expiry on the injected clock, and renewal between indexes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "search_engine/inspect.h"
#include "search_engine/search_engine.h"

namespace velkor::search_engine {
namespace {

using namespace std::chrono_literals;

// The value stored for `key` in the tree, found by walking it the way a key is consumed.
std::optional<float> weight_of(const ART& t, std::string_view key) {
  // Each round takes the node's prefix off the key, then one more byte to pick the child. With a
  // root prefix of "/p/", the key "/p/five" reaches depth 3, 'f' picks the child, and that child's
  // prefix is compared from depth 4. A node where the key ends gives its value without a look at
  // is_leaf.
  const ARTNode* n = Inspect::root(t);
  std::size_t depth = 0;
  while (n != nullptr) {
    std::string_view rest = key.substr(depth);
    std::string_view prefix(reinterpret_cast<const char*>(n->prefix.data()), n->prefix.size());
    // A key that ends inside the prefix fails here too, since what remains of it is shorter than
    // the prefix.
    if (!rest.starts_with(prefix)) return std::nullopt;
    depth += prefix.size();
    // This check must come before key[depth] below, which would otherwise read one past the end of
    // the key.
    if (depth == key.size()) return n->value;
    NodePtr* slot = const_cast<ARTNode*>(n)->find_child(static_cast<std::uint8_t>(key[depth]));
    n = slot != nullptr ? slot->get() : nullptr;
    ++depth;
  }
  return std::nullopt;
}

TEST(SearchCore, FileIndexConfiguration) {
  SearchCore core = SearchCore::for_file_index();
  EXPECT_EQ(Inspect::cache(core).capacity(), 1000u);
  EXPECT_EQ(Inspect::cache(core).ttl, std::chrono::nanoseconds(120s));
  EXPECT_EQ(Inspect::result_limit(core), 200u);
  EXPECT_EQ(Inspect::buffer_limit(core), 400u);
  // Capacities are checked as lower bounds, because a container may reserve more than it was asked
  // for.
  EXPECT_GE(Inspect::results_capacity(core), 400u);
  EXPECT_GE(Inspect::path_buffer_capacity(core), 512u);
  EXPECT_EQ(Inspect::extensions(core), (std::vector<std::string>{"txt", "pdf", "docx", "xlsx", "md", "rs", "js", "html",
                                                                 "css", "json", "png", "jpg", "mp4", "mp3"}));
  EXPECT_EQ(Inspect::weights(core)[3], 1.0F / 86400.0F);
  EXPECT_EQ(Inspect::weights(core)[6], 2.0F);
  EXPECT_EQ(Inspect::tree(core).size(), 0u);
  EXPECT_EQ(Inspect::root(Inspect::tree(core)), nullptr);

  auto zero = SearchCore::create(0, 200, 120s, kFileIndexWeights);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Capacity must be greater than zero");
}

TEST(SearchCore, AddPathNormalisesIntoTreeAndMatcher) {
  SearchCore core = SearchCore::for_file_index();
  // The literal holds a single backslash. Outer blanks go, the doubled slash becomes one, the
  // backslash turns into a slash and the trailing slash is dropped, which leaves "/Users/me/proj"
  // in both stores.
  core.add_path("  /Users//me\\proj/");
  EXPECT_EQ(Inspect::paths(Inspect::matcher(core)), std::vector<std::string>{"/Users/me/proj"});
  EXPECT_EQ(Inspect::tree(core).size(), 1u);
  EXPECT_EQ(weight_of(Inspect::tree(core), "/Users/me/proj"), 1.0F);

  // The empty path: the root is the leaf, and the matcher has an id for it without trigrams.
  std::size_t keys = Inspect::index(Inspect::matcher(core)).size();
  core.add_path(" ");
  EXPECT_EQ(Inspect::tree(core).size(), 2u);
  EXPECT_EQ(Inspect::root(Inspect::tree(core))->is_leaf, 1);
  EXPECT_EQ(Inspect::root(Inspect::tree(core))->value, 1.0F);
  EXPECT_EQ(Inspect::paths(Inspect::matcher(core)).back(), "");
  EXPECT_EQ(Inspect::index(Inspect::matcher(core)).size(), keys);

  // The same path again: one key in the tree, a second id in the matcher.
  core.add_path("/Users/me/proj");
  // The two keys are "/Users/me/proj" and the empty one; the matcher's three ids are those two
  // plus the repeat.
  EXPECT_EQ(Inspect::tree(core).size(), 2u);
  EXPECT_EQ(Inspect::paths(Inspect::matcher(core)).size(), 3u);
}

TEST(SearchCore, WeightFromTheCountMap) {
  SearchCore core = SearchCore::for_file_index();
  // Counts are keyed by the normalised path, so "/p/five/" below finds this entry. They must be in
  // place before add_path, the step that stores the weight.
  Inspect::counts(core)["/p/five"] = 5;
  Inspect::counts(core)["/p/zero"] = 0;
  core.add_path("/p/five/");
  core.add_path("/p/zero");
  core.add_path("/p/none");
  const ART& t = Inspect::tree(core);
  // Five uses give 5 * 0.01 + 1 = 1.05. The exact comparison works because the expected value
  // repeats the single-precision arithmetic; the literal 1.05F on the next line gets a rounding
  // tolerance. A count of 0 and a missing count both give 1.
  EXPECT_EQ(weight_of(t, "/p/five"), 5.0F * 0.01F + 1.0F);
  EXPECT_FLOAT_EQ(*weight_of(t, "/p/five"), 1.05F);
  EXPECT_EQ(weight_of(t, "/p/zero"), 1.0F);
  EXPECT_EQ(weight_of(t, "/p/none"), 1.0F);
}

TEST(SearchCore, AddPathPurgesOnTheInjectedClock) {
  // The clock lambda captures this variable by reference, so adding to it moves the engine's time
  // without any sleeping.
  SteadyTime now{std::chrono::hours(5)};
  SearchCore core = SearchCore::for_file_index([&] { return now; });
  PathCache& cache = Inspect::cache(core);
  Inspect::push_back(cache, std::string("q1"), PathData{{"/a", 1.0F}}, now - 120s);
  Inspect::push_back(cache, std::string("q2"), PathData{}, now - 60s);
  core.add_path("/a");
  EXPECT_EQ(Inspect::forward_keys(cache), (std::vector<std::string>{"q1", "q2"})) << "exactly 120 s stays";
  // q1 is now 120 s and 1 ns old, just past the limit, while q2 is at 60 s and 1 ns.
  now += 1ns;
  core.add_path("/b");
  EXPECT_EQ(Inspect::forward_keys(cache), std::vector<std::string>{"q2"});
  // This brings q2 to 120 s and 1 ns as well.
  now += 60s;
  core.add_path("/c");
  EXPECT_TRUE(Inspect::forward_keys(cache).empty());
}

TEST(SearchCore, RenewStartsAFreshEngine) {
  SteadyTime now{std::chrono::hours(5)};
  SearchCore core = SearchCore::for_file_index([&] { return now; });
  for (const char* p : {"/p/app/a.txt", "/p/app/src/Main.rs"}) core.add_path(p);
  // Together with the paths added above, this entry and the count give every store something to
  // lose in the renewal.
  Inspect::push_back(Inspect::cache(core), std::string("q"), PathData{}, now);
  Inspect::counts(core)["/p/app/a.txt"] = 3;

  core.renew();
  EXPECT_EQ(Inspect::tree(core).size(), 0u);
  EXPECT_EQ(Inspect::root(Inspect::tree(core)), nullptr);
  EXPECT_TRUE(Inspect::paths(Inspect::matcher(core)).empty());
  EXPECT_TRUE(Inspect::index(Inspect::matcher(core)).empty());
  EXPECT_TRUE(Inspect::forward_keys(Inspect::cache(core)).empty());
  EXPECT_TRUE(Inspect::counts(core).empty());
  EXPECT_EQ(Inspect::cache(core).ttl, std::chrono::nanoseconds(120s)) << "the configuration stays";
  EXPECT_EQ(Inspect::cache(core).capacity(), 1000u);

  // Indexing the folder again keeps each path once, with fresh ids from 0.
  for (const char* p : {"/p/app/a.txt", "/p/app/src/Main.rs"}) core.add_path(p);
  EXPECT_EQ(Inspect::tree(core).size(), 2u);
  EXPECT_EQ(Inspect::paths(Inspect::matcher(core)), (std::vector<std::string>{"/p/app/a.txt", "/p/app/src/Main.rs"}));
  // The count of 3 set before the renewal would have made this 1.03, so a plain 1 shows that the
  // cleared counts no longer feed the weight.
  EXPECT_EQ(weight_of(Inspect::tree(core), "/p/app/a.txt"), 1.0F);

  // The injected clock survives renewal.
  Inspect::push_back(Inspect::cache(core), std::string("q"), PathData{}, now - 121s);
  // The entry is 121 s old by the injected clock, one second past the limit, so adding a path must
  // purge it.
  core.add_path("/x");
  EXPECT_TRUE(Inspect::forward_keys(Inspect::cache(core)).empty());
}

}  // namespace
}  // namespace velkor::search_engine
