// The readers of git's output that the local and the remote git commands share.
#include <gtest/gtest.h>

#include "git/parse.h"

namespace velkor::git {
namespace {

using namespace std::string_literals;

TEST(GitParse, StatusLetters) {
  // The code has two columns, the index first and the working tree second. A single change gives
  // the same letter in either column, so "M " and " M" are both M. "AM" counts as added, while
  // "AD" keeps both letters.
  const std::vector<std::pair<std::string, std::string>> table{
      {"??", "U"},
      {"M ", "M"},
      {" M", "M"},
      {"MM", "M"},
      {"A ", "A"},
      {" A", "A"},
      {"AM", "A"},
      {"D ", "D"},
      {" D", "D"},
      {"R ", "R"},
      {" R", "R"},
      {"C ", "C"},
      {" C", "C"},
      {"!!", "I"},
      // Conflicts and other pairs stay as they are, without blanks.
      {"UU", "UU"},
      {"AA", "AA"},
      {"RM", "RM"},
      {"AD", "AD"},
      {" T", "T"},
      {"T ", "T"}};
  for (const auto& [code, letter] : table) EXPECT_EQ(status_letter(code), letter) << '"' << code << '"';
}

TEST(GitParse, PorcelainListingWithNulSeparators) {
  std::string text =
      "?? with space.txt\0 M caf\xC3\xA9.txt\0R  new \"name\".txt\0old\\name.txt\0"
      "A  \ttab lead\0 C copy\0src\0??\0"s;
  auto e = parse_porcelain_z(text);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].code, "??");
  EXPECT_EQ(e[0].path, "with space.txt");
  EXPECT_EQ(e[1].path, "caf\xC3\xA9.txt");
  EXPECT_FALSE(e[1].orig_path);
  EXPECT_EQ(e[2].code, "R ");
  EXPECT_EQ(e[2].path, "new \"name\".txt");
  // For a rename the new path comes first and the old one follows as a record of its own. It must
  // be consumed with the entry, or it would be read as the next status line.
  EXPECT_EQ(e[2].orig_path, "old\\name.txt");
  EXPECT_EQ(e[3].path, "\ttab lead") << "a path is never trimmed";
  EXPECT_EQ(e[4].path, "copy");
  // A copy marked in the second column has a source record too.
  EXPECT_EQ(e[4].orig_path, "src");
}

TEST(GitParse, CommitLines) {
  // The fields are hash, parents, author, email, date, subject and refs. The empty line gives no
  // commit, and the "\r" before the first newline must not end up in refs.
  auto c = parse_commit_lines(
      "h1||p1 p2||Ann||a@x||2024-01-02 03:04:05 +0100||Merge it||HEAD -> main, tag: v1\r\n"
      "\n"
      "h2||||Bob||b@x||d||a || b||\n"
      "h3||p\n"
      "   \n");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].hash, "h1");
  EXPECT_EQ(c[0].parents, "p1 p2");
  EXPECT_EQ(c[0].date, "2024-01-02 03:04:05 +0100");
  EXPECT_EQ(c[0].refs, "HEAD -> main, tag: v1");
  // A subject holding "||" ends at it; the rest and the separators land in refs.
  EXPECT_EQ(c[1].parents, "");
  // "a || b||" splits at the first separator: the message is "a " and refs takes " b||", closing
  // separator included.
  EXPECT_EQ(c[1].message, "a ");
  EXPECT_EQ(c[1].refs, " b||");
  // A line that stops early is still a commit; the fields it lacks are empty.
  EXPECT_EQ(c[2].parents, "p");
  EXPECT_EQ(c[2].author, "");
  EXPECT_EQ(c[2].refs, "");
  // A line of blanks is not skipped: it is a commit with a hash of blanks.
  EXPECT_EQ(c[3].hash, "   ");
}

TEST(GitParse, NumstatLines) {
  // Nine lines give seven files: "5\tonly-two" has too few fields and the empty line has none.
  auto f = parse_numstat_lines(
      "3\t0\tadded.txt\n"
      "0\t2\tshrunk.txt\n"
      "-\t-\timage.png\n"
      "0\t0\tempty.txt\n"
      "1\t1\ttwo  blanks\there.txt\n"
      "+4\t1\tnbsp\xC2\xA0split\n"
      "99999999999\t1\thuge.txt\n"
      "5\tonly-two\n"
      "\n");
  struct Want {
    std::string path, change_type;
    std::int32_t ins, del;
  };
  // With counts alone the kind of change is a guess: only insertions give A, only deletions D,
  // both or neither M. The dashes of a binary file count as 0. 99999999999 does not fit 32 bits
  // and also becomes 0, which leaves "0 and 1" and so D. Paths are put together again from their
  // words, so a run of blanks, a tab or a no-break space becomes one blank.
  std::vector<Want> want{{"added.txt", "A", 3, 0}, {"shrunk.txt", "D", 0, 2},          {"image.png", "M", 0, 0},
                         {"empty.txt", "M", 0, 0}, {"two blanks here.txt", "M", 1, 1}, {"nbsp split", "M", 4, 1},
                         {"huge.txt", "D", 0, 1}};
  ASSERT_EQ(f.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(f[i].path, want[i].path);
    EXPECT_EQ(f[i].change_type, want[i].change_type) << want[i].path;
    EXPECT_EQ(f[i].insertions, want[i].ins) << want[i].path;
    EXPECT_EQ(f[i].deletions, want[i].del) << want[i].path;
  }
}

