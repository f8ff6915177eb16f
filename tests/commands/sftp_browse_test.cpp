// Browsing a folder tree on the fixture's sshd: listings, names that are not UTF-8, recursive
// deletes next to links, and the failure texts.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "sftp/sftp_fixture.h"

namespace velkor::test {
namespace {

// Both registrations run during static initialization, before the tests start. GoogleTest sets
// environments up in the order they were added and tears them down in reverse, so swapping these
// two lines would swap the setup order. GoogleTest owns the objects and deletes them; the pointers
// exist only so that the calls have a place at namespace scope.
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;

class SftpBrowse : public SftpTest {};

// Keeps the order of the listing, so comparing the result with a vector checks sorting as well as
// content.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST_F(SftpBrowse, FoldersComeFirstThenNamesByTheirBytes) {
  auto dir = remote_dir("order");
  // The names tell the possible sort orders apart. By bytes, A (0x41) comes before a (0x61) and b
  // (0x62), and Z (0x5A) before c (0x63). Ignoring case would put c before Z, and not grouping
  // folders would give A, Z, a, b, c.
  for (const char* file : {"b", "A", "a"}) write_file(dir / file, "12345");
  for (const char* folder : {"Z", "c"}) fs::create_directory(dir / folder);
  chown_to_account(dir);

