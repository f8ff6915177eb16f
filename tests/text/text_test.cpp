// The shared text helpers that other programs and the interface depend on exactly: quoting for
// a shell, and case mapping.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>
#include <random>

#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::text {
namespace {

TEST(ShellQuote, Table) {
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds \'
  // and opens it again. The input '' therefore becomes ten characters: an opening quote, that
  // four-character sequence twice, and a closing quote.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", R"('it'\''s')"},
      {"a b", "'a b'"},
      {"$HOME", "'$HOME'"},
      {"''", R"(''\'''\''')"},
      {"line\nnext", "'line\nnext'"},
      {"`x` \\ \"y\" ; & | *", "'`x` \\ \"y\" ; & | *'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell_quote(in), want) << in;
}

TEST(Csv, Rfc4180Table) {
  using Records = std::vector<std::vector<std::string>>;
  // A final line break ends the last record and doesn't begin another, so "a,b\n1,2" and the same
  // text with \n added both give two records. Empty input gives no record, while a lone "\n" gives
  // one record with one empty field. A comma at the end still opens a field: "a," has two.
  const std::pair<std::string, Records> cases[] = {
      {"", {}},
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      // "" inside quotes is one quote; a line break inside quotes stays in the field.
      {"v\n\"say \"\"hi\"\"\"\n\"a\nb\"\n", {{"v"}, {"say \"hi\""}, {"a\nb"}}},
      {"\"x,y\",z\n", {{"x,y", "z"}}},
      {"\"a\r\nb\"\r\n", {{"a\r\nb"}}},
      // An empty line is one empty field: a one-column NULL row.
      {"v\n\n1\n", {{"v"}, {""}, {"1"}}},
      {"\n", {{""}}},
      {"\"\"\n", {{""}}},
      {"a,\n", {{"a", ""}}},
      {"a,", {{"a", ""}}},
      {",\n", {{"", ""}}},
      {"a|b,c\n", {{"a|b", "c"}}},
      {"Grüße,世界\n", {{"Grüße", "世界"}}},
      // Malformed text still reads.
      {"a\"b,c\n", {{"a\"b", "c"}}},
      {"\"open,to the end", {{"open,to the end"}}},
      {"\"q\"tail,x\n", {{"qtail", "x"}}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_csv(in), want) << in;
}

TEST(PercentEncode, EverythingButUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("p@ss:w/rd"), "p%40ss%3Aw%2Frd");
  EXPECT_EQ(percent_encode("a b%?#[]+"), "a%20b%25%3F%23%5B%5D%2B");
  // Encoding works on bytes, so a character of two UTF-8 bytes becomes two escapes.
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  // The round trip covers a control byte and \xff, which is never valid UTF-8: decoding has to
  // give back raw bytes, not checked text.
  EXPECT_EQ(percent_decode(percent_encode("any \x01 byte \xff")), "any \x01 byte \xff");
}

// What matters is what a real shell makes of it: the same text back, whatever it holds.
TEST(ShellQuote, AShellReadsTheTextBack) {
  for (std::string s : {"", "it's", "don't 'stop'", "$(touch /tmp/x) `id` $HOME", "a\nb", "-n", "ü \\ *"}) {
    // printf '%s' adds no newline and leaves backslashes in its argument alone, so the output can
    // be compared byte for byte. Since the format comes first, "-n" is plain data here.
    auto r = platform::process::run("/bin/sh", {"-c", "printf '%s' " + shell_quote(s)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, s);
  }
}

// A tilde the remote shell must still expand stays outside the quotes; everything else is quoted.
TEST(ShellQuotePath, TildeStaysForTheShell) {
  // Only a leading "~" or "~/" stays bare. "~/r/a b'c" keeps its first two characters and the rest
  // is quoted as usual, while "~user/x" and "x/~/y" are quoted whole and so name literal paths.
  const std::pair<std::string, std::string> cases[] = {
      {"~", "~"},
      {"~/", "~/"},
      {"~/r/a b'c", R"(~/'r/a b'\''c')"},
      {"~user/x", "'~user/x'"},
      {"/srv/app", "'/srv/app'"},
      {"", "''"},
      {"x/~/y", "'x/~/y'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell_quote_path(in), want) << in;
  auto home = platform::process::run("/bin/sh", {"-c", "printf '%s' " + shell_quote_path("~/a b")});
  ASSERT_TRUE(home) << home.error();
  // getenv may return null, which std::string must not be built from.
  EXPECT_EQ(home->out, std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/a b");
}

TEST(Lower, UnicodeDefaultMappingInEveryLocale) {
  // Some results need more than a letter-by-letter table: the last sigma of a word becomes ς, İ
  // becomes i plus a combining dot (two code points), and the invalid byte \xFF comes out as
  // U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"README.md", "readme.md"}, {"CAFÉ", "café"}, {"ÀÉÎÕÜ", "àéîõü"}, {"ΣΑΣ", "σας"},
      {"İ", "i\xCC\x87"},         {"I", "i"},       {"ß", "ß"},         {"", ""},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower(in), want) << in;

  // A Turkish default locale would make "I" a dotless "ı".
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  // The default locale belongs to the whole process, so it has to be put back before other tests
  // run.
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // EXPECT, not ASSERT: a wrong mapping must not return before the locale is restored.
  EXPECT_EQ(lower("INDEX \xC3\x89"), "index \xC3\xA9");
  icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace velkor::text

namespace velkor::text {
namespace {

TEST(EqualsAsciiNocase, OnlyAsciiLettersFoldTheirCase) {
  // "[" and "{" (0x5B, 0x7B) differ only in bit 0x20, as "A" and "a" do, and so do "@" and "`".
  // They catch a fold that flips the bit without checking for a letter. The same bit separates the
  // second bytes of "Ä" and "ä".
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"zorp", "ZoRP", true}, {"", "", true},    {"a_b", "A_B", true}, {"zorp", "zorp ", false},
      {"Ä", "ä", false},      {"[", "{", false}, {"@", "`", false},    {"a\xff", "A\xff", true},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(equals_ascii_nocase(a, b), equal) << a << " " << b;
}

}  // namespace
// The 16-byte check answers as the check a character at a time does: every kind of broken
// sequence, each at every place around the blocks' edges, and random mixtures.
TEST(IsUtf8, BlocksAgreeWithCharacters) {
  // Keep the nine valid pieces first, because the random rounds below pick from them by index.
  // Many pieces sit on a limit: ED 9F BF is U+D7FF, the last code point before the surrogates, and
  // ED A0 80 would be the first surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 is one past it.
  const std::vector<std::pair<std::string, bool>> pieces = {{"a", true},
                                                            {"\xC3\xA9", true},
                                                            {"\xE2\x82\xAC", true},
                                                            {"\xF0\x9F\x98\x80", true},
                                                            {"\xED\x9F\xBF", true},
                                                            {"\xEF\xBF\xBF", true},
                                                            {"\xF4\x8F\xBF\xBF", true},
                                                            {"\xE0\xA0\x80", true},
                                                            {"\xF0\x90\x80\x80", true},
                                                            {"\xC3", false},
                                                            {"\x80", false},
                                                            {"\xFF", false},
                                                            {"\xC0\xAF", false},
                                                            {"\xC1\xBF", false},
                                                            {"\xE0\x80\x80", false},
                                                            {"\xED\xA0\x80", false},
                                                            {"\xF4\x90\x80\x80", false},
                                                            {"\xF0\x80\x80\x80", false},
                                                            {"\xF5\x80\x80\x80", false},
                                                            {"\xE2\x82", false},
                                                            {"\xF0\x9F\x98", false},
                                                            {"\xC3\xA9\x80", false}};
  for (const auto& [piece, valid] : pieces) {
    // Offsets 0 to 34 cover two 16-byte blocks and the start of a third. With 15 bytes before it,
    // a three-byte piece has one byte in the first block and two in the second.
    for (std::size_t before = 0; before <= 34; ++before) {
      // With nothing after it, a cut-off sequence meets the end of the text; otherwise it meets a
      // "y" where a continuation byte is due. The padding is ASCII, so the piece alone decides the
      // answer.
      for (std::size_t after : {0u, 1u, 15u, 16u}) {
        const std::string s = std::string(before, 'x') + piece + std::string(after, 'y');
        ASSERT_EQ(text::is_utf8(s), valid) << before << " " << after << " " << piece.size();
        ASSERT_EQ(text::is_utf8_bytewise(s), valid) << before << " " << after;
      }
    }
  }
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    const bool raw = round % 5 == 0;
    for (int i = static_cast<int>(rng() % 48); i > 0; --i) {
      // Every fifth round uses raw bytes. Of the others, those divisible by three join only valid
      // pieces, so long valid texts occur too: round 3 does this, while round 15 is raw.
      if (raw) s.push_back(static_cast<char>(rng() % 256));
      else s += pieces[rng() % (round % 3 == 0 ? 9 : pieces.size())].first;
    }
    // The two checks are only compared with each other, since broken pieces can join into valid
    // text: \xC3 followed by \x80 is "À".
    ASSERT_EQ(text::is_utf8(s), text::is_utf8_bytewise(s)) << ::testing::PrintToString(s);
  }
}

}  // namespace velkor::text
