// The trigram path matcher: ids, the keys of padded, folded paths, posting lists, and the two
// padding routes at 512 and 513 bytes.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "search_engine/fast_fuzzy_v2.h"
#include "search_engine/inspect.h"

namespace velkor::search_engine {
namespace {

std::uint32_t key_of(std::string_view three) {
  return trigram_key(static_cast<std::uint8_t>(three[0]), static_cast<std::uint8_t>(three[1]),
                     static_cast<std::uint8_t>(three[2]));
}

std::map<std::uint32_t, std::vector<std::uint32_t>> index_of(const PathMatcher& m) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> out;
  for (const auto& [k, ids] : Inspect::index(m)) out[k] = std::vector<std::uint32_t>(ids.begin(), ids.end());
  return out;
}

// The keys of every three bytes of "  " + path + "  ", written out the slow way.
std::set<std::uint32_t> expected_keys(const std::string& path) {
  std::string padded = "  " + path + "  ";
  std::set<std::uint32_t> keys;
  for (std::size_t i = 2; i < padded.size(); ++i) keys.insert(key_of(padded.substr(i - 2, 3)));
  return keys;
}

TEST(LowerTable, FoldsBytesAsLatin1Letters) {
  const auto& t = lower_table();
  for (int v = 0; v < 256; ++v) {
    // The first character of the lower-case mapping of U+00vv: one character for all of Latin-1.
    auto lower = static_cast<std::uint8_t>(u_tolower(v) & 0xFF);
    EXPECT_EQ(t[v], lower) << "byte " << v;
  }
  EXPECT_EQ(t['A'], 'a');
  EXPECT_EQ(t[0xC3], 0xE3) << "the lead byte of many two-byte UTF-8 characters folds like \u00C3";
  EXPECT_EQ(t[0xD7], 0xD7) << "the multiplication sign has no lower case";
  EXPECT_EQ(t[0xDF], 0xDF);
}

TEST(PathMatcher, KeysAndPostingLists) {
  struct Case {
    std::string path;
    std::vector<std::string> trigrams;  // every key the path yields
  };
  const Case cases[] = {
      {"ab", {}},
      {"abc", {"  a", " ab", "abc", "bc ", "c  "}},
      {"ABC", {"  a", " ab", "abc", "bc ", "c  "}},
      {"aaaa", {"  a", " aa", "aaa", "aa ", "a  "}},
      {"\xC3\x89t\xC3\xA9", {"  \xE3", " \xE3\x89", "\xE3\x89t", "\x89t\xE3", "t\xE3\xA9", "\xE3\xA9 ", "\xA9  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathMatcher m;
    m.add_path(c.path);
    ASSERT_EQ(Inspect::paths(m), std::vector<std::string>{c.path});
    std::map<std::uint32_t, std::vector<std::uint32_t>> want;
    for (const auto& tri : c.trigrams) want[key_of(tri)] = {0};
    EXPECT_EQ(index_of(m), want);
    for (const auto& [k, ids] : want) EXPECT_EQ(k >> 24, 0u);
  }
}

TEST(PathMatcher, SamePathTwiceGetsTwoIds) {
  PathMatcher m;
  m.add_path("abc");
  m.add_path("xy");  // an id without trigrams
  m.add_path("abc");
  m.add_path("ABCD");
  EXPECT_EQ(Inspect::paths(m), (std::vector<std::string>{"abc", "xy", "abc", "ABCD"}));
  auto idx = index_of(m);
  EXPECT_EQ(idx[key_of("  a")], (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(idx[key_of("abc")], (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(idx[key_of("c  ")], (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(idx[key_of("bcd")], (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(idx.size(), 8u);
}

TEST(PathMatcher, StackAndScratchRoutes) {
  // 512 bytes fit the stack buffer; 513 take the scratch buffer. Both yield exactly the keys of
  // the padded path; a repeated pattern also checks that each id enters a list once.
  for (std::size_t len : {3u, 511u, 512u, 513u, 4000u}) {
    SCOPED_TRACE(len);
    std::string path;
    for (std::size_t i = 0; i < len; ++i) path.push_back("Ab/\xC3\xA9z"[i % 6]);
    PathMatcher m;
    m.add_path("seed");
    m.add_path(path);
    std::set<std::uint32_t> got;
    for (const auto& [k, ids] : Inspect::index(m)) {
      if (ids.back() != 1) continue;
      got.insert(k);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), 1u), 1);
    }
    EXPECT_EQ(got, expected_keys(path));
    EXPECT_EQ(Inspect::scratch_size(m), len > 512 ? len + 4 : 0u);
    EXPECT_GE(Inspect::scratch_capacity(m), std::max<std::size_t>(1024, len > 512 ? len + 4 : 0));
  }
}

}  // namespace
}  // namespace velkor::search_engine
