// A page's JSON text: read in one linear pass, with bounds on nesting and on the members of an
// object, and lone surrogate escapes read as U+FFFD.
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/page_json.h"

namespace velkor::host {
namespace {

using json = velkor::Json;

std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// What the reader made of `text`; none when it was no JSON.
struct Read {
  json value;
  std::optional<std::string> refused;
};
std::optional<Read> parse(std::string_view text) {
  Read r;
  if (!parse_page_json(text, r.value, r.refused)) return std::nullopt;
  return r;
}

std::string object_of(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(PageJson, ReadsWhatThePageSends) {
  auto r =
      parse(R"({"t":"invoke","id":3,"cmd":"save_setting","args":{"key":"k","value":"v","n":[1,-2,2.5,true,null]}})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->refused);
  EXPECT_EQ(
      r->value,
      json::parse(
          R"({"t":"invoke","id":3,"cmd":"save_setting","args":{"key":"k","value":"v","n":[1,-2,2.5,true,null]}})"));
  // Members keep the order they were sent in.
  std::vector<std::string> keys;
  for (auto it = r->value.begin(); it != r->value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "id", "cmd", "args"}));
  EXPECT_EQ(parse("7")->value, json(7));

  for (const char* broken : {"", "{", "{\"a\":}", "[1,]", "{} {}", "nul", "\"\\u12\"", "\"\\ud83d\\u12\""}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(parse(broken));
  }
}

TEST(PageJson, DuplicateKeysKeepTheFirstPlaceAndTheLastValue) {
  // Small objects are searched in place, large ones through an index: both behave alike.
  for (std::size_t before : {0u, 3u, 100u}) {
    SCOPED_TRACE(before);
    std::string text = "{\"a\":1";
    for (std::size_t i = 0; i < before; ++i) text += ",\"m" + std::to_string(i) + "\":0";
    text += ",\"b\":2,\"a\":{\"x\":[3]},\"a\":4}";
    auto r = parse(text);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->refused);
    EXPECT_EQ(r->value.size(), before + 2);
    EXPECT_EQ(r->value.begin().key(), "a");
    EXPECT_EQ(r->value["a"], 4);
    EXPECT_EQ(r->value["b"], 2);
  }
}

TEST(PageJson, RepeatedKeysAreReportedByWhereTheyLie) {
  struct Case {
    const char* text;
    // head, key, length of each report, in the order met
    std::vector<std::tuple<std::vector<std::string>, std::string, std::size_t>> want;
  } cases[] = {
      {R"({"t":"invoke","args":{"a":1,"b":{"a":1}}})", {}},
      {R"({"args":{"a":1},"args":{"a":2}})", {{{"args"}, "args", 1}}},
      {R"({"args":{"request":1,"request":2}})", {{{"args", "request"}, "request", 2}}},
      {R"({"args":{"request":{"url":"a","url":"b"}}})", {{{"args", "request"}, "url", 3}}},
      {R"({"args":{"r":[0,{"h":{"X":"1","X":"2"}}]}})", {{{"args", "r"}, "X", 5}}},
      {R"({"args":[{"k":1},{"k":1,"k":2}]})", {{{"args", "1"}, "k", 3}}},
      // Only the first under one head (s itself named twice shares the head of the c inside it):
      // the list is bounded by the arguments, not by the repeats.
      {R"({"args":{"r":{"a":1,"a":2,"b":1,"b":2},"s":{"c":1,"c":2},"s":{"c":1,"c":2}}})",
       {{{"args", "r"}, "a", 3}, {{"args", "s"}, "c", 3}}},
      {R"({"args":{"p":1,"q":2,"q":3,"p":4}})", {{{"args", "q"}, "q", 2}, {{"args", "p"}, "p", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json value;
    std::optional<std::string> refused;
    std::vector<RepeatedPath> repeated;
    ASSERT_TRUE(parse_page_json(c.text, value, refused, repeated));
    EXPECT_FALSE(refused);
    EXPECT_EQ(value, json::parse(c.text)) << "the value is the one read without the report";
    ASSERT_EQ(repeated.size(), c.want.size());
    for (std::size_t i = 0; i < repeated.size(); ++i) {
      EXPECT_EQ(repeated[i].head, std::get<0>(c.want[i]));
      EXPECT_EQ(repeated[i].key, std::get<1>(c.want[i]));
      EXPECT_EQ(repeated[i].length, std::get<2>(c.want[i]));
    }
  }
}

TEST(PageJson, DepthAndMembersAreBounded) {
  const std::string too_deep = "the message nests deeper than 512 levels";
  const std::string too_many = "the message has an object of more than 10000 members";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"arrays at the bound", nested(kMaxPageJsonDepth, "[", "1", "]"), std::nullopt},
      {"arrays past the bound", nested(kMaxPageJsonDepth + 1, "[", "1", "]"), too_deep},
      {"objects past the bound", nested(kMaxPageJsonDepth + 1, "{\"a\":", "{}", "}"), too_deep},
      {"100k arrays", nested(100000, "[", "", "]"), too_deep},
      {"100k objects", nested(100000, "{\"k\":", "0", "}"), too_deep},
      {"members at the bound", object_of(kMaxPageJsonMembers), std::nullopt},
      {"members past the bound", object_of(kMaxPageJsonMembers + 1), too_many},
      {"100k members", object_of(100000), too_many},
      // The first refusal is the one told.
      {"both", "[" + object_of(kMaxPageJsonMembers + 1) + "," + nested(600, "[", "", "]") + "]", too_many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->refused, c.refused);
  }
  EXPECT_EQ(parse(object_of(kMaxPageJsonMembers))->value.size(), kMaxPageJsonMembers);
  EXPECT_EQ(parse(object_of(kMaxPageJsonMembers + 5))->value.size(), kMaxPageJsonMembers);
}

TEST(PageJson, TheRestOfAMessageIsReadAroundARefusedValue) {
  // The id after a refused argument is still there, so the call can be answered.
  std::string text = R"({"t":"invoke","args":{"payload":)" + nested(100000, "[", "", "]") + R"(,"after":1},"id":9})";
  auto r = parse(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->refused, "the message nests deeper than 512 levels");
  EXPECT_EQ(r->value["t"], "invoke");
  EXPECT_EQ(r->value["id"], 9);
  EXPECT_EQ(r->value["args"]["after"], 1);
  // Built down to the bound only.
  const json* level = &r->value["args"]["payload"];
  std::size_t depth = 3;  // the message, its arguments, the payload
  while (level->is_array() && !level->empty()) {
    level = &level->front();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxPageJsonDepth);
}

TEST(PageJson, LoneSurrogatesReadAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("\ud83d")", fffd},  // a string cut inside an emoji
      {R"("ab\uD83D")", "ab" + fffd},
      {R"("\ude00x")", fffd + "x"},                            // the low half alone
      {R"("\ude00\ud83d")", fffd + fffd},                      // the halves in the wrong order
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},  // a lone half before a whole pair
      {R"("\ud83d\n")", fffd + "\n"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a whole pair is the emoji
      {R"("\\ud83d")", "\\ud83d"},                // an escaped backslash, then text
      {R"("\\\ud83d")", "\\" + fffd},
      {R"("\u00e9")", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, json(c.want));
  }
  auto in_key = parse(R"({"\ud83d":"\udc00"})");
  ASSERT_TRUE(in_key);
  EXPECT_EQ(in_key->value, json({{fffd, fffd}}));
}

}  // namespace
}  // namespace velkor::host
