// A step as results carry it, as the Antigravity index keeps it and reads it back, the joining of
// answer steps, and the step event as the chat view receives it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "cli_runs/step_test.h"
#include "support/recording_sink.h"

using namespace velkor::cli_sessions;
using velkor::test::json_of;
using velkor::test::steps_of;
using velkor::test::StepSpec;

namespace {

// The two writers differ only in layout: results are one line, the index is indented by two
// spaces, and the tool step has the same keys in the same order in both.
TEST(StepRecord, WrittenCompactInResultsAndIndentedInTheIndex) {
  const auto steps = steps_of({{"assistant", "Hi"}, {"tool", "ls", "run_command", true, "a.txt", "t1"}});
  // The answer has no tool or success, yet both keys are written as null; its unset output and id
  // give no key at all. The tool step has all six set, so all six appear.
  EXPECT_EQ(json_of(steps),
            R"([{"kind":"assistant","content":"Hi","tool":null,"success":null},)"
            R"({"kind":"tool","content":"ls","tool":"run_command","success":true,"output":"a.txt","id":"t1"}])");

  AgyIndex index;
  index["g-1"] = AgySessionEntry{.path = "/w", .title = "t", .updated_at = 2.5, .steps = {steps[1]}};
  EXPECT_EQ(agy_index_text(index), R"({
  "g-1": {
    "path": "/w",
    "title": "t",
    "updated_at": 2.5,
    "steps": [
      {
        "kind": "tool",
        "content": "ls",
        "tool": "run_command",
        "success": true,
        "output": "a.txt",
        "id": "t1"
      }
    ]
  }
})");
  // The index text must be readable by its own parser without loss. The assertion ends the test on
  // a failed parse, before `back` is dereferenced.
  const auto back = agy_index_parse(agy_index_text(index));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("g-1").steps, index["g-1"].steps);
}

