// Output decoding across reads: cut characters are carried, invalid bytes never are.
#include <gtest/gtest.h>

#include "pty/utf8_stream.h"

namespace velkor::pty {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Stream, CarriesOnlyTheCutOffCharacter) {
  struct Case {
    std::string first, second, out1, out2;
  };
  const Case cases[] = {
      {"ab\xC3", "\xA9z", "ab", "\xC3\xA9z"},              // é split 1+1
      {"\xE2\x82", "\xAC", "", "\xE2\x82\xAC"},            // € split 2+1
      {"x\xF0\x9F\x98", "\x80", "x", "\xF0\x9F\x98\x80"},  // 😀 split 3+1
      {"\xFF"
       "abc",
       "", kFffd + "abc", ""},                                      // invalid lead byte
      {"\xC3(", "", kFffd + "(", ""},                               // lead byte without continuation
      {"\xED\xA0\x80", "", kFffd + kFffd + kFffd, ""},              // surrogate, three maximal subparts
      {"\xC0\xAF", "", kFffd + kFffd, ""},                          // overlong
      {"\xF4\x90\x80\x80", "", kFffd + kFffd + kFffd + kFffd, ""},  // above U+10FFFF
      {"\xE2\x82"
       "A",
       "", kFffd + "A", ""},  // truncated in the middle
  };
  for (const auto& c : cases) {
    std::string tail = c.first;
    EXPECT_EQ(take_decoded(tail), c.out1) << testing::PrintToString(c.first);
    EXPECT_LE(tail.size(), 3u);
    tail += c.second;
    EXPECT_EQ(take_decoded(tail), c.out2) << testing::PrintToString(c.first);
    EXPECT_TRUE(tail.empty());
  }
}

TEST(Utf8Stream, InvalidBytesBeforeACutCharacterLeaveOnlyTheCut) {
  std::string tail =
      "\xFF\xFE"
      "ok\xE2";
  EXPECT_EQ(take_decoded(tail), kFffd + kFffd + "ok");
  EXPECT_EQ(tail, "\xE2");
}

TEST(Utf8Stream, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
}

}  // namespace
}  // namespace velkor::pty
