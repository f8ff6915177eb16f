// The headless contract's lookups and the envelope check of streamed lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {
namespace {

// The lookup neither trims nor folds case: "Claude" and "claude " both give a null pointer.
// Callers have to bring the name into its stored form first.
TEST(HeadlessContract, ExactNamesOnly) {
  const auto* claude = headless_contract("claude");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->allow_flag, "--allowedTools");
  EXPECT_EQ(claude->deny_flag, "--disallowedTools");
  EXPECT_EQ(claude->style, FlagStyle::Csv);
  EXPECT_EQ(headless_contract("copilot")->style, FlagStyle::Repeated);
  // A contract may have just one side; an empty flag means there is none.
  EXPECT_EQ(headless_contract("gemini")->deny_flag, "");
  EXPECT_EQ(headless_contract("Claude"), nullptr);
  EXPECT_EQ(headless_contract("claude "), nullptr);
  EXPECT_EQ(headless_contract("unknown"), nullptr);

  std::vector<std::string_view> supported;
  for (const auto& row : TOOL_POLICY_TABLE) {
    // One flag is enough to be listed, which is how gemini gets in without a deny flag.
    if (!row.allow_flag.empty() || !row.deny_flag.empty()) supported.push_back(row.agent);
  }
  EXPECT_EQ(supported, (std::vector<std::string_view>{"claude", "copilot", "gemini", "pi"}));
  EXPECT_EQ(TOOL_POLICY_TABLE.front().agent, "claude");
  EXPECT_EQ(TOOL_POLICY_TABLE.back().agent, "muse");
}

// Unlike the contract lookup, this one ignores surrounding blanks and case. The whole name must
// still match, so "cline-dev" is not cline.
TEST(HeadlessContract, OnlyClineAnswersItsOwnQuestions) {
  EXPECT_TRUE(ask_is_auto_answered(" Cline\t"));
  EXPECT_TRUE(ask_is_auto_answered("cline"));
  EXPECT_FALSE(ask_is_auto_answered("claude"));
  EXPECT_FALSE(ask_is_auto_answered("cline-dev"));
  EXPECT_FALSE(ask_is_auto_answered(""));
}

// version and payload go into the line as raw JSON, so a case can pass a quoted "1", 1.0 or a
// payload that is no object. type is put between quotes and is always a string.
std::string envelope(const std::string& type, const std::string& payload, const std::string& version = "1",
                     bool with_sequence = true) {
  // The comma belongs to the optional part, so the line stays valid JSON without the sequence and
  // fails for the missing key alone.
  std::string seq = with_sequence ? R"("sequence":3,)" : "";
  return R"({"schema_version":)" + version + R"(,"id":"e1","stream":"stdout",)" + seq +
         R"("record_type":"event","payload_type":")" + type + R"(","payload":)" + payload + "}";
}

TEST(CheckEnvelope, Lines) {
  using M = std::optional<EnvelopeMessage>;
  const std::string delta = "run.output.delta", done = "run.terminal.completed", failed = "task.lifecycle.failed";
  struct Case {
    std::string agent, line;
    M expected;
  };
  // The version must be the integer 1; 2, -1, 1.0 and the string "1" are refused. A delta gives
  // its trimmed text, so " hi " becomes "hi", and blank text gives nothing. A terminal line speaks
  // when its state is "failed": the reason is used first, then the text if the reason is blank,
  // and with neither there is no message. The case with payload_type 7 is written out by hand
  // because envelope() would quote the number.
  const std::vector<Case> cases = {
      {"muse", envelope(delta, R"({"text":" hi "})"), EnvelopeMessage{"hi", "text_delta"}},
      {"muse", "  " + envelope(delta, R"({"text":"hi"})") + " \n", EnvelopeMessage{"hi", "text_delta"}},
      {"muse", envelope(delta, R"({"text":"hi"})", "1", false), std::nullopt},
      {"muse", envelope(delta, R"({"text":"hi"})", "2"), std::nullopt},
      {"muse", envelope(delta, R"({"text":"hi"})", R"("1")"), std::nullopt},
      {"muse", envelope(delta, R"({"text":"hi"})", "-1"), std::nullopt},
      {"muse", envelope(delta, R"({"text":"hi"})", "1.0"), std::nullopt},
      {"muse", envelope(delta, R"({"text":"   "})"), std::nullopt},
      {"muse", envelope(delta, R"({"text":7})"), std::nullopt},
      {"muse", envelope(delta, R"("hi")"), std::nullopt},
      {"muse", envelope(done, R"({"terminal":"completed","reason":"r"})"), std::nullopt},
      {"muse", envelope(done, R"({"terminal":"failed","reason":"boom"})"), EnvelopeMessage{"Error: boom", "assistant"}},
      {"muse", envelope(done, R"({"terminal":"failed","reason":" ","text":"x"})"),
       EnvelopeMessage{"Error: x", "assistant"}},
      {"muse", envelope(done, R"({"terminal":"failed"})"), std::nullopt},
      {"muse", envelope(done, R"({"reason":"boom"})"), std::nullopt},
      {"muse", envelope(done, R"({"terminal":null,"reason":"boom"})"), std::nullopt},
      {"muse", envelope(failed, R"({"event":{"reason":"oops"}})"), EnvelopeMessage{"Error: oops", "assistant"}},
      {"muse", envelope("run.other", R"({"text":"hi"})"), std::nullopt},
      {"muse", envelope(delta, R"({"text":"hi"})") + " trailing", std::nullopt},
      {"muse",
       R"({"schema_version":1,"id":"e1","stream":"s","sequence":1,"record_type":"r","payload_type":7,"payload":{}})",
       std::nullopt},
      {"muse", "not json", std::nullopt},
      {"Muse", envelope(delta, R"({"text":"hi"})"), std::nullopt},
      {"claude", envelope(delta, R"({"text":"hi"})"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_envelope(c.agent, c.line), c.expected) << c.agent << " " << c.line;
}

// value_by_path returns a pointer into the given value, so v must outlive it. A null pointer means
// that nothing is there, while a JSON null that was found comes back as a real pointer.
TEST(Paths, ValueAndTextByPath) {
  const Json v = Json::parse(R"({"payload":"flat","a":{"b":{"c":" x "},"n":null,"e":"  "}})");
  EXPECT_EQ(value_by_path(v, ""), &v);
  // payload is a string here, so stepping further into it finds nothing and does not throw.
  EXPECT_EQ(value_by_path(v, "payload.text"), nullptr);
  ASSERT_NE(value_by_path(v, "a.n"), nullptr);
  EXPECT_TRUE(value_by_path(v, "a.n")->is_null());
  EXPECT_EQ(value_by_path(v, "a.b.c")->get<std::string>(), " x ");
  EXPECT_EQ(value_by_path(v, "a.b.d"), nullptr);
  // An empty part between two dots is not skipped; it names no key here, so the path leads
  // nowhere.
  EXPECT_EQ(value_by_path(v, "a..b"), nullptr);
  // The same value that value_by_path gives as " x " is trimmed here. Blank text and values that
  // are no text both give nullopt.
  EXPECT_EQ(text_by_path(v, "a.b.c"), "x");
  EXPECT_EQ(text_by_path(v, "a.e"), std::nullopt);
  EXPECT_EQ(text_by_path(v, "a.b"), std::nullopt);
  EXPECT_EQ(text_by_path(v, ""), std::nullopt);
  // An empty path gives no text even when the value itself is a string, although value_by_path
  // takes it as the value.
  EXPECT_EQ(text_by_path(Json("x"), ""), std::nullopt);
}

}  // namespace
}  // namespace velkor::tool_registry
