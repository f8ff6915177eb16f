// Pages of a transcript, the middle cut, and the re-joining of lines a terminal wrapped.
#include <gtest/gtest.h>

#include "cli_sessions/cli_sessions.h"

using namespace velkor::cli_sessions;

namespace {

// Content and timestamp both count from 1, so the text at a page's ends tells which messages it
// holds. Indexes are one lower: msgs[3] reads "4".
std::vector<CliChatMessage> numbered(std::size_t n) {
  std::vector<CliChatMessage> v;
  for (std::size_t i = 1; i <= n; ++i)
    v.push_back(CliChatMessage{.role = "user", .content = std::to_string(i), .timestamp = double(i)});
  return v;
}

// The unit may take several bytes, so n counts characters when the unit is a single character, not
// bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(FinalizeHistory, Pages) {
  struct Case {
    std::size_t count;
    std::uint64_t skip;
    std::size_t first, last;  // 1-based content of the page's ends; 0 for an empty page
    bool has_more, truncated;
  };
  // Pages are counted back from the newest message and hold at most 350. With 400 messages and no
  // skip the page is 51 to 400 and more remain; skipping 100 leaves 1 to 300, which all fit, so
  // has_more is false. truncated is still true there, because it reports messages missing at
  // either end. Skipping past the start, as with 10 and 20, gives an empty page that counts as
  // truncated.
  const std::vector<Case> cases = {
      {400, 0, 51, 400, true, true},  {400, 100, 1, 300, false, true}, {10, 20, 0, 0, false, true},
      {350, 0, 1, 350, false, false}, {351, 0, 2, 351, true, true},    {10, 0, 1, 10, false, false},
      {0, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.skip);
    auto r = finalize_history(numbered(c.count), c.skip);
    if (c.first == 0) {
      EXPECT_TRUE(r.messages.empty());
    } else {
      // front() and back() need a non-empty page, so a wrong size ends the test instead of reading
      // past it.
      ASSERT_EQ(r.messages.size(), c.last - c.first + 1);
      EXPECT_EQ(r.messages.front().content, std::to_string(c.first));
      EXPECT_EQ(r.messages.back().content, std::to_string(c.last));
    }
    EXPECT_EQ(r.has_more, c.has_more);
    EXPECT_EQ(r.truncated, c.truncated);
  }
}

TEST(FinalizeHistory, UsageFromNewestWithStatsEvenWhenSkipped) {
  auto msgs = numbered(10);
  msgs[3].stats = MessageStats{.tokens_in = 4};
  msgs[8].stats = MessageStats{.tokens_in = 9};
  // The skip exceeds the ten messages, so the page is empty, yet usage comes from the whole list.
  // The newest message has no stats, so the search goes on back to msgs[8] and stops before
  // msgs[3].
  auto r = finalize_history(msgs, 20);
  EXPECT_TRUE(r.messages.empty());
  ASSERT_TRUE(r.usage);
  EXPECT_EQ(r.usage->tokens_in, 9u);
  EXPECT_FALSE(finalize_history(numbered(3), 0).usage);
}

TEST(FinalizeHistory, CutsContentAndOutputOfThePage) {
  auto msgs = numbered(2);
  msgs[1].content = std::string(30000, 'c');
  msgs[1].output = std::string(13000, 'o');
  auto r = finalize_history(msgs, 0);
  // The result has exactly the cap's length, so the truncation marker counts towards it.
  EXPECT_EQ(char_count(r.messages[1].content), CONTENT_CAP);
  EXPECT_EQ(char_count(*r.messages[1].output), OUTPUT_CAP);
  EXPECT_FALSE(r.messages[0].output);

  // The messages come in already paged, with has_more and usage supplied by the caller. None of
  // them has stats, so the cost of 1.5 can only be the value passed in.
  auto paged = history_from_paged(msgs, 0, true, MessageStats{.cost = 1.5});
  EXPECT_EQ(char_count(paged.messages[1].content), CONTENT_CAP);
  EXPECT_TRUE(paged.truncated);
  EXPECT_TRUE(paged.has_more);
  EXPECT_EQ(paged.usage->cost, 1.5);
  // Either a skip or has_more is enough to mark the result truncated, even when no messages were
  // given.
  EXPECT_TRUE(history_from_paged({}, 1, false, std::nullopt).truncated);
  EXPECT_FALSE(history_from_paged({}, 0, false, std::nullopt).truncated);
}

