// The explorer's file commands through the bridge on real files, with the real zip and unzip and
// a stand-in editor on PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/file_explorer.h"
#include "explorer/explorer.h"
#include "bridge/bridge_fixture.h"
#include "platform/files/files.h"
#include "platform/single_instance_child.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t umask_now() {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// Every file below `root` by relative path, with its bytes and mode, and the folders.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = test::read_file(it->path()) + " mode " + std::to_string(mode_of(it->path()));
  }
  return out;
}

class ExplorerCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::file_explorer::register_commands(f.table); }
  Result<json> call(const char* name, json args) { return f.call(name, std::move(args)); }
  std::string p(const std::string& rel) { return (dir / rel).string(); }
  test::TempDir dir;
  test::BridgeFixture f;
};

TEST_F(ExplorerCommands, ReadFileAnswersUtf8TextOnly) {
  test::write_file(dir / "text.md", "héllo\n");
  test::write_file(dir / "latin1", "caf\xE9");
  fs::create_directories(dir / "folder");
  auto ok = call("read_file", {{"path", p("text.md")}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "héllo\n");
  // Runs of ASCII are checked eight bytes at a time: a sequence across that boundary, or cut
  // off at the end, is judged all the same.
  struct Bytes {
    std::string content;
    bool utf8;
  } samples[] = {
      {"1234567\xE2\x82\xAC 8 bytes then a euro sign", true},
      {"\xF0\x9F\x98\x80", true},
      {"12345678\xC0\xAF", false},          // an overlong "/"
      {"\xED\xA0\x80", false},              // a surrogate
      {"1234567812345678\xE2\x82", false},  // cut off
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
  };
  for (const auto& b : samples) {
    test::write_file(dir / "sample", b.content);
    auto r = call("read_file", {{"path", p("sample")}});
    EXPECT_EQ(r.has_value(), b.utf8) << ::testing::PrintToString(b.content);
    if (b.utf8 && r) {
      EXPECT_EQ(*r, b.content);
      // The file's text becomes the answer's JSON string in its own buffer: the page gets the
      // bytes the string's value is written as.
      EXPECT_EQ(f.d().call_text("read_file", {{"path", p("sample")}}).value(), bridge::json_text(Json(b.content)));
    }
  }
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {p("latin1"), "stream did not contain valid UTF-8"},
      {p("folder"), "Is a directory (os error 21)"},
      {p("absent"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = call("read_file", {{"path", c.path}});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(ExplorerCommands, WriteFileCreatesOrReplacesWhole) {
  ASSERT_TRUE(call("write_file", {{"path", p("new.txt")}, {"content", "first"}}));
  EXPECT_EQ(test::read_file(dir / "new.txt"), "first");
  EXPECT_EQ(mode_of(dir / "new.txt"), 0666 & ~umask_now());

  ::chmod((dir / "new.txt").c_str(), 0750);
  auto r = call("write_file", {{"path", p("new.txt")}, {"content", "ünïcode, longer than before"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dir / "new.txt"), "ünïcode, longer than before");
  EXPECT_EQ(mode_of(dir / "new.txt"), 0750u) << "a replaced file keeps its mode";

  auto missing = call("write_file", {{"path", p("no/such/folder.txt")}, {"content", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file left";
}

// The editor compares the stamp of its read with the file's before it writes: a change of the
// same size within the same second must still move it, and a removed file must not look like
// one that cannot be seen.
TEST_F(ExplorerCommands, StatPathAnswersSizeAndNanosecondTimeOrNullWhenNothingIsThere) {
  test::write_file(dir / "a.txt", "hello");
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("a.txt").c_str(), times, 0), 0);
  auto r = call("stat_path", {{"path", p("a.txt")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"isDir", false}, {"size", 5}, {"modifiedNs", "1700000000123456789"}}));

  times[1].tv_nsec = 123'456'790;
  ASSERT_EQ(::utimensat(AT_FDCWD, p("a.txt").c_str(), times, 0), 0);
  EXPECT_EQ(call("stat_path", {{"path", p("a.txt")}}).value()["modifiedNs"], "1700000000123456790");

  fs::create_directories(dir / "folder");
  EXPECT_EQ(call("stat_path", {{"path", p("folder")}}).value()["isDir"], true);
  auto absent = call("stat_path", {{"path", p("absent")}});
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_null());
  // A file where a folder should be is a failure with the system's text, not "nothing there".
  auto under_file = call("stat_path", {{"path", p("a.txt/inner")}});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

// A write cut short (here by the file-size limit) leaves the old content whole: the new content
// goes to a file beside it first.
TEST_F(ExplorerCommands, FailedWriteKeepsTheOldContent) {
  const std::string old(8192, 'o');
  test::write_file(dir / "keep.txt", old);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing us
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = call("write_file", {{"path", p("keep.txt")}, {"content", std::string(100000, 'n')}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(test::read_file(dir / "keep.txt"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file left";
}

// Run as a child of its own by the test below (this program, this test alone): replaces
// $VELKOR_TEST_WRITER_TARGET through the atomic writer, printing "writing" once some of the new
// content is in its temporary file, then going on only once "<target>.go" exists.
TEST(AtomicWriterChild, WritesUntilToldToGoOn) {
  const char* target = std::getenv("VELKOR_TEST_WRITER_TARGET");
  if (target == nullptr) GTEST_SKIP() << "a child of AKilledSaveLeavesNoTemporaryFileForGood";
  const fs::path go = std::string(target) + ".go";
  auto written = platform::replace_file_with(
      target,
      [&](int fd) -> Result<void> {
        if (::write(fd, "from the", 8) != 8) return fail("write");
        std::printf("writing\n");
        std::fflush(stdout);
        for (int i = 0; i < 6000 && !fs::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::write(fd, " child", 6) != 6) return fail("write");
        return {};
      },
      0644);
  ASSERT_TRUE(written) << written.error().reason;
}

// A save killed between its temporary file and the rename (kill -9) left ".notes.txt.XXXXXX"
// beside the user's file for good. The next save of that file removes such leftovers, and only
// those: a writer still at work (it holds a lock on its file), a file too young to tell from one
// whose writer has just made it, other targets' files and the user's look-alikes stay.
TEST_F(ExplorerCommands, AKilledSaveLeavesNoTemporaryFileForGood) {
  const fs::path target = dir / "notes.txt";
  test::write_file(target, "old");
  const std::string prefix = ".notes.txt.velkor-";
  auto temps = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with(prefix)) out.insert(e.path().filename().string());
    }
    return out;
  };
  auto backdate = [&](const fs::path& p) {
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  ::setenv("VELKOR_TEST_WRITER_TARGET", target.c_str(), 1);
  const std::vector<std::string> child_args{"--gtest_filter=AtomicWriterChild.*"};
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  test::Child killed(self, child_args);
  ASSERT_TRUE(killed.wait_for_output("writing")) << killed.out << killed.err;
  const auto left = temps();
  ASSERT_EQ(left.size(), 1u) << "the writer's temporary file is named for its target";
  killed.stop(SIGKILL);
  const std::string dead = *left.begin();
  ASSERT_TRUE(fs::exists(dir / dead));

  test::Child working(self, child_args);
  ASSERT_TRUE(working.wait_for_output("writing")) << working.out << working.err;
  ::unsetenv("VELKOR_TEST_WRITER_TARGET");
  auto now = temps();
  now.erase(dead);
  ASSERT_EQ(now.size(), 1u);
  const std::string busy = *now.begin();
  const std::vector<std::string> kept = {".notes.txt.velkor-Fresh1", ".notes.txt.backup", ".other.txt.velkor-Q1w2E3",
                                         ".notes.txt.velkor-toolong"};
  for (const auto& name : kept) test::write_file(dir / name, "not a leftover of this save");
  for (const auto& name : {dead, busy, kept[1], kept[2], kept[3]}) backdate(dir / name);

  auto saved = call("write_file", {{"path", target.string()}, {"content", "mine"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::read_file(target), "mine");
  EXPECT_FALSE(fs::exists(dir / dead)) << "the killed save's file is gone";
  EXPECT_TRUE(fs::exists(dir / busy)) << "a save at work keeps its file";
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;

  // The save at work ends as it would have: its content, its file renamed away.
  test::write_file(target.string() + ".go", "");
  EXPECT_EQ(working.finish(), 0) << working.out << working.err;
  EXPECT_EQ(test::read_file(target), "from the child");
  EXPECT_FALSE(fs::exists(dir / busy));
  EXPECT_EQ(temps(), (std::set<std::string>{".notes.txt.velkor-Fresh1", ".notes.txt.velkor-toolong"}));
}

TEST_F(ExplorerCommands, CreateRemoveAndRenameWithTheSystemsTexts) {
  fs::create_directories(dir / "folder");
  test::write_file(dir / "file", "x");
  ASSERT_TRUE(call("create_file", {{"path", p("empty")}}));
  EXPECT_EQ(test::read_file(dir / "empty"), "");
  EXPECT_EQ(mode_of(dir / "empty"), 0666 & ~umask_now());
  ASSERT_TRUE(call("create_folder", {{"path", p("x/y/z")}}));
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_TRUE(call("create_folder", {{"path", p("x/y")}})) << "an existing folder is success";

  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"create_file", {{"path", p("folder")}}, "File already exists"},
      {"create_file", {{"path", p("file")}}, "File already exists"},
      {"create_file", {{"path", p("missing/new")}}, "No such file or directory (os error 2)"},
      {"create_folder", {{"path", p("file/sub")}}, "Not a directory (os error 20)"},
      {"delete_path", {{"path", p("folder")}, {"isDir", false}}, "Is a directory (os error 21)"},
      {"delete_path", {{"path", p("absent")}, {"isDir", true}}, "No such file or directory (os error 2)"},
      {"rename_path", {{"oldPath", p("x")}, {"newPath", p("folder-full")}}, nullptr},
      {"rename_path", {{"oldPath", p("folder")}, {"newPath", p("folder-full")}}, "Directory not empty (os error 39)"},
      {"move_path",
       {{"source", p("absent")}, {"destination", p("elsewhere")}},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    if (!c.error) {
      ASSERT_TRUE(r) << c.command << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder")) << "the failed delete removed nothing";

  // A rename onto a file replaces it; a move is the same rename.
  test::write_file(dir / "a", "A");
  test::write_file(dir / "b", "B");
  ASSERT_TRUE(call("rename_path", {{"oldPath", p("a")}, {"newPath", p("b")}}));
  EXPECT_EQ(test::read_file(dir / "b"), "A");
  ASSERT_TRUE(call("move_path", {{"source", p("b")}, {"destination", p("folder/b")}}));
  EXPECT_EQ(test::read_file(dir / "folder/b"), "A");

  // A folder goes with everything below it; a link inside goes, never what it points to.
  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside/kept", "k");
  fs::create_directories(dir / "tree/sub");
  test::write_file(dir / "tree/sub/f", "f");
  fs::create_directory_symlink(dir / "outside", dir / "tree/sub/link");
  ASSERT_TRUE(call("delete_path", {{"path", p("tree")}, {"isDir", true}}));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(test::read_file(dir / "outside/kept"), "k");
  ASSERT_TRUE(call("delete_path", {{"path", p("outside/kept")}, {"isDir", false}}));
  EXPECT_FALSE(fs::exists(dir / "outside/kept"));
}

TEST_F(ExplorerCommands, CopyMergesFoldersAndKeepsModes) {
  fs::create_directories(dir / "src/sub");
  test::write_file(dir / "src/run.sh", "#!/bin/sh\n");
  ::chmod((dir / "src/run.sh").c_str(), 0755);
  test::write_file(dir / "src/sub/secret", "s");
  ::chmod((dir / "src/sub/secret").c_str(), 0600);
  test::write_file(dir / "target.txt", "the link's target");
  fs::create_symlink(dir / "target.txt", dir / "src/link");
  fs::create_directories(dir / "dst/sub");
  test::write_file(dir / "dst/sub/secret", "old content, longer");
  test::write_file(dir / "dst/only-here", "stays");

  auto r = call("copy_path", {{"source", p("src")}, {"destination", p("dst")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dir / "dst/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(dir / "dst/run.sh"), 0755u);
  EXPECT_EQ(test::read_file(dir / "dst/sub/secret"), "s") << "a file of the same name is replaced";
  EXPECT_EQ(mode_of(dir / "dst/sub/secret"), 0600u);
  EXPECT_EQ(test::read_file(dir / "dst/only-here"), "stays") << "merged, not replaced";
  EXPECT_FALSE(fs::is_symlink(dir / "dst/link")) << "a link to a file becomes a copy of its target";
  EXPECT_EQ(test::read_file(dir / "dst/link"), "the link's target");

  // One file onto another: its content and mode.
  test::write_file(dir / "other.txt", "previous");
  ASSERT_TRUE(call("copy_path", {{"source", p("src/sub/secret")}, {"destination", p("other.txt")}}));
  EXPECT_EQ(test::read_file(dir / "other.txt"), "s");
  EXPECT_EQ(mode_of(dir / "other.txt"), 0600u);
  // A link to a folder given as the source is followed.
  fs::create_directory_symlink(dir / "src", dir / "src-link");
  ASSERT_TRUE(call("copy_path", {{"source", p("src-link")}, {"destination", p("via-link")}}));
  EXPECT_EQ(test::read_file(dir / "via-link/sub/secret"), "s");

  struct Case {
    std::string source, destination;
    std::string error;
  } cases[] = {
      // The destination names the new file, never the folder to copy into.
      {p("target.txt"), p("dst"), "Is a directory (os error 21)"},
      {p("absent"), p("new"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto f = call("copy_path", {{"source", c.source}, {"destination", c.destination}});
    ASSERT_FALSE(f) << c.source;
    EXPECT_EQ(f.error(), c.error);
  }
  // Inside a copied tree a link to a folder cannot be copied as a file.
  fs::create_directories(dir / "withlink");
  fs::create_directory_symlink(dir / "src", dir / "withlink/dirlink");
  auto linked = call("copy_path", {{"source", p("withlink")}, {"destination", p("withlink-copy")}});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the source path is neither a regular file nor a symlink to a regular file");
}

// Copying a folder into itself would keep finding the folders it has just made: refused before
// anything is written, however the destination is spelled.
TEST_F(ExplorerCommands, CopyIntoItsOwnSubFolderIsRefused) {
  fs::create_directories(dir / "tree/sub");
  test::write_file(dir / "tree/sub/f", "f");
  fs::create_directory_symlink(dir / "tree", dir / "alias");
  const auto before = snapshot(dir / "tree");
  for (const std::string& destination :
       {p("tree"), p("tree/sub/copy"), p("tree/new/deeper"), p("alias/sub/copy"), p("tree/../tree/x")}) {
    auto r = call("copy_path", {{"source", p("tree")}, {"destination", destination}});
    ASSERT_FALSE(r) << destination;
    EXPECT_NE(r.error().find("into itself"), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(dir / "tree"), before) << destination;
  }
  // A sibling whose name only begins like the source is not inside it.
  auto r = call("copy_path", {{"source", p("tree")}, {"destination", p("tree-copy")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(dir / "tree-copy"), before);
}

// A file copied onto itself, under its own name, through a link or a hard link, would be emptied
// before it was read: refused, the file intact.
TEST_F(ExplorerCommands, CopyOfAFileOntoItselfIsRefusedAndKeepsIt) {
  test::write_file(dir / "f.txt", "content");
  fs::create_symlink(dir / "f.txt", dir / "link.txt");
  fs::create_hard_link(dir / "f.txt", dir / "hard.txt");
  for (const std::string& destination : {p("f.txt"), p("./f.txt"), p("link.txt"), p("hard.txt")}) {
    auto r = call("copy_path", {{"source", p("f.txt")}, {"destination", destination}});
    ASSERT_FALSE(r) << destination;
    EXPECT_NE(r.error().find("onto itself"), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(dir / "f.txt"), "content") << destination;
  }
}

// A folder whose tree holds something no copy can take (a link to a folder, a FIFO, a dangling
// link) is refused before anything is written: no new folder, no half of the files, and a
// folder merged into is left as it was.
TEST_F(ExplorerCommands, CopyOfAFolderChecksItsWholeSourceBeforeWriting) {
  fs::create_directories(dir / "elsewhere");
  test::write_file(dir / "elsewhere/e.txt", "e");
  fs::create_directories(dir / "kept");
  test::write_file(dir / "kept/old.txt", "old");
  const std::string not_a_file = "the source path is neither a regular file nor a symlink to a regular file";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // the odd entry, deep in the tree
    std::string error;
  };
  const std::vector<Case> cases = {
      {"link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(dir / "elsewhere", at); },
       not_a_file},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, not_a_file},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(dir / "absent", at); },
       "No such file or directory (os error 2)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = dir / fmt::format("src{}", n++);
    // Files on every level, so that a copy walking as it writes makes some before it meets the
    // odd entry, whichever order the folder is read in.
    for (const char* folder : {"", "a", "a/b", "a/b/c"}) {
      fs::create_directories(src / folder);
      for (const char* name : {"1.txt", "2.txt", "3.txt"}) test::write_file(src / folder / name, name);
    }
    c.make(src / "a/b/c/odd");

    const fs::path fresh = dir / "new/copy";
    auto r = call("copy_path", {{"source", src.string()}, {"destination", fresh.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "new")) << "nothing is made, not even the destination's folders";

    const auto kept_before = snapshot(dir / "kept");
    auto merged = call("copy_path", {{"source", src.string()}, {"destination", p("kept")}});
    ASSERT_FALSE(merged);
    EXPECT_EQ(snapshot(dir / "kept"), kept_before);
  }
  // Links to files are still copied as their files, all the way down.
  fs::create_directories(dir / "fine/deep");
  test::write_file(dir / "fine/deep/f.txt", "f");
  fs::create_symlink(dir / "elsewhere/e.txt", dir / "fine/deep/e-link");
  auto ok = call("copy_path", {{"source", p("fine")}, {"destination", p("fine-copy")}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(test::read_file(dir / "fine-copy/deep/e-link"), "e");
  EXPECT_FALSE(fs::is_symlink(dir / "fine-copy/deep/e-link"));
}

// An archive holds a link as a link: followed, a link to the folder above packs that folder
// again at every level (a 4 MiB file made a 160 MiB archive). It comes back as the same link.
TEST_F(ExplorerCommands, CompressPacksLinksAsLinks) {
  fs::create_directories(dir / "pkg/inner");
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(dir / "pkg/inner/big.bin", big);
  fs::create_directory_symlink("..", dir / "pkg/inner/up");
  fs::create_symlink("big.bin", dir / "pkg/inner/same");
  fs::create_symlink(dir / "nowhere", dir / "pkg/dangling");

  auto packed = call("compress", {{"source", p("pkg")}, {"destination", p("pkg.zip")}});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_LT(fs::file_size(dir / "pkg.zip"), big.size() + (64u << 10)) << "the big file is in it once";

  auto unpacked = call("extract", {{"source", p("pkg.zip")}, {"destination", p("out")}});
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(test::read_file(dir / "out/pkg/inner/big.bin"), big);
  for (const auto& [link, target] : std::vector<std::pair<const char*, std::string>>{
           {"pkg/inner/up", ".."}, {"pkg/inner/same", "big.bin"}, {"pkg/dangling", p("nowhere")}}) {
    ASSERT_TRUE(fs::is_symlink(dir / "out" / link)) << link;
    EXPECT_EQ(fs::read_symlink(dir / "out" / link).string(), target) << link;
  }
  // Nothing was packed below a link: the tree unpacked is the tree packed, links not entered.
  std::set<std::string> unpacked_entries;
  for (auto it = fs::recursive_directory_iterator(dir / "out"); it != fs::recursive_directory_iterator(); ++it) {
    unpacked_entries.insert(it->path().lexically_relative(dir / "out").string());
  }
  EXPECT_EQ(unpacked_entries, (std::set<std::string>{"pkg", "pkg/inner", "pkg/inner/big.bin", "pkg/inner/up",
                                                     "pkg/inner/same", "pkg/dangling"}));
}

// Only a regular file is handed to unzip: a FIFO would hold it (and the folder's lane) until its
// time-out, a device would be read without end. Refused at once, with nothing unpacked.
TEST_F(ExplorerCommands, ExtractRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(p("pipe.zip").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.zip");
  fs::create_symlink(p("pipe.zip"), p("link-to-pipe.zip"));
  const std::string refused = "the archive is neither a regular file nor a symlink to a regular file";
  for (const std::string& source : {p("pipe.zip"), p("link-to-pipe.zip"), std::string("/dev/zero"), p("folder.zip")}) {
    SCOPED_TRACE(source);
    auto r = call("extract", {{"source", source}, {"destination", p("out")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  auto missing = call("extract", {{"source", p("absent.zip")}, {"destination", p("out")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A folder named "-m" would be zip's option to delete what it packs: it is packed by a name zip
// cannot take for an option, and comes back byte for byte, with its modes, where it is unpacked.
TEST_F(ExplorerCommands, ZipAndUnzipRoundTripAFolderNamedLikeAnOption) {
  fs::create_directories(dir / "work/-m/inner");
  test::write_file(dir / "work/-m/a.txt", "alpha");
  test::write_file(dir / "work/-m/inner/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((dir / "work/-m/inner/run.sh").c_str(), 0755);
  const auto before = snapshot(dir / "work/-m");

  auto packed = call("compress", {{"source", p("work/-m")}, {"destination", p("archives/new/m.zip")}});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "archives/new/m.zip")) << "the archive's folders are made";
  EXPECT_EQ(snapshot(dir / "work/-m"), before) << "the source still exists, untouched";

  auto unpacked = call("extract", {{"source", p("archives/new/m.zip")}, {"destination", p("out/here")}});
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(snapshot(dir / "out/here/-m"), before);

  // Without a destination the archive unpacks beside itself; an archive named like an option too.
  fs::rename(dir / "archives/new/m.zip", dir / "archives/new/-d.zip");
  auto beside = call("extract", {{"source", p("archives/new/-d.zip")}});
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(snapshot(dir / "archives/new/-m"), before);

  // A single file is packed without "-r", by its name from its own folder.
  auto one = call("compress", {{"source", p("work/-m/a.txt")}, {"destination", p("one.zip")}});
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(call("extract", {{"source", p("one.zip")}, {"destination", p("one")}}));
  EXPECT_EQ(
      snapshot(dir / "one"),
      (std::map<std::string, std::string>{{"a.txt", "alpha mode " + std::to_string(mode_of(dir / "work/-m/a.txt"))}}));
}

// A small archive can name gigabytes: what an extract writes has a bound, whether the archive's
// directory tells the size or only its data does (a directory that lies). Past it the extract is
// refused with nothing unpacked and the destination as it was; within it the archive lands whole
// beside what the destination held.
TEST_F(ExplorerCommands, ExtractStopsAtItsBoundAndLeavesNothing) {
  struct Restore {
    ~Restore() { explorer::set_extract_limits({}); }
  } restore;
  fs::create_directories(dir / "src");
  test::write_file(dir / "src/zeros.bin", std::string(8 << 20, '\0'));
  test::write_file(dir / "src/small.txt", "small");
  ASSERT_TRUE(call("compress", {{"source", p("src")}, {"destination", p("bomb.zip")}}));
  // The same archive with every size of zeros.bin written as 100 bytes; unzip still writes all
  // of it.
  std::string bytes = test::read_file(dir / "bomb.zip");
  const auto patch_size = [&](std::size_t header, std::size_t at) {
    const std::uint32_t v = 100;
    for (int i = 0; i < 4; ++i) bytes[header + at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto name_at = [&](const std::string& sig, std::size_t name_offset) {
    for (auto h = bytes.find(sig); h != std::string::npos; h = bytes.find(sig, h + 4)) {
      if (bytes.compare(h + name_offset, 13, "src/zeros.bin") == 0) return h;
    }
    return std::string::npos;
  };
  const auto local = name_at(std::string("PK\x03\x04", 4), 30);
  const auto central = name_at(std::string("PK\x01\x02", 4), 46);
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  patch_size(local, 22);
  patch_size(central, 24);
  test::write_file(dir / "lying.zip", bytes);

  fs::create_directories(dir / "out");
  test::write_file(dir / "out/mine.txt", "keep");
  const auto before = snapshot(dir / "out");
  explorer::set_extract_limits({.floor_bytes = 1 << 20, .ratio = 100});
  const std::string refused =
      "the archive unpacks to more than 1048576 bytes, the most an extract writes (100 times the archive's size, at "
      "least 1048576 bytes); nothing was unpacked";
  for (const char* archive : {"bomb.zip", "lying.zip"}) {
    SCOPED_TRACE(archive);
    auto r = call("extract", {{"source", p(archive)}, {"destination", p("out")}});
    ASSERT_FALSE(r) << "an archive past the bound was unpacked";
    EXPECT_EQ(r.error(), refused);
    EXPECT_EQ(snapshot(dir / "out"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
  }

  explorer::set_extract_limits({.floor_bytes = 16 << 20, .ratio = 100});
  auto r = call("extract", {{"source", p("bomb.zip")}, {"destination", p("out")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dir / "out/src/zeros.bin"), std::string(8 << 20, '\0'));
  EXPECT_EQ(test::read_file(dir / "out/src/small.txt"), "small");
  EXPECT_EQ(test::read_file(dir / "out/mine.txt"), "keep");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"mine.txt", "src"}));
  // Unpacked again over itself, as unzip's -o does: files replaced, folders merged.
  test::write_file(dir / "out/src/small.txt", "changed");
  test::write_file(dir / "out/src/extra.txt", "extra");
  ASSERT_TRUE(call("extract", {{"source", p("bomb.zip")}, {"destination", p("out")}}));
  EXPECT_EQ(test::read_file(dir / "out/src/small.txt"), "small");
  EXPECT_EQ(test::read_file(dir / "out/src/extra.txt"), "extra");
  // A link of the user's to a folder is written through, as unzip itself would.
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked/src");
  ASSERT_TRUE(call("extract", {{"source", p("bomb.zip")}, {"destination", p("linked")}}));
  EXPECT_TRUE(fs::is_symlink(dir / "linked/src"));
  EXPECT_EQ(test::read_file(dir / "elsewhere/small.txt"), "small");
}

// Every entry below `root` as it is, links not followed: a link by its target, a file by its
// text and mode.
std::map<std::string, std::string> entries(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[rel] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = test::read_file(it->path()) + " mode " + std::to_string(mode_of(it->path()));
  }
  return out;
}

// An extract that cannot put one member in place leaves the destination as it was: the members
// before it are not left there, and the namesakes they were to replace are the user's still.
TEST_F(ExplorerCommands, AnExtractThatCannotPlaceAMemberLeavesTheDestinationAsItWas) {
  // An archive of twenty files beside the member that cannot be placed, each a namesake of one of
  // the user's, so that some come before it whatever order the folder lists them in.
  fs::create_directories(dir / "src/pkg/sub");
  for (int i = 0; i < 20; ++i) test::write_file(dir / "src/pkg" / ("f" + std::to_string(i) + ".txt"), "archive");
  test::write_file(dir / "src/pkg/sub/deep.txt", "archive");
  fs::create_directories(dir / "src/pkg/notes");          // a folder where the user has a file
  fs::create_symlink("elsewhere", dir / "src/pkg/docs");  // a link where the user has a folder
  ASSERT_TRUE(call("compress", {{"source", p("src/pkg")}, {"destination", p("pkg.zip")}}));

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> in_the_way;
    std::string error;  // after the destination's path
  };
  const std::vector<Case> cases = {
      {"a link named like the user's folder",
       [](const fs::path& out) {
         fs::create_directories(out / "pkg/docs");
         test::write_file(out / "pkg/docs/mine.txt", "mine");
       },
       "/pkg/docs: Is a directory (os error 21)"},
      {"a folder named like the user's file", [](const fs::path& out) { test::write_file(out / "pkg/notes", "mine"); },
       "/pkg/notes: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("out-" + std::to_string(&c - cases.data()));
    fs::create_directories(out / "pkg/sub");
    for (int i = 0; i < 20; i += 2) test::write_file(out / "pkg" / ("f" + std::to_string(i) + ".txt"), "mine");
    fs::create_symlink("f0.txt", out / "pkg/f1.txt");
    test::write_file(out / "pkg/sub/other.txt", "mine");
    c.in_the_way(out);
    const auto before = entries(out);
    auto r = call("extract", {{"source", p("pkg.zip")}, {"destination", out.string()}});
    ASSERT_FALSE(r) << "extracted";
    EXPECT_EQ(r.error(), out.string() + c.error);
    EXPECT_EQ(entries(out), before);
  }

  // A move the system refuses halfway (the user's link to a folder on another file system, which
  // no rename crosses) puts back the members moved before it.
  const fs::path other = "/dev/shm";
  struct stat here {};
  struct stat there {};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at " << other;
  std::string far_name = (other / "velkor-far-XXXXXX").string();
  ASSERT_NE(::mkdtemp(far_name.data()), nullptr);
  struct Far {
    fs::path p;
    const fs::path& path() const { return p; }
    ~Far() { fs::remove_all(p); }
  } far{far_name};
  fs::create_directories(dir / "src2/top");
  for (int i = 0; i < 20; ++i) test::write_file(dir / "src2/top" / ("t" + std::to_string(i) + ".txt"), "archive");
  fs::create_directories(dir / "src2/top/pkg");
  test::write_file(dir / "src2/top/pkg/far.txt", "archive");
  ASSERT_TRUE(call("compress", {{"source", p("src2/top")}, {"destination", p("top.zip")}}));
  const fs::path out = dir / "out-far";
  fs::create_directories(out / "top");
  for (int i = 0; i < 20; i += 2) test::write_file(out / "top" / ("t" + std::to_string(i) + ".txt"), "mine");
  fs::create_directory_symlink(far.path(), out / "top/pkg");
  const auto before = entries(out);
  auto r = call("extract", {{"source", p("top.zip")}, {"destination", out.string()}});
  ASSERT_FALSE(r) << "extracted across file systems";
  EXPECT_EQ(r.error(), out.string() + "/top/pkg/far.txt: Invalid cross-device link (os error 18)");
  EXPECT_EQ(entries(out), before);
  EXPECT_TRUE(fs::is_empty(far.path()));
}

TEST_F(ExplorerCommands, ArchiverFailuresAnswerTheirErrorOutput) {
  test::write_file(dir / "not.zip", "this is no archive");
  auto bad = call("extract", {{"source", p("not.zip")}, {"destination", p("out")}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("End-of-central-directory signature not found"), std::string::npos) << bad.error();
  // zip tells this on standard output only: that is the reason then, never an empty one.
  auto missing = call("compress", {{"source", p("absent")}, {"destination", p("a.zip")}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("name not matched: absent"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
  // An archive that never comes (a FIFO no one writes) is refused before unzip could wait on it.
  ASSERT_EQ(::mkfifo(p("pipe.zip").c_str(), 0600), 0);
  explorer::set_archive_timeout(std::chrono::milliseconds(300));
  auto hung = call("extract", {{"source", p("pipe.zip")}, {"destination", p("out")}});
  explorer::set_archive_timeout(explorer::kDefaultArchiveTimeout);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "the archive is neither a regular file nor a symlink to a regular file");
  // The archive's folder cannot be made where a file stands.
  test::write_file(dir / "file", "");
  auto blocked = call("compress", {{"source", p("not.zip")}, {"destination", p("file/a.zip")}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");
}

class EditorCommands : public ExplorerCommands {
 protected:
  // A stand-in `cursor` that writes the arguments it got to a file, on a PATH that has no other
  // editor.
  void SetUp() override {
    ExplorerCommands::SetUp();
    fs::create_directories(dir / "bin");
    test::write_file(dir / "bin/cursor", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + p("opened.tmp") + "\nmv " +
                                             p("opened.tmp") + " " + p("opened") + "\n");
    ::chmod((dir / "bin/cursor").c_str(), 0755);
  }
  // What the stand-in wrote, waiting for it a while: the command does not wait for the editor.
  std::string opened() {
    (void)test::poll_until([&] { return fs::exists(dir / "opened"); }, test::kEventBound);
    return test::read_file(dir / "opened");
  }
  test::ScopedEnv path_{"PATH", (dir / "bin").string().append(":/usr/bin:/bin").c_str()};
};

TEST_F(EditorCommands, DetectedEditorFollowsTheEnvironmentThenPath) {
  struct Case {
    const char* editor;
    const char* visual;
    const char* expected;
  } cases[] = {
      {"nano", "vim", "nano"},
      {"", "vim", ""},  // set but empty still counts
      {nullptr, "vim", "vim"},
      {nullptr, nullptr, "cursor"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv editor("EDITOR", c.editor), visual("VISUAL", c.visual);
    auto r = call("detect_editor", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected) << (c.editor ? c.editor : "(unset)") << " / " << (c.visual ? c.visual : "(unset)");
  }
  fs::remove(dir / "bin/cursor");
  test::ScopedEnv editor("EDITOR", nullptr), visual("VISUAL", nullptr);
  EXPECT_EQ(*call("detect_editor", json::object()), "xdg-open") << "no editor anywhere";
}

TEST_F(EditorCommands, OpenInEditorStartsItOnThePathWithoutWaiting) {
  test::ScopedEnv editor("EDITOR", nullptr), visual("VISUAL", nullptr);
  test::write_file(dir / "notes.md", "");
  auto r = call("open_in_editor", {{"path", p("notes.md")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(opened(), p("notes.md") + "\n");

  // A relative path beginning with "-" reaches the editor as a path, not an option.
  fs::remove(dir / "opened");
  ASSERT_TRUE(call("open_in_editor", {{"path", "-n"}}));
  EXPECT_EQ(opened(), "./-n\n");
}

TEST_F(EditorCommands, AnEditorThatCannotStartIsNamedInTheFailure) {
  struct Case {
    const char* editor;
    const char* error;
  } cases[] = {
      {"", "Failed to open : No such file or directory (os error 2)"},
      // One program name, never split into words.
      {"cursor --wait", "Failed to open cursor --wait: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv editor("EDITOR", c.editor);
    auto r = call("open_in_editor", {{"path", p("x")}});
    ASSERT_FALSE(r) << c.editor;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace velkor
