// The JSON text of page messages: byte for byte what nlohmann writes, for every kind of value
// and every byte a string may hold.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "host/message_text.h"

namespace velkor::host {
namespace {

std::string reference(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(MessageText, ValuesOfEveryKind) {
  Json values = Json::array({
      nullptr,
      true,
      false,
      0,
      -1,
      42,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      1e300,
      Json::object(),
      Json::array(),
      "",
      Json{{"t", "event"}, {"event", "pty-output"}, {"id", 7}, {"payload", {{"session_id", "a"}, {"data", "x"}}}},
      Json{{"k\"ey\n", Json::array({1, "two", Json::object({{"3", nullptr}})})}},
      Json::binary({1, 2, 3}),
  });
  for (const auto& v : values) EXPECT_EQ(json_text(v), reference(v)) << reference(v);
  // The whole array once more, so that the commas and the values nested in an outer array are
  // compared too.
  EXPECT_EQ(json_text(values), reference(values));
}

TEST(MessageText, EveryByteAloneAndInRuns) {
  for (int b = 0; b < 256; ++b) {
    // The pad moves the byte through an eight-byte word: after 7 it is the last byte of the first
    // word, after 8 the first of the second.
    for (std::size_t pad : {0u, 3u, 7u, 8u, 9u, 16u}) {
      std::string s(pad, 'a');
      s.push_back(static_cast<char>(b));
      s.append(pad, 'z');
      Json v(s);
      ASSERT_EQ(json_text(v), reference(v)) << "byte " << b << " after " << pad;
    }
  }
}

TEST(MessageText, TerminalTextAndBrokenUtf8) {
  // The explicit length 12 in the last case keeps what follows the zero byte; built from the
  // pointer alone, the string would end at "nul ".
  const std::vector<std::string> cases = {
      "plain printable text that is longer than eight bytes, with no escapes at all",
      "\x1b[?1049h\x1b[1;32mgreen\x1b[0m\r\n\ttab \"quoted\" back\\slash \x7f del",
      "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
      "cut \xE2\x82",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 too big",
      "\xFF\xFE",
      "\xE2\x82\xAC\xE2",
      std::string("nul \0 inside", 12),
  };
  for (const auto& s : cases) {
    Json v(s);
    EXPECT_EQ(json_text(v), reference(v)) << reference(v);
  }
}

TEST(MessageText, RandomStrings) {
  // A fixed seed, and % instead of a distribution, give the same strings on every run, so a
  // failing round can be repeated.
  std::mt19937 rng(11);
  const std::string pieces[] = {"a",    "Z",    " ",    "\"",       "\\",           "\n",
                                "\x1b", "\x01", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\xC3", "\x80", "\xFF"};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    int len = static_cast<int>(rng() % 64);
    // About one string in four is made of random bytes. The others join pieces, where a lone \xC3
    // followed by a lone \x80 happens to form a whole character.
    bool raw = rng() % 4 == 0;
    for (int i = 0; i < len; ++i) {
      if (raw) s.push_back(static_cast<char>(rng() % 256));
      else s += pieces[rng() % std::size(pieces)];
    }
    Json v{{"data", s}};
    ASSERT_EQ(json_text(v), reference(v)) << reference(v);
  }
}

// The in-place writing of a large string answer gives the writer's very bytes: every escape at
// every place in and around the eight-byte words it skips, and text with none at all.
TEST(MessageText, StringWrittenInPlace) {
  // Takes its own copy, because make_json_string rewrites its argument and the loops below still
  // need the case for the reference.
  auto in_place = [](std::string s) {
    bridge::make_json_string(s);
    return s;
  };
  std::vector<std::string> cases = {"",   "a",    "plain text longer than two words of eight", "\"",
                                    "\\", "\x7f", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",   std::string("\0", 1)};
  // Stops at 0x7F, as a lone byte from 0x80 up is not valid UTF-8 and every case in this test is
  // valid.
  for (int b = 0; b < 0x80; ++b) {
    for (std::size_t before : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u}) {
      for (std::size_t after : {0u, 1u, 7u, 8u}) {
        cases.push_back(std::string(before, 'a') + static_cast<char>(b) + std::string(after, 'z'));
      }
    }
  }
  std::mt19937 rng(5);
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "\\",
                                "\n",
                                "\r",
                                "\t",
                                "\x1b",
                                "\x01",
                                "\x7f",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "0123456789abcdef"};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (int i = static_cast<int>(rng() % 80); i > 0; --i) s += pieces[rng() % std::size(pieces)];
    cases.push_back(s);
  }
  for (const auto& s : cases) ASSERT_EQ(in_place(s), reference(Json(s))) << reference(Json(s));

  // Written a piece at a time as a read hands it on, cut anywhere, in a character too: the same
  // bytes.
  for (const auto& s : cases) {
    const std::string want = reference(Json(s));
    // A cut of 1 splits every multi-byte character, 16 falls on word boundaries, and 17 shifts
    // each piece by one byte more.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{17}}) {
      // The test adds both quotes itself, since append_json_escaped is compared for the inner text
      // only. An empty string never enters the loop and gives just the two quotes.
      std::string pieced = "\"";
      for (std::size_t at = 0; at < s.size(); at += cut) {
        bridge::append_json_escaped(pieced, std::string_view(s).substr(at, cut));
      }
      pieced += '"';
      ASSERT_EQ(pieced, want) << "cut " << cut;
    }
  }
}

}  // namespace
}  // namespace velkor::host
