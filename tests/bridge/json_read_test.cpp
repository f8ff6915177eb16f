// The linear reading of outside JSON: the very value nlohmann's own reading gives, repeated keys
// included, on both sides of the size where an object starts to index its keys.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bridge/json_read.h"

namespace velkor::bridge {
namespace {

std::string wide_object(int members, const std::string& repeats) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + repeats + "}";
}

TEST(JsonRead, TheValueNlohmannsReadingGives) {
  const std::vector<std::string> readable = {
      R"({"z": 1, "a": [true, null, 2.5, -3, 18446744073709551615, "\u00e9"], "m": {}})",
      R"({"a": 1, "b": 2, "a": {"x": [1]}})",
      R"([{"k": 1, "k": 2}, [[]], "s", {"n": {"n": {"n": null}}}])",
      R"("text")",
      "  7  ",
      // A repeat among few members, and among many (found through the index).
      wide_object(20, R"(,"k3":"again","k19":[1])"),
      wide_object(300, R"(,"k3":"again","k299":{"x":1},"k3":"last","new":true)"),
      "{\"nested\":" + wide_object(40, R"(,"k0":null)") + ",\"after\":" + wide_object(33, R"(,"k32":0)") + "}",
  };
  for (const auto& text : readable) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto v = parse_json(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), Json::parse(text).dump());
  }
  for (const std::string text : {R"({"a": 1} {"b": 2})", R"({"a": 1)", "\"\xff\"", "{\"a\":\"caf\xc3\"}", "", "[1,]"})
    EXPECT_FALSE(parse_json(text).has_value()) << text;
}

}  // namespace
}  // namespace velkor::bridge
