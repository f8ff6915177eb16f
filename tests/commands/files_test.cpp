// Folder listings through the bridge, on real folders: the order, the record each entry
// becomes, recursion (and where it must stop) and the failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/file_explorer.h"
#include "explorer/explorer.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;
namespace fs = std::filesystem;

class FilesCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::file_explorer::register_commands(f.table); }
  std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"].get<std::string>());
    return out;
  }
  test::TempDir dir;
  test::BridgeFixture f;
};

// Every command may wait on a file, a big tree or a child process: none runs on the settings
// lane. A path's calls keep their order; a listing or a read is dropped when the page that asked
// has gone before it started, a change never is.
TEST_F(FilesCommands, CommandsRunOnTheirPathsSlowLane) {
  struct Case {
    const char* command;
    const char* key;
    bool answer_only;
  } cases[] = {
      {"read_dir", "path", true},        {"read_dir_children", "path", true}, {"read_file", "path", true},
      {"write_file", "path", false},     {"create_file", "path", false},      {"create_folder", "path", false},
      {"delete_path", "path", false},    {"rename_path", "oldPath", false},   {"move_path", "source", false},
      {"copy_path", "source", false},    {"compress", "source", false},       {"extract", "source", false},
      {"open_in_editor", "path", false},
  };
  for (const auto& c : cases) {
    const auto* e = f.table.find(c.command);
    ASSERT_NE(e, nullptr) << c.command;
    EXPECT_EQ(e->lane, bridge::Lane::Sync) << c.command;
    EXPECT_EQ(e->runs.queue, bridge::Queue::Slow) << c.command;
    EXPECT_EQ(e->runs.key, c.key) << c.command;
    EXPECT_EQ(e->runs.answer_only, c.answer_only) << c.command;
  }
  // Probes of `which`, with no argument to key a lane by.
  EXPECT_EQ(f.table.find("detect_editor")->runs.queue, bridge::Queue::Pool);
}

TEST_F(FilesCommands, FoldersComeFirstThenNamesInByteOrder) {
  test::write_file(dir / "b", "");
  test::write_file(dir / "A", "");
  test::write_file(dir / "Zeta", "");
  test::write_file(dir / ".hidden", "");
  fs::create_directories(dir / "z");
  for (const char* cmd : {"read_dir", "read_dir_children"}) {
    auto r = f.call(cmd, json{{"path", dir.path().string()}});
    ASSERT_TRUE(r) << cmd << ": " << r.error();
    EXPECT_EQ(names(*r), (std::vector<std::string>{"z", ".hidden", "A", "Zeta", "b"})) << cmd;
  }
  // Folders among themselves by bytes too; a name that is the start of another comes first.
  fs::create_directories(dir / "Z");
  fs::create_directories(dir / "zz");
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"Z", "z", "zz", ".hidden", "A", "Zeta", "b"}));
}

TEST_F(FilesCommands, EntryRecordKeepsKeysInOrderAndTimesBefore1970AreNull) {
  test::write_file(dir / "five.txt", "12345");
  test::write_file(dir / "old.txt", "");
  fs::create_directories(dir / "sub");
  struct timeval when[2] = {{1700000000, 999999}, {1700000000, 999999}};
  ASSERT_EQ(::utimes((dir / "five.txt").c_str(), when), 0);
  struct timeval before[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimes((dir / "old.txt").c_str(), before), 0);
  // The caller's spelling of the folder is kept, with one "/" before the name.
  auto r = f.call("read_dir", json{{"path", dir.path().string() + "/"}, {"recursive", false}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].dump(), json({{"name", "five.txt"},
                                  {"path", (dir / "five.txt").string()},
                                  {"is_dir", false},
                                  {"size", 5},
                                  {"modified", 1700000000},
                                  {"children", nullptr}})
                                .dump())
      << "keys in their order, the fraction of a second dropped";
  EXPECT_TRUE((*r)[2]["modified"].is_null()) << (*r)[2].dump();
  EXPECT_TRUE((*r)[0]["is_dir"].get<bool>());
  struct stat sub {};
  ASSERT_EQ(::lstat((dir / "sub").c_str(), &sub), 0);
  EXPECT_EQ((*r)[0]["size"].get<std::uint64_t>(), static_cast<std::uint64_t>(sub.st_size))
      << "a folder's size is what the file system reports";
  EXPECT_TRUE((*r)[0]["children"].is_null()) << "a flat listing does not look inside folders";
}

