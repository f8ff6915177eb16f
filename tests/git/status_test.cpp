// Status and changes of real repositories.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/git.h"
#include "git/git_repo.h"

namespace velkor {
namespace {

using test::GitRepos;

const git::GitStatusFile* find(const git::GitRepoStatus& s, const std::string& path) {
  for (const auto& f : s.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

const git::GitChangedFile* find(const std::vector<git::GitChangedFile>& files, const std::string& path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

TEST(GitStatus, BranchFilesAndCountsOfARepositoryWithAnUpstream) {
  GitRepos r;
  r.commit_file(r.work, "tracked.txt", "one\n", "tracked");
  r.commit_file(r.work, "staged.txt", "one\n", "staged");
  r.commit_file(r.work, "both.txt", "one\n", "both");
  r.make_behind("remote.txt", "from other\n");
  // Names that the one-line listing would quote: a space, "é", a double quote, a leading blank.
  r.write(r.work, "with space.txt", "x\n");
  r.write(r.work, "café.txt", "x\n");
  r.write(r.work, "say \"hi\".txt", "x\n");
  r.write(r.work, " lead.txt", "x\n");
  r.write(r.work, "tracked.txt", "two\n");
  r.write(r.work, "staged.txt", "two\n");
  r.git(r.work, {"add", "staged.txt"});
  r.write(r.work, "both.txt", "two\n");
  r.git(r.work, {"add", "both.txt"});
  r.write(r.work, "both.txt", "three\n");
  r.write(r.work, "new.txt", "x\n");
  r.git(r.work, {"add", "new.txt"});

  auto s = git::status(r.work.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->repo_path, r.work.string());
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->ahead, 3);
  EXPECT_EQ(s->behind, 1);
  EXPECT_EQ(s->upstream, "origin/main");
  EXPECT_FALSE(s->is_worktree);
  EXPECT_FALSE(s->worktree_of);

  struct Case {
    std::string path, status;
    bool staged;
  };
  for (const Case& c : std::vector<Case>{{"with space.txt", "U", false},
                                         {"café.txt", "U", false},
                                         {"say \"hi\".txt", "U", false},
                                         {" lead.txt", "U", false},
                                         {"tracked.txt", "M", false},
                                         {"staged.txt", "M", true},
                                         {"both.txt", "M", true},
                                         {"new.txt", "A", true}}) {
    auto* f = find(*s, c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->status, c.status) << c.path;
    EXPECT_EQ(f->staged, c.staged) << c.path;
  }
  EXPECT_EQ(s->files.size(), 8u);
}

TEST(GitStatus, RenameKeepsBothPathsAndChangesGiveTheNewOne) {
  GitRepos r;
  r.commit_file(r.work, "old name.txt", "a\nb\nc\n", "add");
  r.git(r.work, {"mv", "old name.txt", "néw name.txt"});

  auto s = git::status(r.work.string());
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->files.size(), 1u);
  EXPECT_EQ(s->files[0].path, "old name.txt -> néw name.txt");
  EXPECT_EQ(s->files[0].status, "R");
  EXPECT_TRUE(s->files[0].staged);

  auto c = git::changes(r.work.string());
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].path, "néw name.txt");
  EXPECT_EQ((*c)[0].status, "R");
}

TEST(GitStatus, FallbacksWithoutUpstreamCommitsOrRepository) {
  test::install_git_environment();
  test::TempDir tmp;
  auto fresh = tmp.path() / "fresh";
  ASSERT_EQ(test::run_git_tool(tmp.path(), {"init", "-q", fresh.string()}).code, 0);

  // No commit yet: the branch cannot be named and nothing has an upstream.
  auto s = git::status(fresh.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->branch, "HEAD");
  EXPECT_EQ(s->ahead, 0);
  EXPECT_EQ(s->behind, 0);
  EXPECT_FALSE(s->upstream);
  EXPECT_EQ(s->repo_name, "fresh");
  EXPECT_TRUE(s->files.empty());

  // Given with a trailing "/" and without origin, the name is the empty last segment.
  auto slash = git::status(fresh.string() + "/");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_EQ(slash->repo_name, "");

  auto plain = tmp.path() / "plain";
  std::filesystem::create_directories(plain);
  EXPECT_EQ(git::status(plain.string()).error(), "Not a git repository: " + plain.string());
  auto none = git::changes(plain.string());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  // A subfolder of a repository has no ".git" of its own.
  std::filesystem::create_directories(fresh / "sub");
  EXPECT_EQ(git::status((fresh / "sub").string()).error(), "Not a git repository: " + (fresh / "sub").string());
}

// A branch made here and never pushed has a remote to go to but no upstream: that is said,
// not drawn as a branch level with its upstream.
TEST(GitStatus, ABranchWithoutUpstreamSaysSo) {
  GitRepos r;
  r.git(r.work, {"switch", "-q", "-c", "side"});
  r.commit_file(r.work, "side.txt", "one\n", "side");
  auto s = git::status(r.work.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->branch, "side");
  EXPECT_FALSE(s->upstream);
  EXPECT_EQ(s->ahead, 0);
  EXPECT_EQ(s->behind, 0);
}

TEST(GitStatus, RepositoryNameComesFromOrigin) {
  GitRepos r;
  r.git(r.work, {"remote", "set-url", "origin", "git@github.com:octo/hello.git.git"});
  EXPECT_EQ(git::status(r.work.string())->repo_name, "octo/hello");
  r.git(r.work, {"remote", "set-url", "origin", "https://example.com/x/team/tool/"});
  EXPECT_EQ(git::status(r.work.string())->repo_name, "team/tool");
}

TEST(GitStatus, LinkedWorktrees) {
  GitRepos r;
  auto linked = r.tmp.path() / "linked";
  r.git(r.work, {"worktree", "add", "-q", "-b", "side", linked.string()});
  auto s = git::status(linked.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->is_worktree);
  EXPECT_EQ(s->worktree_of, r.work.string());
  EXPECT_EQ(s->branch, "side");

  // A relative "gitdir:" value is joined to the folder, without resolving "..".
  auto fake = r.tmp.path() / "fake";
  std::filesystem::create_directories(fake);
  test::write_file(fake / ".git", "\n  gitdir: ../main/.git/worktrees/fake  \n");
  EXPECT_EQ(git::worktree_main(fake.string()), fake.string() + "/../main");
  // A submodule's file points into the parent's modules folder: no worktree.
  test::write_file(fake / ".git", "gitdir: ../main/.git/modules/fake\n");
  EXPECT_FALSE(git::worktree_main(fake.string()));
  EXPECT_FALSE(git::worktree_main(r.work.string()));
}

TEST(GitChanges, DiffsAndCountsPerFile) {
  GitRepos r;
  r.commit_file(r.work, "notes.txt", "keep\ndrop\n", "notes");
  r.commit_file(r.work, "spaced name é.txt", "a\n", "spaced");
  r.write(r.work, "notes.txt", "keep\n++plus\nadded\n");
  r.write(r.work, "spaced name é.txt", "b\n");
  r.write(r.work, "three.txt", "1\n2\n3\n");
  r.write(r.work, ".gitignore", "ignored.txt\n");
  r.write(r.work, "ignored.txt", "x\n");

  auto c = git::changes(r.work.string());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(find(*c, "ignored.txt"), nullptr);

  auto* untracked = find(*c, "three.txt");
  ASSERT_NE(untracked, nullptr);
  EXPECT_EQ(untracked->status, "U");
  EXPECT_EQ(untracked->additions, 3);
  EXPECT_EQ(untracked->deletions, 0);
  EXPECT_NE(untracked->diff.find("--- /dev/null"), std::string::npos);

  // The added "++plus" line is shown as "+++plus" and is not counted.
  auto* notes = find(*c, "notes.txt");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->status, "M");
  EXPECT_EQ(notes->additions, 1);
  EXPECT_EQ(notes->deletions, 1);
  EXPECT_NE(notes->diff.find("\n+++plus\n"), std::string::npos);
  EXPECT_TRUE(notes->diff.ends_with("\n")) << "the diff is not trimmed";

