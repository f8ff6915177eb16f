// The readers of the status script's output and the remote lines, as pure functions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "git_remote/git_remote.h"
#include "platform/process/process.h"

namespace velkor::git_remote {
namespace {

using Files = std::vector<RemoteGitStatusFile>;

TEST(RemoteStatusParse, PorcelainLines) {
  // The first column wins when it is set and marks the file staged, so "MM a.txt" gives one entry,
  // "M" and true. With a blank first column the second one counts: " D gone.txt" gives "D" and
  // false. "UU" is the exception, set in both columns yet not staged. Entries keep the order of
  // the lines.
  const std::pair<std::string, Files> cases[] = {
      {" M a.txt", {{"a.txt", "M", false}}},
      {"MM a.txt\nM  b.txt\nAM c.txt", {{"a.txt", "M", true}, {"b.txt", "M", true}, {"c.txt", "A", true}}},
      {"UU both.txt\n D gone.txt\nD  staged-gone.txt",
       {{"both.txt", "U", false}, {"gone.txt", "D", false}, {"staged-gone.txt", "D", true}}},
      {"?? new.txt\r\n", {{"new.txt", "??", false}}},
      // Copies, type changes, intent-to-add and ignored entries give nothing; short lines neither.
      {"C  a -> b\n T t\n A ita\n!! ign\nM\n", {}},
      {"R  old.txt -> new.txt", {{"old.txt -> new.txt", "R", true}}},
      // Quoted names come back as stored, a rename's two sides each on its own.
      {R"(?? "a b.txt")", {{"a b.txt", "??", false}}},
      {R"( M "q\"uote")", {{"q\"uote", "M", false}}},
      {R"( M "back\\slash")", {{"back\\slash", "M", false}}},
      {R"(?? "\303\251t\303\251")", {{"\xC3\xA9t\xC3\xA9", "??", false}}},
      {R"(?? "tab\there")", {{"tab\there", "??", false}}},
      {R"(R  "a b" -> "c\"d")", {{"a b -> c\"d", "R", true}}},
      {R"(R  plain -> "new name")", {{"plain -> new name", "R", true}}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_status_output(text), want) << text;
}

TEST(RemoteStatusParse, CountsSectionsAndNames) {
  // An unreadable word counts as 0 but keeps its place, so "x 5" is 0 and 5. A lone number gives
  // no counts: "7" is 0 and 0, not 7 ahead. Signs are read, runs of blanks separate once, and a
  // third word is ignored.
  const std::pair<std::string, std::pair<int, int>> counts[] = {
      {"0\t2", {0, 2}}, {"3 0", {3, 0}}, {"", {0, 0}}, {"x 5", {0, 5}}, {"7", {0, 0}}, {" +4  -1 9\n", {4, -1}},
  };
  for (const auto& [text, want] : counts) {
    auto [a, b] = parse_ahead_behind(text);
    EXPECT_EQ(std::make_pair(int(a), int(b)), want) << text;
  }

  // Text before the first marker belongs to no section, and a section's first line shares the line
  // with its marker.
  const std::string out =
      "login banner\n===BRANCH===main\n===STATUS=== M a.txt\n?? b\n===AB===1\t2\r\n===REMOTE===git@h:o/r.git\n";
  EXPECT_EQ(extract_section(out, "===BRANCH==="), "main");
  // The leading blank must survive: it is the empty first column of the status line, and trimming
  // it would shift the path and the staged flag.
  EXPECT_EQ(extract_section(out, "===STATUS==="), " M a.txt\n?? b");
  EXPECT_EQ(extract_section(out, "===AB==="), "1\t2");
  EXPECT_EQ(extract_section(out, "===REMOTE==="), "git@h:o/r.git");
  EXPECT_EQ(extract_section(out, "===NONE==="), "");
  // A clean repository: the marker line alone.
  EXPECT_EQ(extract_section("===STATUS===\n===AB===\n", "===STATUS==="), "");

  // A folder of slashes alone has no last segment and comes back as it is.
  const std::pair<std::string, std::string> names[] = {
      {"/home/u/app/", "app"}, {"/srv/app", "app"}, {"app", "app"}, {"", ""}, {"///", "///"}, {"~/r/a b'c", "a b'c"},
  };
  for (const auto& [folder, want] : names) EXPECT_EQ(default_repo_name(folder), want) << folder;

  // A trailing slash and repeated ".git" endings are dropped first. One segment after the colon is
  // too little for a pair, and a plain path on disk gives none however many segments it has.
  const std::pair<std::string, std::optional<std::string>> urls[] = {
      {"git@example.com:acme/tool.git", "acme/tool"},
      {"git@example.com:acme", std::nullopt},
      {"git@example.com:group/sub/tool.git", "group/sub"},
      {"ssh://git@example.com:2222/acme/tool.git/", "acme/tool"},
      {"/srv/git/tool.git", std::nullopt},
      {"https://example.com/acme/tool.git.git", "acme/tool"},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : urls) EXPECT_EQ(parse_remote_owner_repo(url), want) << url;
}