TEST_F(FilesCommands, ListingsAnswerTheBytesOfTheirTrees) {
  // Names that need escaping or replacing, in folders two deep, beside a link and an empty folder.
  const std::vector<std::string> odd = {
      "say \"hi\"",        "back\\slash", "tab\tname", "ctl\x01\x1f", "\xC3\xBCn\xE6\xBC\xA2\xF0\x9F\x98\x80",
      "\xFF\xFEnot utf-8", "cut\xC3",     "</script>"};
  for (const auto& name : odd) {
    fs::create_directories(dir / name / "inner");
    test::write_file(dir / name / "inner" / (name + ".txt"), name);
  }
  fs::create_directories(dir / "empty");
  fs::create_symlink(dir / "missing", dir / "link");
  struct timeval before[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimes((dir / odd[0] / "inner" / (odd[0] + ".txt")).c_str(), before), 0) << "a null time";
  auto tree_text = [](Result<std::vector<explorer::FileEntry>> r) {
    EXPECT_TRUE(r) << r.error();
    return r ? json(*r).dump(-1, ' ', false, json::error_handler_t::replace) : std::string();
  };
  const std::string path = dir.path().string();
  EXPECT_EQ(f.d().call_text("read_dir", json{{"path", path}, {"recursive", true}}).value(),
            tree_text(explorer::read_dir_recursive(path)));
  EXPECT_EQ(f.d().call_text("read_dir", json{{"path", path}}).value(), tree_text(explorer::read_dir_shallow(path)));
  EXPECT_EQ(f.d().call_text("read_dir_children", json{{"path", path}}).value(),
            tree_text(explorer::read_dir_shallow(path)));
  EXPECT_EQ(f.d().call_text("read_dir", json{{"path", (dir / "empty").string()}}).value(), "[]");
}

TEST_F(FilesCommands, LinksAreListedAsThemselvesAndNeverEntered) {
  fs::create_directories(dir / "a/b");
  test::write_file(dir / "a/b/deep.txt", "x");
  // A link back to the top would loop forever if it were followed.
  fs::create_directory_symlink(dir.path(), dir / "a/loop");
  fs::create_symlink(dir / "missing", dir / "a/dangling");
  fs::create_directories(dir / "a/empty");
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ASSERT_TRUE(r) << r.error();
  const json& a = (*r)[0];
  EXPECT_EQ(a["name"], "a");
  EXPECT_EQ(names(a["children"]), (std::vector<std::string>{"b", "empty", "dangling", "loop"}));
  const json& b = a["children"][0];
  EXPECT_EQ(b["path"], (dir / "a/b").string());
  EXPECT_EQ(names(b["children"]), std::vector<std::string>{"deep.txt"});
  EXPECT_EQ(b["children"][0]["path"], (dir / "a/b/deep.txt").string());
  EXPECT_TRUE(b["children"][0]["children"].is_null()) << "files have no children";
  EXPECT_EQ(a["children"][1]["children"], json::array()) << "an empty folder has an empty list";
  const json& loop = a["children"][3];
  EXPECT_FALSE(loop["is_dir"].get<bool>()) << "a link to a folder is no folder";
  EXPECT_TRUE(loop["children"].is_null());
  EXPECT_EQ(loop["size"].get<std::uint64_t>(), dir.path().string().size()) << "the link's own size";
  EXPECT_FALSE(a["children"][2]["is_dir"].get<bool>());

  // Without `recursive` the listing is read_dir_children's.
  auto flat = f.call("read_dir", json{{"path", dir.path().string()}});
  auto children = f.call("read_dir_children", json{{"path", dir.path().string()}});
  ASSERT_TRUE(flat && children);
  EXPECT_EQ(*flat, *children);
  EXPECT_TRUE((*children)[0]["children"].is_null()) << "read_dir_children is always one level";
}