TEST(StepRecord, ReadBack) {
  struct Case {
    std::string text;
    std::optional<std::vector<StepSpec>> want;
  };
  // An optional key given as null reads like a missing one, key order is free and unknown keys are
  // skipped. One bad element rejects the whole text: kind or content missing, a null content, a
  // value of the wrong type, a repeated key even inside an unknown one, a top level that is no
  // array, or text after the array.
  const std::vector<Case> cases = {
      {R"([{"kind":"a","content":"b"}])", std::vector<StepSpec>{{"a", "b"}}},
      {R"([{"kind":"a","content":"b","tool":null,"success":null,"output":null,"id":null}])",
       std::vector<StepSpec>{{"a", "b"}}},
      {R"([{"id":"i","output":"o","success":false,"tool":"t","content":"c","kind":"k","extra":{"x":[1]}}])",
       std::vector<StepSpec>{{"k", "c", "t", false, "o", "i"}}},
      {"[]", std::vector<StepSpec>{}},
      {R"([{"kind":"a"}])", std::nullopt},
      {R"([{"content":"b"}])", std::nullopt},
      {R"([{"kind":"a","content":null}])", std::nullopt},
      {R"([{"kind":"a","content":"b","success":"true"}])", std::nullopt},
      {R"([{"kind":"a","content":"b","tool":1}])", std::nullopt},
      {R"([{"kind":"a","content":"b","kind":"c"}])", std::nullopt},
      {R"([{"kind":"a","content":"b","extra":{"x":1,"x":2}}])", std::nullopt},
      {R"({"kind":"a","content":"b"})", std::nullopt},
      {R"([{"kind":"a","content":"b"}] x)", std::nullopt},
      {"[\"a\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = steps_from_text(c.text);
    // An unset `want` means the text must be refused, which differs from the empty list that "[]"
    // gives.
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(json_of(*got), json_of(steps_of(*c.want))) << c.text;
  }
  // Empty strings in the tool step are set values and must come back as "", not as unset. The
  // usage step's content is the four-letter string "null", which must stay a string.
  const auto all = steps_of({{"assistant", "Hi \u2026 \"q\"\n"}, {"tool", "", "", false, "", ""}, {"usage", "null"}});
  EXPECT_EQ(steps_from_text(json_of(all)), all);
}

TEST(StepRecord, AnswerStepsJoin) {
  struct Case {
    std::string name;
    std::vector<StepSpec> in;
    std::vector<StepSpec> want;
  };
  // Only neighbouring assistant steps join. The first one's fields stay and the later one's tool,
  // success, output and id are dropped, so a1 survives and a2 does not. A newline goes in before
  // "- item" and "# Two", but "wor" and "ld" meet directly.
  const std::vector<Case> cases = {
      {"two answers become one",
       {{"assistant", "Intro.", {}, {}, {}, "a1"}, {"assistant", "- item", "x", true, "o", "a2"}},
       {{"assistant", "Intro.\n- item", {}, {}, {}, "a1"}}},
      {"a word split at the seam is rebuilt",
       {{"assistant", "Hello wor"}, {"assistant", "ld"}},
       {{"assistant", "Hello world"}}},
      {"thinking between stays",
       {{"assistant", "a"}, {"thinking", "t"}, {"assistant", "b"}},
       {{"assistant", "a"}, {"thinking", "t"}, {"assistant", "b"}}},
      {"thinking never joins", {{"thinking", "a"}, {"thinking", "b"}}, {{"thinking", "a"}, {"thinking", "b"}}},
      {"three in a row",
       {{"assistant", "One."}, {"assistant", "# Two"}, {"assistant", "# Three"}, {"tool", "ls", "x"}},
       {{"assistant", "One.\n# Two\n# Three"}, {"tool", "ls", "x"}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    auto steps = steps_of(c.in);
    // Joining changes the vector in place, so each case works on its own copy.
    coalesce_text_steps(steps);
    EXPECT_EQ(json_of(steps), json_of(steps_of(c.want))) << c.name;
  }
}

// Unlike a step record, an event writes every unset value as null, so output and sessionId appear
// even here.
TEST(StepEvents, NineKeysInByteOrder) {
  EXPECT_EQ(velkor::Json(step_event_payload("r1", "tool", "start", "t1", "ls", "run_command", std::nullopt,
                                            std::nullopt, std::nullopt))
                .dump(),
            R"({"delta":"ls","kind":"tool","op":"start","output":null,"partId":"t1","requestId":"r1",)"
            R"("sessionId":null,"success":null,"tool":"run_command"})");
  // The ninth argument is the session id. An empty kind stays "" while the unset values become
  // null.
  EXPECT_EQ(velkor::Json(step_event_payload("r1", "", "done", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, "ses_a"))
                .dump(),
            R"({"delta":null,"kind":"","op":"done","output":null,"partId":null,"requestId":"r1",)"
            R"("sessionId":"ses_a","success":null,"tool":null})");
}

TEST(StepEvents, EmittedToEveryWindowUnlessTheRequestIdIsEmpty) {
  auto shared = std::make_shared<velkor::AppShared>();
  auto sink = std::make_shared<velkor::test::RecordingSink>();
  shared->events.attach(sink);
  const velkor::AppHandle app(shared);
  // An event without a request id is dropped before it reaches the sink.
  stream_event(app, "", "assistant", "start", "p0", "Hi", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(sink->events("cli-continue-step").empty());
  stream_event(app, "r9", "tool", "end", "t1", std::nullopt, std::nullopt, false, "boom", std::nullopt);
  const auto got = sink->events("cli-continue-step");
  ASSERT_EQ(got.size(), 1u);
  // No target means the event is addressed to no single window. The success of false below must
  // stay false, not turn into null.
  EXPECT_FALSE(got[0].target);
  EXPECT_EQ(got[0].payload.dump(),
            R"({"delta":null,"kind":"tool","op":"end","output":"boom","partId":"t1","requestId":"r9",)"
            R"("sessionId":null,"success":false,"tool":null})");
}

}  // namespace
