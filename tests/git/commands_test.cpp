// The git panel's commands through the command bridge: lanes, argument keys, answers.
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <map>
#include <set>

#include "commands/git_cmd.h"
#include "git/git_repo.h"
#include "bridge/bridge_fixture.h"

namespace velkor {
namespace {

using test::GitRepos;
namespace fs = std::filesystem;

// Calls the git commands by name with JSON arguments, as registered in a bridge table, and checks
// the answers against git run directly in a temporary repository. The table itself is examined for
// lanes and queues, while the other tests go through call, which returns either the answer or the
// error text. GoogleTest builds a new fixture object for each test, so commits, configuration and
// hooks made in one test do not reach the next.
class GitCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::git::register_commands(f.table); }
  Result<Json> call(std::string_view name, Json args) { return f.call(name, std::move(args)); }
  std::string dir() const { return r.work.string(); }
  // Members are destroyed in reverse order, so the repository's folder is still there while the
  // bridge fixture shuts down.
  GitRepos r;
  test::BridgeFixture f;
};

TEST_F(GitCommands, StatusAndChangesRunOnThePoolTheRestOnTheirRepositorysSlowLane) {
  // These nine commands only answer a question. Of the 18 registered, two more run on the pool,
  // and the remaining seven must not be marked answer_only, since dropping one would lose a change
  // the user asked for.
  const std::set<std::string> reads = {"git_branch_list", "git_log",           "git_log_graph",
                                       "git_log_detail",  "git_commit_detail", "git_commit_diff",
                                       "git_diff",        "git_show",          "git_read_file"};
  std::map<std::string, bridge::Lane> lanes;
  for (const auto& [name, lane] : f.table.list()) lanes[name] = lane;
  // A newly registered command fails here until its lane and, if it only reads, its place in the
  // set above have been decided.
  EXPECT_EQ(lanes.size(), 18u);
  for (const auto& [name, lane] : lanes) {
    bool pooled = name == "git_status" || name == "git_changes";
    EXPECT_EQ(lane, pooled ? bridge::Lane::Async : bridge::Lane::Sync) << name;
    const auto& runs = f.table.find(name)->runs;
    if (pooled) {
      EXPECT_EQ(runs.queue, bridge::Queue::Pool) << name;
      continue;
    }
    // Off the settings lane, in order per repository (a file by its own path); a read of a
    // page that has gone need not run.
    EXPECT_EQ(runs.queue, bridge::Queue::Slow) << name;
    // The key names the argument whose value picks the queue. git_read_file takes no dir, so its
    // own path has to serve.
    EXPECT_EQ(runs.key, name == "git_read_file" ? "path" : "dir") << name;
    EXPECT_EQ(runs.answer_only, reads.contains(name)) << name;
  }
}

TEST_F(GitCommands, RecordsKeepTheirKeysAndOrder) {
  // The file is never added to the index, so it tests an untracked path, and the blank in its name
  // would expose output that was split at spaces.
  r.write(r.work, "a b.txt", "1\n");
  auto status = call("git_status", {{"dir", dir()}});
  ASSERT_TRUE(status) << status.error();
  auto& s = *status;
  std::vector<std::string> keys;
  // Collects the keys in the order the answer carries them, which the comparison with a vector
  // then checks along with their names.
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"repo_path", "repo_name", "branch", "files", "ahead", "behind", "upstream",
                                            "is_worktree", "worktree_of"}));
  EXPECT_EQ(s["upstream"], "origin/main");
  EXPECT_EQ(s["worktree_of"], nullptr);
  EXPECT_EQ(s["files"], Json::parse(R"([{"path":"a b.txt","status":"U","staged":false}])"));

  auto changes = call("git_changes", {{"dir", dir()}});
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 1u);
  // The first 60 characters end with the quote that opens the next key. This fixes the leading
  // fields and their order, and shows that another field follows, without naming it.
  EXPECT_EQ((*changes)[0].dump().substr(0, 60), R"({"path":"a b.txt","status":"U","additions":1,"deletions":0,")");

  // No git_add came before: with stagedOnly left out, the commit takes the untracked file too. The
  // detail below accordingly lists it as added, with one insertion.
  auto commit = call("git_commit", {{"dir", dir()}, {"message", "one"}});
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ((*commit)["success"], true);
  EXPECT_EQ(commit->begin().key(), "success");
  // The reported hash must be the full one that rev-parse prints, because it is handed on to
  // git_commit_detail as it stands.
  EXPECT_EQ((*commit)["commit_hash"], r.git(r.work, {"rev-parse", "HEAD"}));

  auto detail = call("git_commit_detail", {{"dir", dir()}, {"hash", (*commit)["commit_hash"]}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["files"], Json::parse(R"([{"path":"a b.txt","change_type":"A","insertions":1,"deletions":0}])"));
  auto log = call("git_log_detail", {{"dir", dir()}, {"maxCount", 1}});
  ASSERT_TRUE(log) << log.error();
  keys.clear();
  for (auto it = (*log)[0].begin(); it != (*log)[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "parents", "author", "email", "date", "message", "refs"}));
}

