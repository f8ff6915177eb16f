// One file's diff or text: in a commit, in the work tree, at HEAD and on disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "git/git.h"
#include "git/git_repo.h"

namespace velkor {
namespace {

using test::GitRepos;

TEST(GitDiffs, DiffOfAFileInACommit) {
  GitRepos r;
  std::string root = r.git(r.work, {"rev-parse", "HEAD"});
  std::string c = r.commit_file(r.work, "-dash é.txt", "one\n", "add");
  r.commit_file(r.work, "other.txt", "x\n", "other");

  auto d = git::commit_diff(r.work.string(), c, "-dash é.txt");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->starts_with("diff --git")) << *d;
  EXPECT_TRUE(d->ends_with("+one")) << "trimmed: " << *d;
  // A file the commit did not touch, and the root commit that has no parent.
  EXPECT_EQ(git::commit_diff(r.work.string(), c, "README.md").value(), "");
  auto at_root = git::commit_diff(r.work.string(), root, "README.md");
  ASSERT_FALSE(at_root);
  EXPECT_NE(at_root.error().find(root + "^"), std::string::npos) << at_root.error();
}

TEST(GitDiffs, DiffOfAFileInTheWorkTree) {
  GitRepos r;
  r.commit_file(r.work, "a file.txt", "one\n", "add");
  r.commit_file(r.work, "staged.txt", "one\n", "add");
  r.write(r.work, "a file.txt", "one\ntwo\n");
  r.write(r.work, "staged.txt", "changed\n");
  r.git(r.work, {"add", "staged.txt"});

  auto d = git::diff(r.work.string(), "a file.txt");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->ends_with("one\n+two")) << *d;
  EXPECT_EQ(git::diff(r.work.string(), "staged.txt").value(), "") << "only unstaged changes count";
  // Invalid UTF-8 comes back replaced.
  r.write(r.work, "a file.txt", "one\n\xff\n");
  EXPECT_TRUE(git::diff(r.work.string(), "a file.txt")->ends_with("+\xEF\xBF\xBD"));

  // Not a repository: whatever git printed, never a failure; a missing folder: git cannot start.
  auto plain = r.tmp.path() / "plain";
  std::filesystem::create_directories(plain);
  EXPECT_EQ(git::diff(plain.string(), "x").value(), "");
  auto missing = (r.tmp.path() / "missing").string();
  EXPECT_EQ(git::diff(missing, "x").error(), "Git error: No such file or directory");
}

TEST(GitDiffs, FileAtHeadAndOnDisk) {
  GitRepos r;
  r.commit_file(r.work, "dir/-text é.txt", "line\n", "add");
  r.commit_file(r.work, "latin1.txt", "caf\xe9\n", "add");
  r.write(r.work, "dir/-text é.txt", "edited\n");
  r.write(r.work, "new.txt", "new\n");

  // HEAD's text loses its final line feed; the file on disk is answered exactly as stored.
  EXPECT_EQ(git::show(r.work.string(), "dir/-text é.txt").value(), "line");
  EXPECT_EQ(git::read_file((r.work / "dir/-text é.txt").string()).value(), "edited\n");
  EXPECT_EQ(git::show(r.work.string(), "latin1.txt").value(), "caf\xEF\xBF\xBD");
  EXPECT_EQ(git::read_file((r.work / "latin1.txt").string()).error(),
            "Failed to read file: stream did not contain valid UTF-8");

  auto uncommitted = git::show(r.work.string(), "new.txt");
  ASSERT_FALSE(uncommitted);
  EXPECT_NE(uncommitted.error().find("new.txt"), std::string::npos) << uncommitted.error();
  EXPECT_EQ(git::read_file((r.work / "gone.txt").string()).error(), "Failed to read file: No such file or directory");
  EXPECT_EQ(git::read_file(r.work.string()).error(), "Failed to read file: Is a directory");
}

TEST(GitDiffs, ReadFileTakesRegularFilesOfBoundedSizeOnly) {
  GitRepos r;
  // A FIFO without a writer would hold up the sync lane; /dev/zero would fill the memory.
  ASSERT_EQ(::mkfifo((r.work / "fifo").c_str(), 0600), 0);
  { std::ofstream big(r.work / "big.txt"); }
  std::filesystem::resize_file(r.work / "big.txt", 64 * 1024 * 1024 + 1);
  { std::ofstream limit(r.work / "limit.txt"); }
  std::filesystem::resize_file(r.work / "limit.txt", 64 * 1024 * 1024);
  struct Case {
    std::string path;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", "Failed to read file: not a regular file"},
      {(r.work / "fifo").string(), "Failed to read file: not a regular file"},
      {(r.work / "big.txt").string(), "Failed to read file: the file is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(git::read_file(c.path).error(), c.error);
  }
  // Zero bytes are valid text: a file of exactly the cap is read whole.
  EXPECT_EQ(git::read_file((r.work / "limit.txt").string()).value().size(), 64u * 1024 * 1024);
}

}  // namespace
}  // namespace velkor
