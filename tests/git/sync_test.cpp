// The sync round trip: stash, pull with rebase, push when ahead, bring the changes back.
#include <gtest/gtest.h>

#include <memory>

#include "git/git.h"
#include "git/git_repo.h"

namespace velkor {
namespace {

using test::GitRepos;

// Runs each case in English and in German: whether a stash was made must not depend on git's
// (translated) messages.
class GitSyncLocale : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    auto german = test::german_locale();
    if (!german) GTEST_SKIP() << "no German locale could be installed or compiled here";
    for (const auto& [k, v] : *german) env_.push_back(std::make_unique<test::ScopedEnv>(k, v.c_str()));
  }
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_P(GitSyncLocale, WithoutLocalChangesTheUsersOwnStashIsLeftAlone) {
  GitRepos r;
  r.write(r.work, "README.md", "my own work in progress\n");
  r.git(r.work, {"stash", "push", "-m", "mine"});
  auto before = r.stashes(r.work);
  ASSERT_EQ(before.size(), 1u);
  if (GetParam()) {
    // The check is only worth something when git really speaks German here.
    auto probe = test::run_git_tool(r.work, {"stash", "-u"});
    ASSERT_EQ(probe.out.find("No local changes"), std::string::npos) << probe.out;
    ASSERT_NE(probe.out.find("Keine lokalen"), std::string::npos) << probe.out;
  }
  r.make_behind("theirs.txt", "theirs\n");

  auto s = git::sync(r.work.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, "Sync completed");
  EXPECT_EQ(r.read(r.work, "theirs.txt"), "theirs\n");
  EXPECT_EQ(r.stashes(r.work), before);
  EXPECT_EQ(r.read(r.work, "README.md"), "hello\n");
}

TEST_P(GitSyncLocale, LocalChangesAreSetAsideAndBroughtBackAroundPullAndPush) {
  GitRepos r;
  r.commit_file(r.work, "mine.txt", "mine\n", "mine");
  r.make_behind("theirs.txt", "theirs\n");
  r.write(r.work, "README.md", "edited\n");
  r.write(r.work, "untracked é.txt", "new\n");

  auto s = git::sync(r.work.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, "Sync completed");
  // Rebased onto theirs and pushed.
  EXPECT_EQ(r.git(r.origin, {"rev-parse", "main"}), r.git(r.work, {"rev-parse", "HEAD"}));
  EXPECT_EQ(r.git(r.work, {"log", "-1", "--format=%s", "HEAD~1"}), "from other: theirs.txt");
  EXPECT_EQ(r.read(r.work, "README.md"), "edited\n");
  EXPECT_EQ(r.read(r.work, "untracked é.txt"), "new\n");
  EXPECT_TRUE(r.stashes(r.work).empty());
}

INSTANTIATE_TEST_SUITE_P(Locales, GitSyncLocale, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "German" : "English"; });

TEST(GitSync, RefusedPushIsReadOnlyOnlyForTheKnownWords) {
  struct Case {
    std::string hook_says;
    bool read_only;
  };
  GitRepos r;
  // The last one stands for a refusal worded in another language.
  for (const Case& c : std::vector<Case>{{"Permission to octo/hello.git denied to test.", true},
                                         {"The requested URL returned error: 403", true},
                                         {"write access denied", true},
                                         {"no permission for you", false},
                                         {"Schreibzugriff verweigert", false}}) {
    SCOPED_TRACE(c.hook_says);
    r.refuse_pushes(c.hook_says);
    // Still ahead from the refused pushes before; one more commit does no harm.
    r.commit_file(r.work, "mine.txt", c.hook_says, "mine");
    r.write(r.work, "README.md", "edited\n");

    auto s = git::sync(r.work.string());
    if (c.read_only) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(*s, "Pull completed (repo is read-only, push skipped)");
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().starts_with("Push failed: ")) << s.error();
      EXPECT_NE(s.error().find(c.hook_says), std::string::npos) << s.error();
    }
    // Either way the local changes are back in place.
    EXPECT_EQ(r.read(r.work, "README.md"), "edited\n");
    EXPECT_TRUE(r.stashes(r.work).empty());
  }
}

TEST(GitSync, FailedPullBringsTheChangesBack) {
  GitRepos r;
  r.git(r.work, {"remote", "set-url", "origin", (r.tmp.path() / "gone.git").string()});
  r.write(r.work, "README.md", "edited\n");
  auto s = git::sync(r.work.string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Pull failed: ")) << s.error();
  EXPECT_NE(s.error().find("gone.git"), std::string::npos) << s.error();
  EXPECT_EQ(r.read(r.work, "README.md"), "edited\n");
  EXPECT_TRUE(r.stashes(r.work).empty());

  auto plain = r.tmp.path() / "plain";
  std::filesystem::create_directories(plain);
  EXPECT_EQ(git::sync(plain.string()).error(), "Pull failed: Not a git repository: " + plain.string());
}

TEST(GitSync, AFailedFinalPopIsAFailure) {
  GitRepos r;
  r.make_behind("README.md", "theirs\n");
  r.write(r.work, "README.md", "mine\n");
  auto s = git::sync(r.work.string());
  ASSERT_FALSE(s) << *s;
  EXPECT_TRUE(s.error().starts_with("Stash pop failed: ")) << s.error();
  EXPECT_NE(s.error().find("README.md"), std::string::npos) << s.error();
  // git keeps the entry when it cannot apply it: nothing of the user's is lost.
  EXPECT_EQ(r.stashes(r.work).size(), 1u);
}

// The browser suite's repositories: kept in a folder of their own, taken up again by a later
// fixture whose commits are still dated after the earlier ones, pushes refused and then allowed.
TEST(GitSync, RepositoriesInAFolderAreTakenUpAgain) {
  test::TempDir base;
  std::string first;
  {
    GitRepos r(base.path(), "alpha");
    EXPECT_EQ(r.work, base.path() / "alpha");
    EXPECT_EQ(r.origin, base.path() / "alpha-origin.git");
    first = r.commit_file(r.work, "one.txt", "1\n", "one");
    r.refuse_pushes("closed today");
    auto refused = test::run_git_tool(r.work, {"push", "-q"});
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("closed today"), std::string::npos) << refused.err;
  }
  ASSERT_TRUE(std::filesystem::exists(base.path() / "alpha" / "one.txt"));

  GitRepos again(base.path(), "alpha");
  EXPECT_EQ(again.git(again.work, {"rev-parse", "HEAD"}), first);
  again.allow_pushes();
  again.make_behind("two.txt", "2\n");
  EXPECT_GT(std::stoll(again.git(again.other, {"log", "-1", "--format=%ct"})),
            std::stoll(again.git(again.work, {"log", "-1", "--format=%ct", first})));
  auto s = git::sync(again.work.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(again.git(again.work, {"rev-parse", "HEAD"}), again.git(again.origin, {"rev-parse", "main"}));
}

}  // namespace
}  // namespace velkor