TEST_F(GitCommands, ArgumentsAreDecodedFromTheirKeys) {
  r.commit_file(r.work, "f.txt", "a\n", "f");
  std::string hash = r.git(r.work, {"rev-parse", "HEAD"});
  EXPECT_EQ(call("git_commit_diff", {{"dir", dir()}, {"hash", hash}, {"filePath", "f.txt"}})
                ->get<std::string>()
                .substr(0, 10),
            "diff --git");
  EXPECT_EQ(*call("git_show", {{"dir", dir()}, {"path", "f.txt"}}), "a");
  EXPECT_EQ(*call("git_read_file", {{"path", (r.work / "f.txt").string()}}), "a\n");
  // Covers what JSON text must escape (quote, backslash, tab, a control byte, CR and LF) next to
  // two-byte and four-byte UTF-8 characters, which have to survive intact.
  std::ofstream(r.work / "odd.txt", std::ios::binary) << "quote\" back\\ tab\t \x01 \xC3\xBC\xF0\x9F\x98\x80\r\n";
  // call_text returns the answer as JSON text, so this compares the escaping itself; comparing
  // parsed values would accept any valid spelling.
  EXPECT_EQ(f.d().call_text("git_read_file", {{"path", (r.work / "odd.txt").string()}}).value(),
            bridge::json_text(Json("quote\" back\\ tab\t \x01 \xC3\xBC\xF0\x9F\x98\x80\r\n")));
  std::filesystem::remove(r.work / "odd.txt");
  EXPECT_EQ(*call("git_branch_list", {{"dir", dir()}}), Json::parse(R"(["main"])"));
  // An explicit null counts as an absent key, so both calls use the same default limit.
  EXPECT_EQ(*call("git_log", {{"dir", dir()}, {"maxCount", nullptr}}), *call("git_log", {{"dir", dir()}}));
  // An empty list of paths is accepted and answers with an empty string.
  EXPECT_EQ(*call("git_add", {{"dir", dir()}, {"paths", Json::array()}}), "");

  // Refused by the bridge before git runs.
  EXPECT_EQ(call("git_log", {{"dir", dir()}, {"maxCount", -1}}).error(),
            "invalid args `maxCount` for command `git_log`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call("git_log_graph", {{"dir", dir()}, {"maxCount", 1.5}}).error(),
            "invalid args `maxCount` for command `git_log_graph`: invalid type: floating point `1.5`, expected u32");
  // Argument keys are matched exactly: file_path does not stand in for filePath, and the error
  // names the key that was expected.
  EXPECT_EQ(
      call("git_commit_diff", {{"dir", dir()}, {"hash", hash}, {"file_path", "f.txt"}}).error(),
      "invalid args `filePath` for command `git_commit_diff`: command git_commit_diff missing required key filePath");
  EXPECT_EQ(call("git_add", {{"dir", dir()}, {"paths", "f.txt"}}).error(),
            "invalid args `paths` for command `git_add`: invalid type: string \"f.txt\", expected a sequence");
  EXPECT_EQ(call("git_commit", {{"dir", dir()}}).error(),
            "invalid args `message` for command `git_commit`: command git_commit missing required key message");

  // A path holding a NUL byte would reach the system cut short at the NUL, naming another file
  // ("f.txt\0.png" is f.txt): it is refused whole.
  const std::string nul("\0.png", 5);
  // One call with a NUL in one argument; key is the argument that the error must name.
  struct NulCase {
    const char* cmd;
    Json args;
    const char* key;
  };
  // The suffix is built with an explicit length of 5, since a string made from the bare literal
  // would stop at its leading NUL and be empty. In the git_add case the first path is fine and the
  // second is not, so each element of a list has to be checked.
  const std::vector<NulCase> nul_cases = {
      {"git_read_file", {{"path", (r.work / "f.txt").string() + std::string("\0.png", 5)}}, "path"},
      {"git_show", {{"dir", dir()}, {"path", "f.txt" + nul}}, "path"},
      {"git_diff", {{"dir", dir()}, {"path", "f.txt" + nul}}, "path"},
      {"git_commit_diff", {{"dir", dir()}, {"hash", hash}, {"filePath", "f.txt" + nul}}, "filePath"},
      {"git_add", {{"dir", dir()}, {"paths", {"f.txt", "f.txt" + nul}}}, "paths"},
      {"git_log", {{"dir", dir() + nul}}, "dir"},
      {"git_status", {{"dir", dir() + nul}}, "dir"},
  };
  for (const auto& c : nul_cases) {
    SCOPED_TRACE(c.cmd);
    auto refused = call(c.cmd, c.args);
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_TRUE(refused.error().starts_with(
        fmt::format("invalid args `{}` for command `{}`: invalid value: string ", c.key, c.cmd)))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with("\\u0000.png\", expected a path without NUL bytes")) << refused.error();
  }
  // Two commits are the repository's first one and f.txt, so none of the refused calls added
  // another.
  EXPECT_EQ(r.git(r.work, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(r.git(r.work, {"diff", "--cached", "--name-only"}), "");
}

// `stagedOnly` is optional: absent or false stage everything as before, true takes the index alone.
TEST_F(GitCommands, CommitTakesTheIndexAloneOnlyWhenAsked) {
  // The field committed lists the files expected in the new commit, and left is what git status
  // prints afterwards.
  struct Case {
    const char* name;
    Json staged_only;  // null: the key is left out
    std::string committed;
    std::string left;
  };
  // The cases that stage everything leave a clean tree behind, so each starts from one.
  const std::vector<Case> cases = {
      {"absent", nullptr, "kept-absent.txt\npicked-absent.txt", ""},
      {"false", false, "kept-false.txt\npicked-false.txt", ""},
      {"true", true, "picked-true.txt", "?? kept-true.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picked = std::string("picked-") + c.name + ".txt";
    // Each round makes two new files and stages only the picked one. The kept one is untracked, so
    // where it ends up tells whether the commit went beyond the index.
    r.write(r.work, picked, "picked\n");
    r.write(r.work, std::string("kept-") + c.name + ".txt", "kept\n");
    ASSERT_TRUE(call("git_add", {{"dir", dir()}, {"paths", {picked}}}));
    Json args = {{"dir", dir()}, {"message", c.name}};
    // Null here means that the key is not sent at all, which tests the default and not the
    // handling of an explicit null.
    if (!c.staged_only.is_null()) args["stagedOnly"] = c.staged_only;
    auto commit = call("git_commit", args);
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ((*commit)["success"], true) << commit->dump();
    // The empty format drops the commit header and leaves just the file names, which git lists in
    // sorted order: kept before picked.
    EXPECT_EQ(r.git(r.work, {"show", "--name-only", "--format=", "HEAD"}), c.committed);
    EXPECT_EQ(r.git(r.work, {"status", "--porcelain"}), c.left);
  }
  // A string is not converted to a boolean; guessing could turn a request for the index alone into
  // a commit of everything.
  EXPECT_EQ(call("git_commit", {{"dir", dir()}, {"message", "x"}, {"stagedOnly", "yes"}}).error(),
            "invalid args `stagedOnly` for command `git_commit`: invalid type: string \"yes\", expected a boolean");
}

// A folder the application is shown (an unpacked archive is enough) may name programs in its
// .git/config and .git/hooks. The application's own reads must start none of them; the user's
// commit still runs what the repository asks for.
TEST_F(GitCommands, ReadsStartNoneOfTheProgramsTheRepositoryNames) {
  // Marker and script lie outside the work tree, so neither turns up among the changed files
  // listed further down.
  const auto marker = r.tmp.path() / "ran";
  const auto prog = r.tmp.path() / "prog.sh";
  // Writes its arguments down and passes its input on, so that it works as filter and textconv.
  r.write(r.tmp.path(), "prog.sh", fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\ncat\n", marker.string()));
  // Git can only start the script if it is executable; without this bit the test would pass
  // without proving anything. The same holds for the hooks below.
  fs::permissions(prog, fs::perms::owner_all);
  // Git runs post-index-change whenever it writes the index, which a plain status may do to store
  // refreshed file times. That makes it a hook a read can set off.
  for (const char* hook : {"post-index-change", "pre-commit"}) {
    r.write(r.work / ".git/hooks", hook, fmt::format("#!/bin/sh\necho hook {} >> '{}'\n", hook, marker.string()));
    fs::permissions(r.work / ".git/hooks" / hook, fs::perms::owner_all);
  }
  // A second driver whose name holds a blank and "=", which "-c" could not name.
  r.write(r.work, ".gitattributes", "*.txt filter=evil\n*.dat diff=evil\n*.odd filter=odd=name\\ x\n");
  r.write(r.work, "a.txt", "one\n");
  r.write(r.work, "b.dat", "one\n");
  r.write(r.work, "c.odd", "one\n");
  // The files are committed before the configuration names any filter, so the stored blobs are the
  // plain bytes that later diffs compare with.
  r.git(r.work, {"add", "-A"});
  r.git_at(r.work, {"commit", "-q", "-m", "files"}, 1700000000);
  // A commit that carries a signature, which log.showSignature hands to gpg.program.
  std::string body = r.git(r.work, {"cat-file", "commit", "HEAD"});
  // The first empty line separates a commit's headers from its message. Inserting at its first
  // line feed makes gpgsig the last header, and the signature's further lines start with a blank
  // because that is how git continues a header.
  auto at = body.find("\n\n");
  body.insert(at, "\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEz\n -----END PGP SIGNATURE-----");
  r.write(r.tmp.path(), "signed", body + "\n");
  // Writes the edited text as a new commit object with a hash of its own. The signature need not
  // be valid: its presence is enough for git to call the configured program.
  const std::string signed_hash =
      r.git(r.work, {"hash-object", "-w", "-t", "commit", (r.tmp.path() / "signed").string()});
  // A soft reset moves the branch to the signed commit and leaves index and work tree alone, so
  // log and HEAD now meet the signature.
  r.git(r.work, {"reset", "-q", "--soft", signed_hash});
  const std::string p = prog.string();
  // Each entry is a separate way for git to start a program: the file monitor, clean, smudge and
  // process filters, textconv, the external diff and the signature check. The word after the path
  // reaches the script as an argument, so the marker tells which one ran. Since
  // filter.evil.required makes a missing or failing filter an error, switching off the command
  // alone would break the read.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"core.fsmonitor", p},
                                                        {"filter.evil.clean", p + " clean"},
                                                        {"filter.evil.smudge", p + " smudge"},
                                                        {"filter.evil.required", "true"},
                                                        {"filter.odd=name x.process", p + " process"},
                                                        {"filter.odd=name x.clean", p + " odd-clean"},
                                                        {"diff.evil.textconv", p + " textconv"},
                                                        {"diff.external", p + " external"},
                                                        {"log.showSignature", "true"},
                                                        {"gpg.program", p + " gpg"}}) {
    r.git(r.work, {"config", key, value});
  }
  // Same sizes, new times: git can tell them apart only by reading them through their filters.
  fs::remove(marker);
  r.write(r.work, "a.txt", "two\n");
  r.write(r.work, "b.dat", "two\n");
  r.write(r.work, "c.odd", "two\n");
  r.write(r.work, "new.txt", "new\n");
  ASSERT_FALSE(fs::exists(marker));

  struct ReadCase {
    const char* cmd;
    Json args;
  };
  // git_diff appears once per kind of file: a.txt with the clean filter, b.dat with textconv, and
  // c.odd with the driver whose name is hard to pass on a command line.
  const std::vector<ReadCase> reads = {
      {"git_status", {{"dir", dir()}}},
      {"git_changes", {{"dir", dir()}}},
      {"git_diff", {{"dir", dir()}, {"path", "a.txt"}}},
      {"git_diff", {{"dir", dir()}, {"path", "b.dat"}}},
      {"git_diff", {{"dir", dir()}, {"path", "c.odd"}}},
      {"git_commit_detail", {{"dir", dir()}, {"hash", signed_hash}}},
      {"git_commit_diff", {{"dir", dir()}, {"hash", signed_hash}, {"filePath", "b.dat"}}},
      {"git_show", {{"dir", dir()}, {"path", "b.dat"}}},
      {"git_log", {{"dir", dir()}}},
      {"git_log_graph", {{"dir", dir()}}},
      {"git_log_detail", {{"dir", dir()}}},
      {"git_branch_list", {{"dir", dir()}}},
  };
  std::map<std::string, Json> answers;
  for (const auto& c : reads) {
    SCOPED_TRACE(fmt::format("{} {}", c.cmd, c.args.dump()));
    auto answer = call(c.cmd, c.args);
    ASSERT_TRUE(answer) << answer.error();
    // A later call of the same command replaces the earlier answer, so git_diff ends up holding
    // the one for c.odd.
    answers[c.cmd] = *answer;
    EXPECT_FALSE(fs::exists(marker)) << r.read(r.tmp.path(), "ran");
    // Clearing the marker after each call ties a failure to the command that caused it and keeps
    // it from spilling over to the next.
    fs::remove(marker);
  }
  // The reads still tell what changed, by the files' own bytes.
  std::set<std::string> listed;
  for (const auto& f : answers["git_status"]["files"]) listed.insert(f["path"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "b.dat", "c.odd", "new.txt"}));
  // Three files differ from HEAD and new.txt is untracked, which makes four.
  EXPECT_EQ(answers["git_changes"].size(), 4u);
  EXPECT_TRUE(answers["git_diff"].get<std::string>().ends_with("-one\n+two")) << answers["git_diff"];
  EXPECT_EQ(answers["git_commit_detail"]["hash"], signed_hash);
  // The answer is the text at HEAD, although the file on disk now says two.
  EXPECT_EQ(answers["git_show"], "one");

  // The user's commit keeps git's behaviour: its hook and the filters run.
  auto commit = call("git_commit", {{"dir", dir()}, {"message", "mine"}});
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ((*commit)["success"], true) << commit->dump();
  const std::string ran = r.read(r.tmp.path(), "ran");
  EXPECT_NE(ran.find("hook pre-commit"), std::string::npos) << ran;
  // The script logs the arguments it was started with, so this word appears once a clean filter
  // has run.
  EXPECT_NE(ran.find("clean"), std::string::npos) << ran;
}

}  // namespace
}  // namespace velkor