  // The real file is diffed, not a quoted name git cannot find.
  auto* spaced = find(*c, "spaced name é.txt");
  ASSERT_NE(spaced, nullptr);
  EXPECT_EQ(spaced->additions, 1);
  EXPECT_EQ(spaced->deletions, 1);
}

// The diffs come from one run over the whole tree: each must still be what git prints for that
// file alone, for more files than a chunk of named paths holds and for names and contents that
// could mislead the split.
TEST(GitChanges, EachDiffIsTheFilesOwnWhenReadTogether) {
  GitRepos r;
  std::vector<std::string> names;
  for (int i = 0; i < 530; ++i) names.push_back(fmt::format("many/f{:03}.txt", i));
  for (const auto& n : names) r.write(r.work, n, "one\n");
  r.write(r.work, "diff --git a b.txt", "line\n");
  r.write(r.work, "gone.txt", "bye\n");
  r.write(r.work, "bin.dat", std::string("\0\1\2", 3));
  r.write(r.work, "old.txt", "same\nsame\n");
  r.git(r.work, {"add", "-A"});
  r.git(r.work, {"commit", "-q", "-m", "many"});
  for (const auto& n : names) r.write(r.work, n, "one\ntwo\n");
  // A content line that reads like a section head, and a name that does.
  r.write(r.work, "diff --git a b.txt", "line\ndiff --git a/x b/x\n");
  std::filesystem::remove(r.work / "gone.txt");
  r.write(r.work, "bin.dat", std::string("\0\3", 2));
  r.git(r.work, {"mv", "old.txt", "néw.txt"});
  r.write(r.work, "untracked é.txt", "u\n");

  auto c = git::changes(r.work.string());
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->size(), names.size() + 5);
  for (const auto& f : *c) {
    SCOPED_TRACE(f.path);
    if (f.status == "U") {
      EXPECT_EQ(f.path, "untracked é.txt");
      EXPECT_EQ(f.additions, 1);
      continue;
    }
    auto alone = git::start_git(r.work.string(),
                                {"diff", "HEAD", "--no-color", "--no-ext-diff", "--no-textconv", "--", f.path}, true);
    ASSERT_TRUE(alone);
    EXPECT_EQ(f.diff, alone->out);
    EXPECT_FALSE(f.diff.empty());
  }
  EXPECT_EQ(find(*c, "many/f529.txt")->additions, 1);
  EXPECT_EQ(find(*c, "diff --git a b.txt")->additions, 1);
  EXPECT_EQ(find(*c, "gone.txt")->deletions, 1);
  EXPECT_EQ(find(*c, "néw.txt")->status, "R");
  EXPECT_EQ(find(*c, "néw.txt")->additions, 2);
}

}  // namespace
}  // namespace velkor