TEST_F(FilesCommands, NamesThatAreNotUtf8AreReplaced) {
  test::write_file(dir / std::string("caf\xE9"), "");
  auto r = f.call("read_dir", json{{"path", dir.path().string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["name"], "caf\xEF\xBF\xBD");
  EXPECT_EQ((*r)[0]["path"], (dir / "caf\xEF\xBF\xBD").string());
}

TEST_F(FilesCommands, UnreadableTargetsFailWithTheSystemsText) {
  test::write_file(dir / "plain.txt", "");
  struct Case {
    const char* what;
    std::string path;
    const char* error;
  } cases[] = {
      {"missing folder", (dir / "nope").string(), "No such file or directory (os error 2)"},
      {"a file", (dir / "plain.txt").string(), "Not a directory (os error 20)"},
      {"empty path", "", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"read_dir", "read_dir_children"}) {
      auto r = f.call(cmd, json{{"path", c.path}});
      ASSERT_FALSE(r) << cmd << " on " << c.what;
      EXPECT_EQ(r.error(), c.error) << cmd << " on " << c.what;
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

// A sub-folder that cannot be listed fails the whole tree, with no partial answer. Made
// structurally so that it holds as root too: a folder whose path is longer than the system takes.
TEST_F(FilesCommands, OneUnlistableFolderFailsTheWholeTree) {
  fs::create_directories(dir / "fine/inner");
  const std::string name(200, 'd');
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 25; ++i) {  // 25 * 201 bytes: past PATH_MAX (4096)
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File name too long (os error 36)");
  // One level is still fine.
  EXPECT_TRUE(f.call("read_dir", json{{"path", dir.path().string()}}));
  // The deep chain would defeat the folder's own clean-up: shorten it first.
  std::error_code ec;
  fs::path top = dir / name;
  for (int i = 0; i < 24; ++i) {
    fs::rename(top / name, dir / ("lift" + std::to_string(i)), ec);
    fs::remove_all(top, ec);
    top = dir / ("lift" + std::to_string(i));
  }
}

// A listing answers at most so many entries, counted over the whole tree; past that it fails
// rather than filling the memory.
TEST_F(FilesCommands, ListingsAreCappedOverTheWholeTree) {
  fs::create_directories(dir / "a/b");
  for (const char* name : {"a/1", "a/2", "a/b/3"}) test::write_file(dir / name, "");
  // a, a/1, a/2, a/b, a/b/3: five entries.
  ASSERT_TRUE(explorer::read_dir_recursive(dir.path().string(), 5));
  auto over = explorer::read_dir_recursive(dir.path().string(), 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), dir.path().string() + " holds more than 4 entries: list a smaller folder");
  EXPECT_TRUE(explorer::read_dir_shallow(dir.path().string(), 1)) << "one level holds one entry";
  EXPECT_EQ(explorer::kMaxListedEntries, 1'000'000u);
}

TEST_F(FilesCommands, UnreadableSubFolderFailsTheTreeWithItsError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(dir / "closed/inner");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  auto r = f.call("read_dir", json{{"path", dir.path().string()}, {"recursive", true}});
  ::chmod((dir / "closed").c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

// Members the disk seldom gives a listing: no time, the largest size, an empty folder's children.
TEST_F(FilesCommands, ListingTextOfRareMembersIsTheValuesText) {
  std::vector<explorer::FileEntry> odd(2);
  odd[0] = {"n", "/n", false, UINT64_MAX, std::nullopt, std::nullopt};
  odd[1] = {"d", "/d", true, 0, 0, std::vector<explorer::FileEntry>{}};
  EXPECT_EQ(explorer::listing_text(odd).text(), bridge::json_text(Json(odd)));
  EXPECT_EQ(explorer::listing_text({}).text(), "[]");
}

}  // namespace
}  // namespace velkor
