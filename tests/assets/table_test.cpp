// The table generated from tests/fixtures/assets-dist at build time, read through a Catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "assets/assets.h"
#include "assets/dist_files.h"

namespace velkor::assets {
// Compares what a Catalog reads out of the generated table with the files on disk, then checks how
// it shares decoded bytes and how it answers over two hand-made tables, one undecodable and one
// empty. A key leads to an entry, the entry to a value, the value to compressed bytes, and decode
// turns those into a shared buffer. Several tests compare buffer addresses rather than contents,
// because only an equal address shows that a buffer was reused.
extern const Table fixture_table;

namespace {

TEST(AssetTable, HoldsEveryFileUnderItsKeyAndDecodesToItsBytes) {
  auto files = test::dist_files(VELKOR_ASSET_FIXTURE);
  Catalog c(fixture_table);

  auto keys = c.list();
  // The table promises no order for its keys, while the map of files yields its own sorted, so
  // only this side needs sorting.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string_view> expected;
  for (const auto& [key, _] : files) expected.push_back(key);
  EXPECT_EQ(keys, expected);

  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto a = c.lookup(key);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key, key);
    EXPECT_EQ(a->size, bytes.size());
    auto decoded = c.decode(*a);
    ASSERT_TRUE(decoded) << decoded.error();
    // The first star opens the Result, the second the shared buffer.
    EXPECT_EQ(**decoded, bytes);
  }
  // Compression did its work on the text files.
  auto js = c.lookup("/assets/index-Fx7aB2.js");
  // The script must shrink below a quarter: 4000 bytes would have to be stored in at most 999.
  EXPECT_LT(js->compressed.size() * 4, js->size);
}

TEST(AssetTable, FindsOnlyExactKeys) {
  Catalog c(fixture_table);
  for (std::string_view miss : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets",
                                "/assets/", "/docs", "//index.html", "/index.html?x=1"}) {
    EXPECT_FALSE(c.lookup(miss)) << miss;
  }
  // The length 12 takes in the NUL after the 11 characters of the key, so a lookup that stopped at
  // the NUL would wrongly match.
  EXPECT_FALSE(c.lookup(std::string_view("/index.html\0", 12)));
}

TEST(AssetTable, IdenticalFilesShareOneValue) {
  auto files = test::dist_files(VELKOR_ASSET_FIXTURE);
  ASSERT_EQ(files["/favicon.svg"], files["/icons.svg"]);
  // The fixture has exactly one pair of identical files.
  EXPECT_EQ(fixture_table.values.size(), files.size() - 1);
  std::size_t compressed = 0;
  for (const Value& v : fixture_table.values) compressed += v.length;
  // The lengths fill the blob exactly, so a second stored copy or a gap between values would show
  // here.
  EXPECT_EQ(compressed, fixture_table.blob_size);

  Catalog c(fixture_table);
  auto fav = c.lookup("/favicon.svg"), icons = c.lookup("/icons.svg");
  ASSERT_TRUE(fav && icons);
  EXPECT_EQ(fav->value, icons->value);
  EXPECT_EQ(fav->compressed.data(), icons->compressed.data());
  // Two keys yield one buffer, so decoded bytes are shared by value and not by key.
  EXPECT_EQ(c.decode(*fav)->get(), c.decode(*icons)->get());
}

TEST(AssetCache, DecodesEachValueOnceAndSharesTheBytes) {
  Catalog c(fixture_table);
  auto a = *c.lookup("/assets/index-Fx7aB2.js");
  // Holding this buffer past clear_cache keeps its address occupied, so the new copy below cannot
  // land on it by chance.
  Bytes first = *c.decode(a);
  EXPECT_EQ(c.decode(a)->get(), first.get());
  EXPECT_EQ(c.serve("/assets/index-Fx7aB2.js").body.get(), first.get());

  c.clear_cache();
  Bytes again = *c.decode(a);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(*again, *first);  // the old bytes stay valid for whoever still holds them

  // Simultaneous first requests all get the one decoded copy.
  c.clear_cache();
  std::array<Bytes, 8> got;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = c.serve("/assets/index-Fx7aB2.js").body; });
  for (auto& t : threads) t.join();
  for (const Bytes& b : got) EXPECT_EQ(b.get(), got[0].get());
  EXPECT_EQ(*got[0], *first);
}

TEST(AssetCache, AValueThatDoesNotDecodeIsAnErrorNotACrash) {
  static constexpr std::uint8_t blob[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  static constexpr Entry entries[] = {{"/index.html", 0}};
  // Six stored bytes are claimed to decode to 100, the number the error text repeats.
  static constexpr Value values[] = {{0, sizeof blob, 100}};
  static constexpr std::uint32_t displace[] = {0};
  Table broken{
      .seed = 0, .blob = blob, .blob_size = sizeof blob, .entries = entries, .values = values, .displace = displace};
  Catalog c(broken);
  auto a = c.lookup("/index.html");
  ASSERT_TRUE(a);
  EXPECT_EQ(c.decode(*a).error(), "asset /index.html does not decode to its 100 bytes");
  testing::internal::CaptureStderr();
  // The entry page is found but unreadable, so the answer is 500, where the empty table below
  // gives 404.
  auto r = c.serve("/");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[assets] asset /index.html does not decode to its 100 bytes\n");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body->empty());
}

TEST(AssetTable, AnEmptyTableHasNothingToServe) {
  Table empty;
  Catalog c(empty);
  EXPECT_TRUE(c.list().empty());
  EXPECT_FALSE(c.lookup("/index.html"));
  testing::internal::CaptureStderr();
  auto r = c.serve("/");
  // Ends the capture and drops its text, which this test does not pin down.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body->empty());
}

}  // namespace
}  // namespace velkor::assets
