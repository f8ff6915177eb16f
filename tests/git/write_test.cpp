// Staging, commit, pull and push on real repositories.
#include <gtest/gtest.h>

#include "git/git.h"
#include "git/git_repo.h"

namespace velkor {
namespace {

using test::GitRepos;

// The paths staged in `work`, in git's order.
std::vector<std::string> staged(GitRepos& r) {
  std::string out = r.git(r.work, {"diff", "--cached", "--name-only", "-z"});
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < out.size();) {
    auto nul = out.find('\0', at);
    if (nul == std::string::npos) nul = out.size();
    paths.push_back(out.substr(at, nul - at));
    at = nul + 1;
  }
  return paths;
}

using Paths = std::vector<std::string>;

TEST(GitStaging, AddAndUnstageActOnTheNamedFilesOnly) {
  GitRepos r;
  // Names an option parser or a pattern matcher would misread, and their innocent neighbours.
  for (std::string name : {"with space.txt", "café.txt", "-rf", "[ab].txt", "a.txt", "b.txt", "*"}) {
    r.write(r.work, name, "x\n");
  }
  auto added = git::add(r.work.string(), {"with space.txt", "café.txt", "-rf", "[ab].txt", "*"});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(staged(r), (Paths{"*", "-rf", "[ab].txt", "café.txt", "with space.txt"}));

  auto back = git::unstage(r.work.string(), {"café.txt", "*"});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(staged(r), (Paths{"-rf", "[ab].txt", "with space.txt"}));

  // No paths: git runs with the fixed arguments alone, so adding stages nothing while a reset
  // with no path takes everything out of the index.
  EXPECT_TRUE(git::add(r.work.string(), {}));
  EXPECT_EQ(staged(r), (Paths{"-rf", "[ab].txt", "with space.txt"}));
  EXPECT_TRUE(git::unstage(r.work.string(), {}));
  EXPECT_EQ(staged(r), Paths{});

  EXPECT_EQ(git::add(r.work.string(), {"missing.txt"}).error(),
            "fatal: pathspec 'missing.txt' did not match any files");
  auto plain = r.tmp.path();
  EXPECT_EQ(git::add(plain.string(), {"x"}).error(), "Not a git repository: " + plain.string());
}

TEST(GitCommit, StagesEverythingAndAnswersTheNewHash) {
  GitRepos r;
  r.write(r.work, "README.md", "changed\n");
  r.write(r.work, "new file.txt", "new\n");
  const std::string message = "-m looks like an option\n\nsecond paragraph";
  auto c = git::commit(r.work.string(), message);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->success);
  EXPECT_NE(c->output.find("2 files changed"), std::string::npos) << c->output;
  ASSERT_TRUE(c->commit_hash);
  EXPECT_EQ(*c->commit_hash, r.git(r.work, {"rev-parse", "HEAD"}));
  EXPECT_EQ(r.git(r.work, {"log", "-1", "--format=%B"}), message);
  EXPECT_EQ(r.git(r.work, {"status", "--porcelain"}), "");

  // Nothing left to commit: git says so on standard output only, so the answer's output is empty.
  auto again = git::commit(r.work.string(), "nothing");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->output, "");
  EXPECT_FALSE(again->commit_hash);
}

TEST(GitCommit, StagedOnlyCommitsTheIndexAndLeavesTheRestAsItWas) {
  GitRepos r;
  r.write(r.work, "a b.txt", "picked\n");
  r.write(r.work, "é.txt", "left out\n");
  r.write(r.work, "README.md", "changed, left out\n");
  ASSERT_TRUE(git::add(r.work.string(), {"a b.txt"}));
  auto c = git::commit(r.work.string(), "only what was staged", true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->success) << c->output;
  EXPECT_EQ(r.git(r.work, {"-c", "core.quotePath=false", "show", "--name-only", "--format=", "HEAD"}), "a b.txt");
  // The files the user did not pick are still where they were: changed, and not in the index
  // (the helper trims, so the first line's leading blank of an unstaged change is gone).
  EXPECT_EQ(r.git(r.work, {"-c", "core.quotePath=false", "status", "--porcelain"}), "M README.md\n?? é.txt");

  // Nothing in the index: git has nothing to commit, and nothing else gets staged on the way.
  auto empty = git::commit(r.work.string(), "nothing staged", true);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->success);
  EXPECT_FALSE(empty->commit_hash);
  EXPECT_EQ(staged(r), Paths{});
}

TEST(GitCommit, RefusedByAHookKeepsTheStaging) {
  GitRepos r;
  test::write_file(r.work / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho 'no commits today' >&2\nexit 1\n");
  std::filesystem::permissions(r.work / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all);
  r.write(r.work, "f.txt", "x\n");
  auto c = git::commit(r.work.string(), "try");
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->success);
  EXPECT_EQ(c->output, "no commits today");
  EXPECT_EQ(staged(r), Paths{"f.txt"});
}

TEST(GitCommit, AGitThatHangsIsStoppedAtTheTimeOut) {
  GitRepos r;
  auto hook = r.work / ".git" / "hooks" / "pre-commit";
  test::write_file(hook, "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  r.write(r.work, "f.txt", "x\n");
  git::set_timeout(std::chrono::milliseconds(300));
  auto c = git::commit(r.work.string(), "hangs");
  git::set_timeout(git::kDefaultTimeout);
  EXPECT_EQ(c.error(), "Git error: git did not finish within 300 ms");
  // The hook went down with git's process group; the repository is usable again at once.
  std::filesystem::remove(hook);
  auto again = git::commit(r.work.string(), "goes through");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->success) << again->output;
}

TEST(GitPullPush, ExchangeCommitsWithTheUpstream) {
  GitRepos r;
  r.make_behind("theirs.txt", "theirs\n");
  auto pulled = git::pull(r.work.string());
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(r.read(r.work, "theirs.txt"), "theirs\n");
  EXPECT_EQ(git::status(r.work.string())->behind, 0);

  r.commit_file(r.work, "mine.txt", "mine\n", "mine");
  auto pushed = git::push(r.work.string());
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(r.git(r.origin, {"rev-parse", "main"}), r.git(r.work, {"rev-parse", "HEAD"}));
}

TEST(GitPullPush, RefusedPushAnswersGitsText) {
  GitRepos r;
  r.refuse_pushes("pushes are closed for the release");
  r.commit_file(r.work, "mine.txt", "mine\n", "mine");
  auto pushed = git::push(r.work.string());
  ASSERT_FALSE(pushed);
  EXPECT_NE(pushed.error().find("remote: pushes are closed for the release"), std::string::npos) << pushed.error();
  EXPECT_NE(pushed.error().find("pre-receive hook declined"), std::string::npos) << pushed.error();
  EXPECT_EQ(git::status(r.work.string())->ahead, 1);
}

}  // namespace
}  // namespace velkor
