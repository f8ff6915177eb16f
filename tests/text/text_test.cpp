// The shared text helpers that other programs and the interface depend on exactly: quoting for
// a shell, and case mapping.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::text {
namespace {

TEST(ShellQuote, Table) {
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

// What matters is what a real shell makes of it: the same text back, whatever it holds.
TEST(ShellQuote, AShellReadsTheTextBack) {
  for (std::string s : {"", "it's", "don't 'stop'", "$(touch /tmp/x) `id` $HOME", "a\nb", "-n", "ü \\ *"}) {
    auto r = platform::process::run("/bin/sh", {"-c", "printf '%s' " + shell_quote(s)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, s);
  }
}

TEST(Lower, UnicodeDefaultMappingInEveryLocale) {
  const std::pair<std::string, std::string> cases[] = {
      {"README.md", "readme.md"}, {"CAFÉ", "café"}, {"ÀÉÎÕÜ", "àéîõü"}, {"ΣΑΣ", "σας"},
      {"İ", "i\xCC\x87"},          {"I", "i"},       {"ß", "ß"},           {"", ""},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower(in), want) << in;

  // A Turkish default locale would make "I" a dotless "ı".
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(lower("INDEX \xC3\x89"), "index \xC3\xA9");
  icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace velkor::text

namespace velkor::text {
namespace {

TEST(EqualsAsciiNocase, OnlyAsciiLettersFoldTheirCase) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"zorp", "ZoRP", true}, {"", "", true},        {"a_b", "A_B", true},   {"zorp", "zorp ", false},
      {"Ä", "ä", false},      {"[", "{", false},     {"@", "`", false},      {"a\xff", "A\xff", true},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(equals_ascii_nocase(a, b), equal) << a << " " << b;
}

}  // namespace
}  // namespace velkor::text
