// The shared text helpers that other programs and the interface depend on exactly: quoting for
// a shell, and case mapping.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>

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

// A tilde the remote shell must still expand stays outside the quotes; everything else is quoted.
TEST(ShellQuotePath, TildeStaysForTheShell) {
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
  EXPECT_EQ(home->out, std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/a b");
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