TEST(TruncateMiddle, Cuts) {
  struct Case {
    std::string unit;  // one character, repeated
    std::size_t n, limit;
    std::size_t head, tail;  // 0/0: unchanged
    std::string marker;
  };
  // The marker's own length comes off the limit, and the rest splits 40 to 60, with the head
  // rounded down. For 30000 to 24000 the marker takes 30 characters, leaving 23970: 9588 in front
  // and 14382 behind. The number in the marker is the text's length minus the limit, not the
  // characters actually dropped. The euro sign takes three bytes, so its row shows that the
  // counting is by character.
  const std::vector<Case> cases = {
      {"a", 30000, 24000, 9588, 14382, "\n\n\u2026 [6000 chars truncated] \u2026\n\n"},
      {"a", 24000, 24000, 0, 0, ""},
      {"a", 24001, 24000, 9589, 14384, "\n\n\u2026 [1 chars truncated] \u2026\n\n"},
      {"\u20ac", 24001, 24000, 9589, 14384, "\n\n\u2026 [1 chars truncated] \u2026\n\n"},
      {"a", 13000, 12000, 4788, 7182, "\n\n\u2026 [1000 chars truncated] \u2026\n\n"},
      // A limit below the marker still keeps 32 characters around it.
      {"a", 100, 10, 12, 20, "\n\n\u2026 [90 chars truncated] \u2026\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " of " << c.unit << " to " << c.limit);
    const std::string text = repeat(c.unit, c.n);
    const std::string out = truncate_middle(text, c.limit);
    if (c.head == 0) {
      EXPECT_EQ(out, text);
      continue;
    }
    EXPECT_EQ(out, repeat(c.unit, c.head) + c.marker + repeat(c.unit, c.tail));
    // The row with limit 10 comes out at 12 + 28 + 20 = 60 characters, above its limit, so the
    // exact length holds for the large limits alone.
    if (c.limit >= 1000) {
      EXPECT_EQ(char_count(out), c.limit);
    }
  }
}

TEST(TruncateMiddle, KeepsTheRightEnds) {
  // Text of one repeated character cannot show which end was kept; distinct letters at both ends
  // can.
  std::string text = std::string(100, 'h') + std::string(29800, 'm') + std::string(100, 't');
  const auto out = truncate_middle(text, 24000);
  EXPECT_EQ(out.substr(0, 100), std::string(100, 'h'));
  EXPECT_EQ(out.substr(out.size() - 100), std::string(100, 't'));
}

TEST(TruncateChars, Cases) {
  // The limit counts the kept characters and the ellipsis comes on top, so a cut at 9 gives 10
  // characters. Spaces are left as they are.
  EXPECT_EQ(truncate_chars("0123456789", 10), "0123456789");
  EXPECT_EQ(truncate_chars("0123456789", 9), "012345678\u2026");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(truncate_chars("  a  ", 4), "  a \u2026");
}

TEST(Truncate, FlattensTrimsAndCuts) {
  // The qualified name keeps this apart from the POSIX truncate(), which system headers may
  // declare globally.
  EXPECT_EQ(velkor::cli_sessions::truncate("  a\nb  ", 10), "a b");
  EXPECT_EQ(velkor::cli_sessions::truncate("\u3000x\u3000", 10), "x");
  // The first five characters are "abc" and two spaces; those spaces go before the ellipsis is
  // added.
  EXPECT_EQ(velkor::cli_sessions::truncate("abc   def", 5), "abc\u2026");
  // Just the line feed becomes a space; the carriage return stays.
  EXPECT_EQ(velkor::cli_sessions::truncate("a\r\nb", 10), "a\r b");
  std::string cut(300, 'x');
  cut += "\u2026";
  EXPECT_EQ(velkor::cli_sessions::truncate(std::string(301, 'x'), 300), cut);
}

TEST(UnwrapSoftLines, Cases) {
  struct Case {
    std::string in, out;
  };
  // A wrapped line is joined without a space, since the wrap may have split a word, unless a space
  // is already there or the line ends a sentence: "a." gets one, "v1.2" does not. Lists, headings,
  // quotes and tables keep their breaks, and so does "3.14 is pi", which begins like a numbered
  // item. Several blank lines shrink to one. Fenced lines stay untouched, a blank line follows the
  // closing fence, and a ~~~ fence also ends at ```.
  const std::vector<Case> cases = {
      {"no line feed  ", "no line feed  "},
      {"Hello\nworld", "Helloworld"},
      {"Hello \nworld", "Hello world"},
      {"Hello\n world", "Hello world"},
      {"end.\nNext", "end. Next"},
      {"- a\n- b", "- a\n- b"},
      {"# Title\ntext", "# Title\ntext"},
      {"p1\n\n\np2", "p1\n\np2"},
      {"\nfoo\nbar", "foobar"},
      {"a\n```\n  x\n```\nb", "a\n```\n  x\n```\n\nb"},
      {"- a\n\nb\nc", "- a\n\nbc"},
      {"intro\n3.14 is pi", "intro\n3.14 is pi"},
      {"one\r\ntwo\r\nthree", "one two three"},
      {"trailing\n\n\n", "trailing"},
      {"\u00fcber\n\u00e4rger", "\u00fcber\u00e4rger"},
      {"\u4e00\n\u4e8c", "\u4e00\u4e8c"},
      {"x\n~~~\ny\n```\nz", "x\n~~~\ny\n```\n\nz"},
      {"a.\nb", "a. b"},
      {"v1.2\nnext", "v1.2next"},
      {"> quote\nmore", "> quote\nmore"},
      {"| a |\n| b |", "| a |\n| b |"},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrap_soft_lines(c.in), c.out) << c.in;
}

}  // namespace