TEST(GitParse, NumstatWithNulSeparators) {
  // With NUL separators the path is everything after the second tab, so blanks, tabs and quotes
  // survive. A rename leaves that place empty and adds two records, the old name and then the new.
  auto f = parse_numstat_z(
      "1\t0\ttwo  blanks\tand tab \"q\" \xC3\xA9\0-\t-\tbin\0"
      "2\t2\t\0old name\0new name\0"s);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].path, "two  blanks\tand tab \"q\" \xC3\xA9");
  EXPECT_EQ(f[0].change_type, "A");
  EXPECT_EQ(f[1].path, "bin");
  EXPECT_EQ(f[1].change_type, "M");
  // The file is known by its new name, the one a name-status listing is matched against later.
  EXPECT_EQ(f[2].path, "new name");
  EXPECT_EQ(f[2].insertions, 2);
}

TEST(GitParse, NameStatusLettersReplaceTheCountsGuess) {
  // The counts alone would make "grew" an A and "shrank" a D, though both files existed before;
  // the listing below corrects them to M.
  auto f = parse_numstat_z(
      "3\t0\tgrew\0-\t-\tnew.bin\0"
      "0\t2\tshrank\0"
      "1\t1\t\0old\0moved\0"
      "1\t0\tunlisted\0"
      "1\t1\tboth\0"s);
  // The similarity score is dropped, so R087 becomes R, and a renamed file is matched by its new
  // path. The newline before one of the letters is skipped. "unlisted" does not occur here and
  // keeps the A guessed from its counts.
  apply_name_status_z(f, "M\0grew\0A\0new.bin\0\nM\0shrank\0R087\0old\0moved\0MM\0both\0"s);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& x : f) got.emplace_back(x.path, x.change_type);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{
                {"grew", "M"}, {"new.bin", "A"}, {"shrank", "M"}, {"moved", "R"}, {"unlisted", "A"}, {"both", "MM"}}));
  // A listing cut short changes nothing it cannot read whole.
  auto g = parse_numstat_z("1\t0\tx\0"s);
  // R100 needs two paths and only one is there, so the entry keeps its guess.
  apply_name_status_z(g, "R100\0x"s);
  EXPECT_EQ(g[0].change_type, "A");
}

TEST(GitParse, SignedNumbers) {
  // The whole text must be one decimal number with at most one sign. 2147483647 is the largest
  // value that fits, and one more gives no value instead of wrapping. The smallest is written as
  // -2147483647 - 1 because 2147483648 on its own is too large for an int.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> table{{"0", 0},
                                                                               {"+7", 7},
                                                                               {"-7", -7},
                                                                               {"2147483647", 2147483647},
                                                                               {"-2147483648", -2147483647 - 1},
                                                                               {"2147483648", std::nullopt},
                                                                               {"", std::nullopt},
                                                                               {"-", std::nullopt},
                                                                               {"+-1", std::nullopt},
                                                                               {" 1", std::nullopt},
                                                                               {"1 ", std::nullopt},
                                                                               {"1.0", std::nullopt},
                                                                               {"0x1", std::nullopt}};
  for (const auto& [in, out] : table) EXPECT_EQ(parse_i32(in), out) << '"' << in << '"';
}

TEST(GitParse, OwnerAndRepoFromTheOriginUrl) {
  // The forms differ in which end counts: after "git@host:" the first two parts are taken, so
  // a/b/c.git gives a/b, while a URL gives its last two, so x/a/b/c.git/ gives b/c. Repeated .git
  // endings are all removed. Local paths and file URLs name no owner, even with enough parts, and
  // an empty owner or repository gives no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table{
      {"git@github.com:a/b.git", "a/b"},
      {"git@github.com:a/b/c.git", "a/b"},
      {"https://github.com/a/b.git", "a/b"},
      {"https://host/x/a/b/c.git/", "b/c"},
      {"ssh://git@host:22/a/b.git.git", "a/b"},
      {"/srv/repos/a/b", std::nullopt},
      {"../a/b.git", std::nullopt},
      {"../origin", std::nullopt},
      {"./x/y", std::nullopt},
      {"file:///srv/a/b.git", std::nullopt},
      {"host.example:a/b.git", "a/b"},
      {"https://host/b.git", std::nullopt},
      {"single", std::nullopt},
      {"git@host:nopath", std::nullopt},
      {"git@host-without-colon/a/b", std::nullopt},
      {"https://host/.git", std::nullopt},
      {"git@host:/b.git", std::nullopt}};
  for (const auto& [url, want] : table) EXPECT_EQ(parse_remote_owner_repo(url), want) << url;
}

}  // namespace
}  // namespace velkor::git
