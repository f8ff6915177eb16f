// The record reader's JSON: a key named twice anywhere makes the text unreadable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"

namespace velkor::bridge {
namespace {

// Repeats count within one object only: a nested or neighbouring object may reuse a name, as the
// first two cases do. Trailing text, a missing brace, a byte that is not UTF-8 and empty input are
// refused too.
TEST(JsonStrict, RefusesWhatTheLenientParseWouldGuess) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"a": 1, "b": {"a": 2}, "c": [{"a": 1}, {"a": 2}]})", true},
      {R"([{"k": 1}, {"k": 1}])", true},
      {R"("text")", true},
      {"  {}  ", true},
      {R"({"a": 1, "a": 1})", false},
      {R"({"a": {"b": 1, "c": 2, "b": 3}})", false},
      {R"([1, {"x": [], "x": []}])", false},
      {R"({"a": 1} {"b": 2})", false},
      {R"({"a": 1)", false},
      {"\"\xff\"", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(parse_json_strict(text).has_value(), readable) << text;
  auto v = parse_json_strict(R"({"z": 1, "a": [true, null, 2.5, -3, "\u00e9"]})");
  ASSERT_TRUE(v);
  // Keys stay in written order, z before a, and the escape comes out as the character itself.
  EXPECT_EQ(v->dump(), R"({"z":1,"a":[true,null,2.5,-3,"é"]})");
}

}  // namespace
}  // namespace velkor::bridge