  // The second pass adds a trailing slash. Entry paths must come out the same, with no doubled
  // separator before the name.
  for (std::string path : {dir.string(), dir.string() + "/"}) {
    SCOPED_TRACE(path);
    auto r = call("sftp_list_dir", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Z", "c", "A", "a", "b"}));
    const Json& a = (*r)[3];
    EXPECT_EQ(a["path"], (dir / "a").string());
    EXPECT_EQ(a["is_dir"], false);
    EXPECT_EQ(a["size"], 5);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    // The modification time travels as a string of whole seconds since the epoch. A local stat can
    // supply the expected value because the server lists this same directory on disk.
    EXPECT_EQ(a["modified"], std::to_string(st.st_mtime));
    EXPECT_EQ((*r)[0]["is_dir"], true);
    // Keys in the order the interface reads them.
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "modified"}));
  }
  // A folder without entries gives an empty array, not null, and the . and .. entries do not show
  // up in it.
  auto empty = call("sftp_list_dir", {{"path", (dir / "c").string()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
}

TEST_F(SftpBrowse, ARecursiveDeleteRemovesWhatTheServerNamedAndNoLinkTarget) {
  auto dir = remote_dir("tree");
  auto outside = remote_dir("outside");
  write_file(outside / "keep", "kept");
  // The byte 0xFF never occurs in valid UTF-8, so the listing shows U+FFFD (EF BF BD) in its
  // place. That shown name no longer matches the one on disk, so the recursive delete below can
  // succeed only by using the bytes the server sent.
  const std::string odd = std::string("odd\xff") + "name";
  fs::create_directories(dir / "sub" / "deeper");
  write_file(dir / "sub" / odd, "x");
  // On POSIX a backslash is an ordinary character in a name; treating it as a separator would miss
  // this file.
  write_file(dir / "sub" / "back\\slash", "x");
  write_file(dir / "sub" / "deeper" / "f", "x");
  fs::create_directory_symlink(outside, dir / "sub" / "link");
  chown_to_account(dir);

  auto listed = call("sftp_list_dir", {{"path", (dir / "sub").string()}});
  ASSERT_TRUE(listed) << listed.error();
  // The link sorts between back\slash and the odd name, among the files, although it points to a
  // folder. Only deeper counts as a folder here.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"deeper", "back\\slash", "link", "odd\xEF\xBF\xBDname"}));

  auto gone = call("sftp_delete", {{"path", dir.string()}, {"isDir", true}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read(outside / "keep"), "kept");
}

// A link to a folder named for deletion as a folder goes as a link: the folder it points to,
// and everything in it, stay.
TEST_F(SftpBrowse, DeletingALinkToAFolderRemovesTheLinkOnly) {
  auto dir = remote_dir("links");
  auto outside = remote_dir("pointed-at");
  fs::create_directories(outside / "inner");
  write_file(outside / "keep", "kept");
  write_file(outside / "inner" / "deep", "kept too");
  fs::create_directory_symlink(outside, dir / "as-folder");
  fs::create_directory_symlink(outside, dir / "as-file");
  chown_to_account(dir);
  chown_to_account(outside);

  for (auto [name, is_dir] : {std::pair{"as-folder", true}, std::pair{"as-file", false}}) {
    SCOPED_TRACE(name);
    auto gone = call("sftp_delete", {{"path", (dir / name).string()}, {"isDir", is_dir}});
    ASSERT_TRUE(gone) << gone.error();
    // symlink_status looks at the link itself. Plain exists would follow it, and would also answer
    // false for a link left behind whose target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
    EXPECT_EQ(read(outside / "keep"), "kept");
    EXPECT_EQ(read(outside / "inner" / "deep"), "kept too");
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(SftpBrowse, EachStepNamesWhatFailed) {
  auto dir = remote_dir("fails");
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  chown_to_account(dir);
  const std::string missing = (dir / "missing").string();
  // Each answer is compared whole, and its prefix tells which step failed. Deleting a folder as a
  // file fails at the delete itself, while deleting a file as a folder already fails at reading
  // its entries, so that text names the path being read.
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  } cases[] = {
      {"sftp_list_dir", {{"path", missing}}, "Failed to read directory: [SFTP(2)] no such file"},
      // OpenSSH answers "not a folder" as "no such file".
      {"sftp_list_dir", {{"path", (dir / "file").string()}}, "Failed to read directory: [SFTP(2)] no such file"},
      {"sftp_create_dir", {{"path", (dir / "folder").string()}}, "Failed to create directory: [SFTP(4)] failure"},
      {"sftp_delete",
       {{"path", (dir / "folder").string()}, {"isDir", false}},
       "Failed to delete file: [SFTP(4)] failure"},
      {"sftp_delete",
       {{"path", (dir / "file").string()}, {"isDir", true}},
       fmt::format("Failed to read directory {}: [SFTP(2)] no such file", (dir / "file").string())},
      {"sftp_rename",
       {{"oldPath", missing}, {"newPath", (dir / "other").string()}},
       "Failed to rename: [SFTP(2)] no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
  }
  // Both deletes with the wrong isDir must leave their entry in place.
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(SftpBrowse, FoldersAreMadeAndEntriesRenamed) {
  auto dir = remote_dir("make");
  auto made = call("sftp_create_dir", {{"path", (dir / "new").string()}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, Json(nullptr));
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  auto moved = call("sftp_rename", {{"oldPath", (dir / "new").string()}, {"newPath", (dir / "renamed").string()}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(fs::is_directory(dir / "renamed"));
  // Together with the check above, this tells a rename from a copy.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(SftpTable, TenCommandsOnTheBlockingPool) {
  bridge::CommandTable table;
  commands::sftp::register_commands(table);
  // A set makes registration order irrelevant, but the comparison is exact: a command added or
  // removed must be changed in the list below too.
  std::set<std::string> names;
  for (const auto& [name, lane] : table.list()) {
    names.insert(name);
    EXPECT_EQ(lane, bridge::Lane::Async) << name;
    EXPECT_EQ(table.find(name)->runs.queue, bridge::Queue::Pool) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"sftp_connect", "sftp_disconnect", "sftp_list_dir", "sftp_create_dir",
                                          "sftp_rename", "sftp_delete", "sftp_upload", "sftp_download",
                                          "sftp_upload_base64", "sftp_upload_clipboard_image"}));
}

TEST_F(SftpBrowse, ArgumentsAreCheckedBeforeAnyConnection) {
  // Calls through f directly and spells out the connection arguments, so that they can be wrong or
  // absent. Port 70000 is above 65535, the largest 16-bit value, and the error names the argument
  // rather than a failed connection.
  auto r = f.call("sftp_list_dir", {{"host", "127.0.0.1"}, {"port", 70000}, {"username", "u"}, {"path", "/"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `port` for command `sftp_list_dir`")) << r.error();
  auto no_path = f.call("sftp_list_dir", {{"host", "127.0.0.1"}, {"port", 22}, {"username", "u"}});
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(),
            "invalid args `path` for command `sftp_list_dir`: command sftp_list_dir missing required key path");
}

}  // namespace
}  // namespace velkor::test
