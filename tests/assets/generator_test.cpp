// The generator: its perfect hash read back by the lookup, and output that depends on the folder
// alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "assets/assets.h"
#include "assets/dist_files.h"
#include "generate.h"
#include "support/temp_dir.h"

namespace velkor::asset_gen {
namespace {

namespace fs = std::filesystem;

// A table over the keys with no bytes behind them: enough for the lookup.
struct KeyTable {
  std::vector<assets::Entry> entries;
  assets::Value value{0, 0, 0};
  assets::Table table;
  explicit KeyTable(const std::vector<std::string>& keys, const PerfectHash& h) : entries(keys.size()) {
    for (std::size_t i = 0; i < keys.size(); ++i) entries[h.slots[i]] = {keys[i], 0};
    table = {.seed = h.seed,
             .blob = nullptr,
             .blob_size = 0,
             .entries = entries,
             .values = {&value, 1},
             .displace = h.displace};
  }
};

TEST(PerfectHash, PlacesEveryKeyInItsOwnSlotForTheLookup) {
  for (std::size_t n : {1u, 2u, 3u, 29u, 5000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(fmt::format("/assets/chunk-{}.js", i));
    auto h = build_perfect_hash(keys);
    ASSERT_TRUE(h) << h.error();

    // Minimal: the slots are a permutation of 0..n-1.
    auto slots = h->slots;
    std::sort(slots.begin(), slots.end());
    std::vector<std::uint32_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(slots, all);

    KeyTable t(keys, *h);
    assets::Catalog c(t.table);
    for (const auto& k : keys) {
      auto a = c.lookup(k);
      ASSERT_TRUE(a) << k;
      EXPECT_EQ(a->key, k);
    }
    for (std::size_t i = 0; i < 1000; ++i) EXPECT_FALSE(c.lookup(fmt::format("/assets/chunk-{}.js", n + i)));
  }
}

TEST(PerfectHash, RefusesDuplicateKeys) {
  EXPECT_EQ(build_perfect_hash({"/a", "/b", "/a"}).error(), "the keys of a perfect hash must be distinct");
  auto none = build_perfect_hash({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->slots.empty());
}

// The build step ran in another process, walking the folder in whatever order the file system
// gave; generating again here must give the same three files, byte for byte.
TEST(Generator, OutputDependsOnTheFolderAlone) {
  fs::path tables = VELKOR_ASSET_TABLES;
  auto files = read_dist(VELKOR_ASSET_FIXTURE);
  ASSERT_TRUE(files) << files.error();
  auto out = generate(*files, "fixture_table", tables / "fixture_table.bin");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->cpp, test::read_bytes(tables / "fixture_table.cpp"));
  EXPECT_EQ(out->assembly, test::read_bytes(tables / "fixture_table.S"));
  EXPECT_EQ(out->blob, test::read_bytes(tables / "fixture_table.bin"));
  EXPECT_EQ(out->keys, files->size());
  EXPECT_EQ(out->values, files->size() - 1);
}

TEST(Generator, RefusesWhatItCannotBuild) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  EXPECT_EQ(read_dist(dir / "file").error(), (dir / "file").string() + " is not a folder");
  EXPECT_EQ(read_dist(dir / "none").error(), (dir / "none").string() + " is not a folder");
  EXPECT_EQ(generate({}, "web-table", dir / "t.bin").error(), "web-table is not a C++ name");
}

TEST(Generator, AnEmptyFolderGivesAnEmptyTable) {
  test::TempDir dir;
  auto files = read_dist(dir.path());
  ASSERT_TRUE(files);
  auto out = generate(*files, "empty_table", dir / "empty_table.bin");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->keys, 0u);
  EXPECT_TRUE(out->blob.empty());
  EXPECT_NE(out->cpp.find("constinit const Table empty_table{"), std::string::npos);
}

}  // namespace
}  // namespace velkor::asset_gen