TEST(RemoteLines, QuotedWordsTheShellReadsBack) {
  EXPECT_EQ(remote_git_line("/srv/app", {"log", "--oneline", "-n", "20"}),
            "cd '/srv/app' && git 'log' '--oneline' '-n' '20'");
  // The tilde stays outside the quotes because a shell expands it only when unquoted.
  EXPECT_TRUE(remote_git_line("~/work/app", {"status"}).starts_with("cd ~/'work/app' && git"));
  EXPECT_TRUE(remote_git_line("~", {"status"}).starts_with("cd ~ && git"));
  // The "./" in front keeps cd from reading a folder with a leading dash as an option.
  EXPECT_TRUE(remote_git_line("-x", {"status"}).starts_with("cd './-x' && git"));
  EXPECT_EQ(shell_path_word("-f"), "'./-f'");

  // Runs of slashes become one and the trailing one goes, except that root stays "/", which is
  // also the answer for an empty base. Quotes pass through untouched.
  const std::pair<std::string, std::string> bases[] = {
      {"", "/"}, {"/", "/"}, {"a//b///", "a/b"}, {"/srv/", "/srv"}, {"//x//y", "/x/y"}, {"it's", "it's"},
  };
  for (const auto& [in, want] : bases) EXPECT_EQ(normalize_base(in), want) << in;

  // The script's words survive a real shell: the base is printed back exactly, never expanded.
  for (std::string base : {"it's", "a\\b", "$(id)", "-n"}) {
    // The line is cut before its first " && cd ", so the shell runs only what sets BASE and then
    // prints it, without scanning any folder.
    auto line = scan_script(base);
    auto r =
        platform::process::run("/bin/sh", {"-c", line.substr(0, line.find(" && cd ")) + " && printf '%s' \"$BASE\""});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, base);
  }
}

TEST(RemoteGitCacheClock, LifetimeAndClearing) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads the local variable by reference, so moving it ages the records without
  // waiting.
  RemoteGitCache cache(RemoteGitClock{[&] { return now; }, [](auto) {}});
  RemoteGitRepoStatus s;
  s.branch = "main";
  cache.set(1, "/srv/app", s);
  ASSERT_TRUE(cache.get(1, "/srv/app"));
  EXPECT_FALSE(cache.get(1, "/srv/app/")) << "folders are keys as sent";
  EXPECT_FALSE(cache.get(2, "/srv/app"));
  // The limit is exclusive: a record is served at 29999 ms and gone at 30000. The read in between
  // does not renew it.
  now += std::chrono::milliseconds(29999);
  EXPECT_TRUE(cache.get(1, "/srv/app"));
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(cache.get(1, "/srv/app")) << "30 s old is stale";
  // Both records are stored afresh, so the misses below come from the clearing and not from age.
  cache.set(1, "/srv/app", s);
  cache.set(2, "/x", s);
  cache.invalidate_all();
  EXPECT_FALSE(cache.get(1, "/srv/app"));
  EXPECT_FALSE(cache.get(2, "/x"));
}

// However many folders a session polls within one lifetime, at most kMaxRecords are kept, the
// oldest going first.
TEST(RemoteGitCacheClock, KeepsAtMostItsBoundOfRecords) {
  auto now = std::chrono::steady_clock::time_point{};
  RemoteGitCache cache(RemoteGitClock{[&] { return now; }, [](auto) {}});
  RemoteGitRepoStatus s;
  // Ten more than the bound, so folders 0 to 9 must go and 10 is the oldest left.
  const std::size_t n = RemoteGitCache::kMaxRecords + 10;
  for (std::size_t i = 0; i < n; ++i) {
    // Each record gets its own time, which makes "oldest" unambiguous. The whole loop has to fit
    // in the 30 s lifetime, or the survivors would be stale too.
    now += std::chrono::milliseconds(1);
    cache.set(1, fmt::format("/srv/{}", i), s);
  }
  EXPECT_EQ(cache.size(), RemoteGitCache::kMaxRecords);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(cache.get(1, fmt::format("/srv/{}", i))) << i;
  EXPECT_TRUE(cache.get(1, "/srv/10"));
  EXPECT_TRUE(cache.get(1, fmt::format("/srv/{}", n - 1)));
  // A record stored again is new again: it outlives the ones stored between.
  cache.set(1, "/srv/10", s);
  now += std::chrono::milliseconds(1);
  // The cache is full, so a new folder pushes one out: "/srv/11", the oldest since "/srv/10" got a
  // fresh time.
  cache.set(1, "/srv/new", s);
  EXPECT_TRUE(cache.get(1, "/srv/10"));
  EXPECT_FALSE(cache.get(1, "/srv/11"));
}

}  // namespace
}  // namespace velkor::git_remote
