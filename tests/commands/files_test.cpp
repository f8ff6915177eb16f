// Folder listings through the bridge, on real folders: the order, the record each entry
// becomes, recursion (and where it must stop) and the failures.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/files.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;
namespace fs = std::filesystem;

class FilesCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::files::register_commands(f.table); }
  std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"].get<std::string>());
    return out;
  }
  test::TempDir dir;
  test::BridgeFixture f;
};

// A listing may wait on a slow or huge folder: it runs on the folder's slow lane, never the
// settings lane, and is dropped when the page that asked has gone before it started.
TEST_F(FilesCommands, ListingsRunOnTheirFoldersSlowLane) {
  for (const char* name : {"read_dir", "read_dir_children"}) {
    const auto& runs = f.table.find(name)->runs;
    EXPECT_EQ(runs.queue, bridge::Queue::Slow) << name;
    EXPECT_EQ(runs.key, "path") << name;
    EXPECT_TRUE(runs.answer_only) << name;
  }
}

TEST_F(FilesCommands, FoldersComeFirstThenNamesIgnoringCase) {
  test::write_file(dir / "b.txt", "");
  test::write_file(dir / "A.txt", "");
  test::write_file(dir / ".hidden", "");
  fs::create_directories(dir / "zeta");
  fs::create_directories(dir / "Alpha");
  fs::create_directories(dir / "beta");
  for (const char* cmd : {"read_dir", "read_dir_children"}) {
    auto r = f.call(cmd, json{{"path", dir.path().string()}});
    ASSERT_TRUE(r) << cmd << ": " << r.error();
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Alpha", "beta", "zeta", ".hidden", "A.txt", "b.txt"})) << cmd;
  }
}

TEST_F(FilesCommands, EntryRecordHasSizeSecondsAndNoChildrenWhenFlat) {
  test::write_file(dir / "five.txt", "12345");
  fs::create_directories(dir / "sub");
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes((dir / "five.txt").c_str(), times), 0);
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", false}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const json file = (*r)[1];
  EXPECT_EQ(file.dump(), json({{"name", "five.txt"},
                               {"path", (dir / "five.txt").string()},
                               {"is_dir", false},
                               {"size", 5},
                               {"modified", 1700000000},
                               {"children", nullptr}})
                             .dump())
      << "keys in their order";
  EXPECT_TRUE((*r)[0]["is_dir"].get<bool>());
  EXPECT_TRUE((*r)[0]["children"].is_null()) << "a flat listing does not look inside folders";
}

TEST_F(FilesCommands, RecursiveListingNestsButDoesNotFollowLinkedFolders) {
  fs::create_directories(dir / "a/b");
  test::write_file(dir / "a/b/deep.txt", "x");
  // A link back to the top would loop forever if it were followed.
  fs::create_directory_symlink(dir.path(), dir / "a/loop");
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ASSERT_TRUE(r) << r.error();
  const json& a = (*r)[0];
  EXPECT_EQ(a["name"], "a");
  EXPECT_EQ(names(a["children"]), (std::vector<std::string>{"b", "loop"}));
  const json& b = a["children"][0];
  EXPECT_EQ(names(b["children"]), std::vector<std::string>{"deep.txt"});
  EXPECT_TRUE(b["children"][0]["children"].is_null()) << "files have no children";
  const json& loop = a["children"][1];
  EXPECT_TRUE(loop["is_dir"].get<bool>()) << "a link shows what it points to";
  EXPECT_EQ(loop["children"], json::array());

  auto children = f.call("read_dir_children", json{{"path", dir.path().string()}});
  ASSERT_TRUE(children) << children.error();
  EXPECT_TRUE((*children)[0]["children"].is_null()) << "read_dir_children is always one level";
}

TEST_F(FilesCommands, DanglingLinkIsListedAsAFile) {
  fs::create_symlink(dir / "missing", dir / "dangling");
  auto r = f.call("read_dir", json{{"path", dir.path().string()}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["name"], "dangling");
  EXPECT_FALSE((*r)[0]["is_dir"].get<bool>());
}

TEST_F(FilesCommands, UnreadableTargetsFail) {
  test::write_file(dir / "plain.txt", "");
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing folder", (dir / "nope").string()},
      {"a file", (dir / "plain.txt").string()},
      {"empty path", ""},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"read_dir", "read_dir_children"}) {
      auto r = f.call(cmd, json{{"path", c.path}});
      ASSERT_FALSE(r) << cmd << " on " << c.what;
      EXPECT_NE(r.error().find("Failed to read directory"), std::string::npos) << r.error();
    }
  }
  EXPECT_FALSE(f.call("read_dir", json::object())) << "path is required";
  // Cut at its NUL the path would name the folder itself: refused whole.
  for (const char* cmd : {"read_dir", "read_dir_children"}) {
    auto r = f.call(cmd, json{{"path", dir.path().string() + std::string("\0/x", 3)}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_TRUE(r.error().ends_with("expected a path without NUL bytes")) << r.error();
  }
}

TEST_F(FilesCommands, UnreadableSubFolderIsEmptyInARecursiveListing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(dir / "closed/inner");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ::chmod((dir / "closed").c_str(), 0755);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["children"], json::array());
}

}  // namespace
}  // namespace velkor
