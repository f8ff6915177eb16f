// Branches and history of real repositories.
#include <gtest/gtest.h>

#include "git/git.h"
#include "git/git_repo.h"
#include "platform/process/process.h"

namespace velkor {
namespace {

using test::GitRepos;
using Names = std::vector<std::string>;

// The list starts with the current branch and goes on with the others in git's order, without
// repeating the current one: on zeta, "alpha, main, zeta" becomes "zeta, alpha, main".
TEST(GitBranches, CurrentBranchComesFirstOnce) {
  GitRepos r;
  r.git(r.work, {"branch", "alpha"});
  r.git(r.work, {"branch", "zeta"});
  r.git(r.work, {"checkout", "-q", "zeta"});
  EXPECT_EQ(git::branch_list(r.work.string()).value(), (Names{"zeta", "alpha", "main"}));

  // Detached, git lists a line of its own for HEAD; the current name "HEAD" still comes first.
  r.git(r.work, {"checkout", "-q", "--detach"});
  // The short hash is asked from git, because its length is git's choice and the label uses the
  // same abbreviation.
  std::string detached = "(HEAD detached at " + r.git(r.work, {"rev-parse", "--short", "HEAD"}) + ")";
  EXPECT_EQ(git::branch_list(r.work.string()).value(), (Names{"HEAD", detached, "alpha", "main", "zeta"}));

  // Without any commit the current name cannot be read: it is the empty text.
  auto fresh = r.tmp.path() / "fresh";
  r.git(r.tmp.path(), {"init", "-q", fresh.string()});
  // The result is a success holding one empty name, not an error and not an empty list.
  EXPECT_EQ(git::branch_list(fresh.string()).value(), Names{""});
}

TEST(GitBranches, SwitchNeverReadsTheNameAsAFileOrAnOption) {
  GitRepos r;
  r.commit_file(r.work, "notes", "committed\n", "notes");
  r.git(r.work, {"branch", "feature"});
  // A plain `git checkout notes` would take the name as a path and restore the committed file,
  // losing this edit. That makes the edit a probe for how the name was read.
  r.write(r.work, "notes", "unsaved work\n");

  // No branch is called "notes": the file's changes stay.
  auto as_file = git::switch_branch(r.work.string(), "notes");
  ASSERT_FALSE(as_file);
  EXPECT_EQ(as_file.error(), "fatal: invalid reference: notes");
  EXPECT_EQ(r.read(r.work, "notes"), "unsaved work\n");

  // As checkout arguments these have meanings of their own: -f throws away local changes, --orphan
  // starts a branch without history, and "-" goes to the previous branch. Each must come back as
  // an invalid name.
  for (std::string option : {"-f", "--orphan=x", "-"}) {
    EXPECT_EQ(git::switch_branch(r.work.string(), option).error(), "Invalid branch name: " + option);
  }
  EXPECT_EQ(r.git(r.work, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");

  // feature was created after the commit of notes, so both branches hold the same version and git
  // can carry the unsaved edit across.
  ASSERT_TRUE(git::switch_branch(r.work.string(), "feature"));
  EXPECT_EQ(r.git(r.work, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  EXPECT_EQ(r.read(r.work, "notes"), "unsaved work\n");

  // A branch that only the remote has is made locally, as git's checkout does.
  r.git(r.work, {"push", "-q", "origin", "HEAD:remote-only"});
  r.git(r.work, {"fetch", "-q"});
  ASSERT_TRUE(git::switch_branch(r.work.string(), "remote-only"));
  // @{u} resolves only when an upstream is configured, so this checks the tracking as well as the
  // name.
  EXPECT_EQ(r.git(r.work, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/remote-only");
}

// main: initial - m1 - merge(m1, s1); side: initial - s1.
struct MergedHistory {
  GitRepos r;
  std::string root, m1, s1, merge;
  MergedHistory() {
    root = r.git(r.work, {"rev-parse", "HEAD"});
    r.git(r.work, {"checkout", "-q", "-b", "side"});
    // Made before m1, so it has the earlier date and the log lists it after m1.
    s1 = r.commit_file(r.work, "side.txt", "side\n", "side work");
    r.git(r.work, {"checkout", "-q", "main"});
    // The subject contains "||", which is also what separates the fields of a log line, to show
    // how such a subject is split.
    m1 = r.commit_file(r.work, "main.txt", "main\n", "a || b in the subject");
    r.git(r.work, {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    merge = r.git(r.work, {"rev-parse", "HEAD"});
  }
};

// Expects newest first: merge, m1, s1, root. The dates are predictable because each GitRepos
// starts its clock afresh and ticks once per git call. The merge is the 17th call, so it is dated
// 22:13:20 plus 17 minutes, 22:30:20 UTC. Over a hundred more calls before it would push it past
// midnight and break the day checked here.
TEST(GitHistory, StructuredHistoryOfAMerge) {
  MergedHistory h;
  auto log = git::log_detail(h.r.work.string(), std::nullopt);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 4u);
  const auto& merge = (*log)[0];
  EXPECT_EQ(merge.hash, h.merge);
  // The first parent is the branch that was merged into, the second the one merged in.
  EXPECT_EQ(merge.parents, h.m1 + " " + h.s1);
  EXPECT_EQ(merge.author, "Test User");
  EXPECT_EQ(merge.email, "test@example.com");
  EXPECT_EQ(merge.message, "merge side");
  EXPECT_EQ(merge.refs, "HEAD -> main");
  // The commit dates are fixed, in UTC.
  EXPECT_TRUE(merge.date.starts_with("2023-11-14 ") && merge.date.ends_with(" +0000")) << merge.date;

  const auto& spilled = (*log)[1];
  EXPECT_EQ(spilled.hash, h.m1);
  // The subject ends at its first "||". The rest, " b in the subject", and the separator before
  // the empty refs field both land in refs.
  EXPECT_EQ(spilled.message, "a ");
  EXPECT_EQ(spilled.refs, " b in the subject||");
  EXPECT_EQ((*log)[2].refs, "side");
  EXPECT_EQ(log->back().hash, h.root);
  EXPECT_EQ(log->back().parents, "");
  // Nothing was pushed after the clone, so origin's refs still point at the root.
  EXPECT_EQ(log->back().refs, "origin/main, origin/HEAD");

  EXPECT_EQ(git::log_detail(h.r.work.string(), 2)->size(), 2u);
  // A limit of 0 means no commits; only a missing limit selects the default.
  EXPECT_TRUE(git::log_detail(h.r.work.string(), 0)->empty());
}

TEST(GitHistory, TextViewsDrawTheMergeAsASecondLane) {
  MergedHistory h;
  auto graph = git::log_graph(h.r.work.string(), std::nullopt);
  ASSERT_TRUE(graph) << graph.error();
  // The blanks after the star make room for the second lane that a merge opens. The hash is cut to
  // seven characters.
  EXPECT_TRUE(graph->starts_with("*   " + h.merge.substr(0, 7) + " merge side")) << *graph;
  EXPECT_NE(graph->find("|\\"), std::string::npos) << *graph;
  EXPECT_NE(graph->find("| * "), std::string::npos) << *graph;
  EXPECT_EQ(graph->find("(HEAD"), std::string::npos) << "no decorations without --decorate";

  auto log = git::log(h.r.work.string(), 1);
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(log->starts_with("*   " + h.merge.substr(0, 7) + " (HEAD -> main) merge side\n")) << *log;
  // Each commit is drawn with one star, so this counts commits even though the graph may add rows
  // of its own.
  EXPECT_EQ(std::count(log->begin(), log->end(), '*'), 1);
  EXPECT_EQ(git::log(h.r.work.string(), 0).value(), "");
}

TEST(GitHistory, DefaultCounts) {
  GitRepos r;
  // Enough commits to reach both defaults, made by one git process on top of the initial one.
  std::string stream;
  // Sixty commits and the initial one make 61, more than the larger default of 50. "data 1"
  // announces a message of exactly one byte, the "x".
  for (int i = 0; i < 60; ++i) {
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1'800'000'000 + i) +
              " +0000\ndata 1\nx\n";
    // Only the first commit has to name its parent, the tip already in the repository; without it
    // the import would start an unrelated root. The later ones follow on from the branch as the
    // import left it.
    if (i == 0) stream += "from refs/heads/main^0\n";
    stream += "\n";
  }
  platform::process::Options o;
  o.cwd = r.work;
  o.input = stream;
  auto imported = platform::process::run("git", {"fast-import", "--quiet", "--force"}, o);
  ASSERT_TRUE(imported && imported->success()) << (imported ? imported->err : imported.error());
  // fast-import moves the branch but leaves the index and the files alone.
  r.git(r.work, {"reset", "-q", "--hard", "main"});

  // Adds one because the text has no newline at its end. Lines equal commits here only because the
  // history is a straight line.
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
  EXPECT_EQ(lines(git::log(r.work.string(), std::nullopt).value()), 20);
  EXPECT_EQ(lines(git::log_graph(r.work.string(), std::nullopt).value()), 50);
  EXPECT_EQ(git::log_detail(r.work.string(), std::nullopt)->size(), 50u);
}

TEST(GitHistory, CommitDetailWithItsFiles) {
  GitRepos r;
  r.commit_file(r.work, "shrinks.txt", "1\n2\n3\n", "base");
  r.commit_file(r.work, "edited.txt", "a\nb\n", "base 2");
  r.commit_file(r.work, "grows.txt", "a\n", "base 3");
  r.commit_file(r.work, "gone.txt", "z\n", "base 4");
  r.write(r.work, "shrinks.txt", "1\n");
  r.write(r.work, "edited.txt", "a\nc\n");
  r.write(r.work, "grows.txt", "a\nb\nc\n");
  r.git(r.work, {"rm", "-q", "gone.txt"});
  // Double blanks, a non-ASCII letter and quotes: git's ordinary listings would quote this name,
  // so it must come back exactly as written.
  r.write(r.work, "two  blanks é \"q\".txt", "x\ny\n");
  r.write(r.work, "empty.txt", "");
  // The length is given because the literal holds NUL bytes and would otherwise end after "PNG".
  // Those bytes also make git treat the file as binary, which has no line counts.
  r.write(r.work, "image.bin", std::string("\x89PNG\0\0\x01", 7));
  r.git(r.work, {"add", "-A"});
  r.git(r.work, {"commit", "-q", "-m", "many"});
  std::string hash = r.git(r.work, {"rev-parse", "HEAD"});

  // An abbreviated hash is accepted, and the answer carries the full one.
  auto d = git::commit_detail(r.work.string(), hash.substr(0, 10));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->hash, hash);
  EXPECT_EQ(d->message, "many");
  EXPECT_EQ(d->refs, "HEAD -> main");
  struct Expect {
    std::string path, change_type;
    int insertions, deletions;
  };
  // As `git show --name-status` names them: a file that only gained or lost lines is modified,
  // a new one is added even when it is empty or binary.
  std::vector<Expect> want{{"edited.txt", "M", 1, 1},
                           {"empty.txt", "A", 0, 0},
                           {"gone.txt", "D", 0, 1},
                           {"grows.txt", "M", 2, 0},
                           {"image.bin", "A", 0, 0},
                           {"shrinks.txt", "M", 0, 2},
                           {"two  blanks é \"q\".txt", "A", 2, 0}};
  ASSERT_EQ(d->files.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d->files[i].path, want[i].path);
    EXPECT_EQ(d->files[i].change_type, want[i].change_type) << want[i].path;
    EXPECT_EQ(d->files[i].insertions, want[i].insertions) << want[i].path;
    EXPECT_EQ(d->files[i].deletions, want[i].deletions) << want[i].path;
  }

  // The root commit has no parent to compare with: no files.
  auto root = git::commit_detail(r.work.string(), r.git(r.work, {"rev-list", "--max-parents=0", "HEAD"}));
  ASSERT_TRUE(root) << root.error();
  EXPECT_TRUE(root->files.empty());

  // Ten hexadecimal digits pass the check of the form, so here the error is git's own.
  EXPECT_EQ(git::commit_detail(r.work.string(), "0000000000").error(), "fatal: bad revision '0000000000'");
}

TEST(GitHistory, HashesThatAreNotHexadecimalAreRefusedBeforeGitRuns) {
  GitRepos r;
  // If git received --output=<target> as an option it would create this file, so its absence at
  // the end shows that the argument did not get through.
  std::string target = (r.tmp.path() / "x").string();
  // "abc" is hexadecimal but too short, and "abcdefg" fails only on its last letter. Names that
  // git itself would resolve, such as HEAD and main~1, are refused as well.
  for (const std::string& hash :
       std::vector<std::string>{"--output=" + target, "HEAD", "-p", "abc", "main~1", "abcdefg"}) {
    EXPECT_EQ(git::commit_detail(r.work.string(), hash).error(), "Invalid commit hash: " + hash);
    EXPECT_EQ(git::commit_diff(r.work.string(), hash, "README.md").error(), "Invalid commit hash: " + hash);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace velkor
