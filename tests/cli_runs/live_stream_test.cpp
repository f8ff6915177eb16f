// A turn's steps, line by line, as the chat view receives them and as the turn returns them; the
// clock is the stream's own, moved by each case.
#include <cctype>

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "cli_runs/step_test.h"
#include "support/recording_sink.h"

using namespace velkor::cli_sessions;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using velkor::test::json_of;
using velkor::test::steps_of;
using velkor::test::StepSpec;

namespace {

// Table-driven checks of how raw agent steps and bytes are folded. Each row feeds its lines to a
// LiveStepStream: the clock moves, the line's steps are pushed, the line is closed, and after the
// last line finish() runs. The events a recording sink caught and the steps the stream kept are
// then compared with the row. Two further tests cover a stream with no app to send to, and one
// whose kept steps are bounded while its events are not. A second table does the same for
// LineReader, from reads of bytes to whole lines.
struct Line {
  std::vector<StepSpec> steps;
  // How far the clock moves before the line's steps arrive.
  microseconds after{0};
};

// One row of the table. The expected events and the expected result are separate because they can
// differ: a turn may keep a tool step whole while no event at all was sent for it.
struct Case {
  std::string name;
  std::vector<Line> lines;
  std::vector<std::string> events;
  std::vector<StepSpec> result;
  // Tool parts the OpenCode poll started, and ended, before the lines came.
  std::vector<std::string> announced = {};
  // Put straight into the ended set before the stream runs, so the stream must stay silent about
  // these parts. In the row that uses it both t1 and t2 are announced but only t1 is ended, which
  // leaves the end of t2 as the sole event.
  std::vector<std::string> ended = {};
};

// One event in a line: op, part, kind, then each of delta, tool, success and output that is not
// null.
std::string brief(const velkor::Json& p) {
  // Op, partId and kind must be strings, or get throws and the test fails. The four keys read
  // below must be present in each event, null when they have no value, since reading a missing key
  // of a const JSON object is not allowed.
  std::string s =
      p["op"].get<std::string>() + " " + p["partId"].get<std::string>() + " " + p["kind"].get<std::string>();
  for (const char* key : {"delta", "tool", "success", "output"}) {
    // dump() keeps the quotes, so an empty delta shows as delta="" and stays distinct from a null
    // one, which is left out.
    if (!p[key].is_null()) s += std::string(" ") + key + "=" + p[key].dump();
  }
  return s;
}

// A failing case is named, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A step lists kind, content, tool name, success, output and id. Parts are numbered by position as
// p0, p1 and so on; a tool with an id goes by that id but still takes up a number, so text after
// tool t1 can start p2. For the timing row: A starts at 0, B at 11.999 ms is held, C at 12 ms
// sends "BC"; D at 23 ms is held, being 11 ms after that flush, and E at 35 ms sends "DE".
const std::vector<Case> kCases = {
    {"growing snapshots of one id become one part",
     {{{{"assistant", "Hel", {}, {}, {}, "a"}}},
      {{{"assistant", "Hello", {}, {}, {}, "a"}}, milliseconds(5)},
      {{{"assistant", "Hello world", {}, {}, {}, "a"}}, milliseconds(5)}},
     {R"(start p0 assistant delta="Hel")", R"(append p0 assistant delta="lo world")"},
     {{"assistant", "Hello world", {}, {}, {}, "a"}}},
    {"the same snapshot twice sends nothing the second time",
     {{{{"assistant", "Hi", {}, {}, {}, "a"}}}, {{{"assistant", "Hi", {}, {}, {}, "a"}}, milliseconds(20)}},
     {R"(start p0 assistant delta="Hi")"},
     {{"assistant", "Hi", {}, {}, {}, "a"}}},
    {"a shorter snapshot after a longer one is dropped",
     {{{{"text", "Hello", {}, {}, {}, "a"}}}, {{{"text", "Hel", {}, {}, {}, "a"}}}},
     {R"(start p0 text delta="Hello")"},
     {{"text", "Hello", {}, {}, {}, "a"}}},
    {"snapshots without an id are parts of their own",
     {{{{"assistant", "Hel"}}}, {{{"assistant", "Hello"}}}},
     {R"(start p0 assistant delta="Hel")", R"(start p1 assistant delta="Hello")"},
     {{"assistant", "Hel"}, {"assistant", "Hello"}}},
    {"new characters are counted as characters, not bytes",
     {{{{"assistant", "hé", {}, {}, {}, "a"}}}, {{{"assistant", "héllo", {}, {}, {}, "a"}}, milliseconds(12)}},
     {R"(start p0 assistant delta="hé")", R"(append p0 assistant delta="llo")"},
     {{"assistant", "héllo", {}, {}, {}, "a"}}},
    {"a later reasoning snapshot starts a thinking part that keeps its id",
     {{{{"reasoning", "Let", {}, {}, {}, "R"}}},
      {{{"reasoning", "Let me", {}, {}, {}, "R"}}, milliseconds(1)},
      {{{"assistant", "ok"}}, milliseconds(1)},
      {{{"reasoning", "Let me see", {}, {}, {}, "R"}}, milliseconds(1)}},
     {R"(start p0 reasoning delta="Let")", R"(start p1 thinking delta=" me")", R"(start p2 assistant delta="ok")",
      R"(append p1 thinking delta=" see")"},
     {{"reasoning", "Let", {}, {}, {}, "R"}, {"thinking", " me see", {}, {}, {}, "R"}, {"assistant", "ok"}}},
    {"an empty first snapshot is kept and starts with an empty delta",
     {{{{"assistant", "", {}, {}, {}, "a"}}}},
     {R"(start p0 assistant delta="")"},
     {{"assistant", "", {}, {}, {}, "a"}}},
    {"deltas of one line: the first starts the part, the rest waits for the finish",
     {{{{"text_delta", "A"}, {"text_delta", "B"}}}},
     {R"(start p0 assistant delta="A")", R"(append p0 assistant delta="B")"},
     {{"assistant", "AB"}}},
    {"a delta of the other kind sends the open part's pending text, even empty",
     {{{{"text_delta", "A"}, {"thinking_delta", "T"}, {"text_delta", "B"}}}},
     {R"(start p0 assistant delta="A")", R"(append p0 assistant delta="")", R"(start p1 thinking delta="T")",
      R"(append p1 thinking delta="")", R"(start p2 assistant delta="B")"},
     {{"assistant", "A"}, {"thinking", "T"}, {"assistant", "B"}}},
    {"pending text waits for 12 whole milliseconds since the last flush",
     {{{{"text_delta", "A"}}},
      {{{"text_delta", "B"}}, microseconds(11'999)},
      {{{"text_delta", "C"}}, microseconds(1)},
      {{{"text_delta", "D"}}, milliseconds(11)},
      {{{"text_delta", "E"}}, milliseconds(12)}},
     {R"(start p0 assistant delta="A")", R"(append p0 assistant delta="BC")", R"(append p0 assistant delta="DE")"},
     {{"assistant", "ABCDE"}}},
    {"a delta in the line of a tool still goes to the open part",
     {{{{"text_delta", "A"}, {"tool", "ls", "run_command", {}, {}, "t1"}, {"text_delta", "B"}}}},
     {R"(start p0 assistant delta="A")", R"(start t1 tool delta="ls" tool="run_command")",
      R"(append p0 assistant delta="B")"},
     {{"assistant", "AB"}, {"tool", "ls", "run_command", {}, {}, "t1"}}},
    {"a delta in the line after a tool starts a new part",
     {{{{"text_delta", "A"}, {"tool", "ls", "run_command", {}, {}, "t1"}}}, {{{"text_delta", "B"}}}},
     {R"(start p0 assistant delta="A")", R"(start t1 tool delta="ls" tool="run_command")",
      R"(start p2 assistant delta="B")"},
     {{"assistant", "A"}, {"tool", "ls", "run_command", {}, {}, "t1"}, {"assistant", "B"}}},
    {"a tool with its result at once starts and ends",
     {{{{"tool", "ls", "run_command", true, "a.txt"}}}},
     {R"(start p0 tool delta="ls" tool="run_command")", R"(end p0 tool delta="ls" success=true output="a.txt")"},
     {{"tool", "ls", "run_command", true, "a.txt"}}},
    {"a result ends the tool of its id and fills it",
     {{{{"tool", "ls", "run_command", {}, {}, "t1"}, {"tool", "cat", "read_file", {}, {}, "t2"}}},
      {{{"tool_result", "", {}, false, "boom", "t1"}}}},
     {R"(start t1 tool delta="ls" tool="run_command")", R"(start t2 tool delta="cat" tool="read_file")",
      R"(end t1 tool success=false output="boom")"},
     {{"tool", "ls", "run_command", false, "boom", "t1"}, {"tool", "cat", "read_file", {}, {}, "t2"}}},
    {"a result of an unknown id goes to the last tool",
     {{{{"tool", "ls", "run_command"}, {"tool", "cat", "read_file"}}}, {{{"tool_result", "", {}, true, "x", "t9"}}}},
     {R"(start p0 tool delta="ls" tool="run_command")", R"(start p1 tool delta="cat" tool="read_file")",
      R"(end p1 tool success=true output="x")"},
     {{"tool", "ls", "run_command"}, {"tool", "cat", "read_file", true, "x"}}},
    {"a blank result output keeps the tool's own, an absent success is null",
     {{{{"tool", "ls", "run_command", {}, "a.txt", "t1"}}}, {{{"tool_result", "", {}, {}, " \n", "t1"}}}},
     {R"(start t1 tool delta="ls" tool="run_command")", R"(end t1 tool output="a.txt")"},
     {{"tool", "ls", "run_command", {}, "a.txt", "t1"}}},
    {"a result with no tool at all is dropped and flushes nothing",
     {{{{"text_delta", "A"}}}, {{{"text_delta", "B"}, {"tool_result", "", {}, true, "x"}}}},
     {R"(start p0 assistant delta="A")", R"(append p0 assistant delta="B")"},
     {{"assistant", "AB"}}},
    {"a tool the poller announced gets its end only",
     {{{{"tool", "ls", "run_command", {}, {}, "t1"},
        {"tool", "cat", "read_file", true, "x", "t2"},
        {"tool", "pwd", "run_command", {}, {}, "t3"}}}},
     {R"(end t1 tool delta="ls")", R"(end t2 tool delta="cat" success=true output="x")",
      R"(start t3 tool delta="pwd" tool="run_command")"},
     {{"tool", "ls", "run_command", {}, {}, "t1"},
      {"tool", "cat", "read_file", true, "x", "t2"},
      {"tool", "pwd", "run_command", {}, {}, "t3"}},
     {"t1", "t2"}},
    {"a tool the poller ended is not ended again, one it did not is",
     {{{{"tool", "ls", "run_command", true, "x", "t1"}, {"tool", "cat", "read_file", true, "y", "t2"}}}},
     {R"(end t2 tool delta="cat" success=true output="y")"},
     {{"tool", "ls", "run_command", true, "x", "t1"}, {"tool", "cat", "read_file", true, "y", "t2"}},
     {"t1", "t2"},
     {"t1"}},
    {"each result of the output ends its call with what it says, so the events hold the list",
     {{{{"tool", "ls", "run_command", {}, {}, "t1"}}},
      {{{"tool_result", "", {}, true, "a", "t1"}}},
      {{{"tool_result", "", {}, true, "b", "t1"}}}},
     {R"(start t1 tool delta="ls" tool="run_command")", R"(end t1 tool success=true output="a")",
      R"(end t1 tool success=true output="b")"},
     {{"tool", "ls", "run_command", true, "b", "t1"}}},
    {"a line with only a side record flushes the open part",
     {{{{"text_delta", "A"}}}, {{{"text_delta", "B"}}, milliseconds(1)}, {{{"usage", "12 tokens"}}, milliseconds(1)}},
     {R"(start p0 assistant delta="A")", R"(start p1 usage delta="12 tokens")", R"(append p0 assistant delta="B")"},
     {{"assistant", "AB"}, {"usage", "12 tokens"}}},
};

class LiveStream : public testing::TestWithParam<Case> {};

TEST_P(LiveStream, EventsAndResult) {
  const Case& c = GetParam();
  auto shared = std::make_shared<velkor::AppShared>();
  auto sink = std::make_shared<velkor::test::RecordingSink>();
  shared->events.attach(sink);
  const velkor::AppHandle app(shared);
  auto seen = std::make_shared<SeenToolParts>();
  // Recorded before the stream exists, as the poll would have done it; a tool step with such an id
  // then sends no start.
  for (const auto& id : c.announced) (void)seen->start(id);
  seen->ended.insert(c.ended.begin(), c.ended.end());
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock is captured by reference, so adding to now moves the stream's time without any
  // sleeping. Both now and app are declared earlier and therefore outlive the stream that refers
  // to them.
  LiveStepStream stream(&app, "r1", seen, [&now] { return now; });
  for (const auto& line : c.lines) {
    // Moved once per line, before any push, so the steps of one line all see the same time.
    now += line.after;
    for (auto& step : steps_of(line.steps)) stream.push(std::move(step));
    // Marks the line's border, on which results depend: a delta after a tool in the same line
    // joins the open part, but one in the next line starts a new part.
    stream.end_of_line();
  }
  // Sends text still waiting for its interval. In the first row "Hello world" arrives at 10 ms,
  // too early to flush, so "lo world" goes out only here.
  stream.finish();

  // Ids the row's own steps carry. They separate tools that go by a real id from those named by
  // position, such as p0, which the checks on seen below must skip.
  std::set<std::string> step_ids;
  for (const auto& line : c.lines)
    for (const auto& spec : line.steps)
      if (spec.id) step_ids.insert(*spec.id);
  std::vector<std::string> got;
  for (const auto& e : sink->events("cli-continue-step")) {
    EXPECT_EQ(e.payload["requestId"], "r1");
    // The stream was never given a session, so the key is there but null.
    EXPECT_TRUE(e.payload["sessionId"].is_null());
    got.push_back(brief(e.payload));
    // What the stream sent of a part the poll may see too, the poll knows of: it sends neither again.
    const std::string id = e.payload["partId"].get<std::string>();
    if (e.payload["kind"] != "tool" || !step_ids.contains(id)) continue;
    if (e.payload["op"] == "start") EXPECT_TRUE(seen->ids.contains(id)) << id;
    if (e.payload["op"] == "end") EXPECT_TRUE(seen->ended.contains(id)) << id;
  }
  // Compares whole lists, so an extra event, a missing one or a changed order fails too.
  EXPECT_EQ(got, c.events);
  EXPECT_EQ(json_of(stream.take_steps()), json_of(steps_of(c.result)));
}

INSTANTIATE_TEST_SUITE_P(Rules, LiveStream, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // GoogleTest takes only letters, digits and underscores in these names, and they must be unique:
  // two rows whose names differ only in punctuation would clash. The cast matters because isalnum
  // is undefined for a negative char.
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// The turn over SSH folds its steps through the same stream without a window to send to.
TEST(LiveStreamSilent, FoldsWithoutSending) {
  auto now = std::chrono::steady_clock::time_point{};
  // Neither an app nor a record of seen tool parts is given, so the stream has to fold with both
  // null.
  LiveStepStream stream(nullptr, "r1", nullptr, [&now] { return now; });
  for (auto& step : steps_of({{"assistant", "Hel", {}, {}, {}, "a"},
                              {"assistant", "Hello", {}, {}, {}, "a"},
                              {"tool", "ls", "run_command", {}, {}, "t1"},
                              {"tool_result", "", {}, true, "x", "t1"}})) {
    // Each step is a line of its own while the clock stands still, so the merging checked below
    // cannot depend on time passing.
    stream.push(std::move(step));
    stream.end_of_line();
  }
  stream.finish();
  EXPECT_EQ(
      json_of(stream.take_steps()),
      json_of(steps_of({{"assistant", "Hello", {}, {}, {}, "a"}, {"tool", "ls", "run_command", true, "x", "t1"}})));
}

// What a turn keeps has a bound: past it the oldest steps go, and a part that keeps growing
// loses its beginning (never half a character); the events carry everything.
TEST(LiveStreamBound, KeepsTheNewestWithinTheBound) {
  auto shared = std::make_shared<velkor::AppShared>();
  auto sink = std::make_shared<velkor::test::RecordingSink>();
  shared->events.attach(sink);
  const velkor::AppHandle app(shared);
  auto now = std::chrono::steady_clock::time_point{};
  constexpr std::size_t kBound = 4096;
  // Measures kept steps as the struct's size plus the bytes of kind, content and output. The tool
  // name and the id are not counted.
  const auto kept_bytes = [](const std::vector<CliContinueStep>& steps) {
    std::size_t n = 0;
    for (const auto& s : steps)
      n += sizeof(CliContinueStep) + s.kind.size() + s.content.size() + (s.output ? s.output->size() : 0);
    return n;
  };

  LiveStepStream lines(
      &app, "lines", nullptr, [&now] { return now; }, kBound);
  for (int i = 0; i < 1000; ++i) {
    lines.push(CliContinueStep{"assistant", "line " + std::to_string(1000 + i)});
    lines.end_of_line();
  }
  lines.finish();
  auto kept = lines.take_steps();
  // Guards the checks below, which an empty list would pass without proving anything.
  ASSERT_GT(kept.size(), 2u);
  EXPECT_LE(kept_bytes(kept), kBound);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].content, "line " + std::to_string(2000 - kept.size() + i));
  }
  // Dropped steps were still sent, one start each. This count has to come before the second
  // stream, which writes to the same sink.
  EXPECT_EQ(sink->events("cli-continue-step").size(), 1000u);

  // One part fed by deltas of a two-byte character and a letter: its end, from a whole character.
  LiveStepStream part(
      &app, "part", nullptr, [&now] { return now; }, kBound);
  part.push(CliContinueStep{"tool", "ls", "run_command", std::nullopt, std::nullopt, "t1"});
  // The output alone is 8192 bytes, twice the bound, so this tool cannot be among the steps kept
  // at the end.
  part.push(CliContinueStep{"tool_result", "", std::nullopt, true, std::string(kBound * 2, 'o'), "t1"});
  part.end_of_line();
  std::string sent;
  for (int i = 0; i < 5000; ++i) {
    // Three bytes a piece, two for the character and one for the letter, make 15000 bytes in all,
    // well past the bound of 4096. The last piece marks the end.
    const std::string piece = i == 4999 ? "END" : "\xC3\xA9z";
    part.push(CliContinueStep{"text_delta", piece});
    part.end_of_line();
    sent += piece;
  }
  part.finish();
  kept = part.take_steps();
  // Only the text part is left; the oversized tool before it is gone.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].kind, "assistant");
  EXPECT_LE(kept_bytes(kept), kBound);
  // Trimming must not cut far more than needed: over 2048 bytes of the newest text stay.
  EXPECT_GT(kept[0].content.size(), kBound / 2);
  EXPECT_TRUE(sent.ends_with(kept[0].content));
  EXPECT_TRUE(kept[0].content.ends_with("zEND"));
  EXPECT_TRUE(velkor::text::is_utf8(kept[0].content));
  // The cut may fall before the two-byte character or between it and the letter, but not inside
  // the character, which would leave a lone \xA9 in front.
  EXPECT_TRUE(kept[0].content.starts_with("\xC3\xA9") || kept[0].content.starts_with("z"));
  std::string streamed;
  // Both streams share the sink, so the request id picks out this one's events. Their deltas
  // joined must give all 15000 bytes, however they were split.
  for (const auto& e : sink->events("cli-continue-step")) {
    if (e.payload["requestId"] == "part" && e.payload["kind"] == "assistant")
      streamed += e.payload["delta"].get<std::string>();
  }
  EXPECT_EQ(streamed, sent);
}

struct ReaderCase {
  std::string name;
  // The bytes of each read, in order.
  std::vector<std::string> reads;
  std::vector<std::string> lines;
  // 64 MiB, far above what the rows feed; only the row on long lines sets its own limit, 4.
  std::size_t max_line = std::size_t{64} << 20;
};

// With a limit of 4, "abcdefgh" gives "abcd", the rest up to the line feed is thrown away, and
// "xy" comes out whole. A character split between two reads is joined again, while the same kind
// of cut at the end of the output gives one U+FFFD for each leftover byte. Output that ends in a
// line feed yields no extra empty line.
const std::vector<ReaderCase> kReaderCases = {
    {"a line split over reads", {"{\"a\":", "1}\n{\"b\"", ":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
    {"CRLF with the line feed in the next read", {"one\r", "\ntwo\r\n"}, {"one", "two"}},
    {"only the carriage return before the line feed goes", {"a\rb\r\r\n"}, {"a\rb\r"}},
    {"blank lines are lines", {"\n\nx\n"}, {"", "", "x"}},
    {"a last line without a line feed counts", {"x\ny"}, {"x", "y"}},
    {"a stray byte becomes U+FFFD", {"caf\xC3", "\xA9 \xFF ok\n"}, {"caf\xC3\xA9 \xEF\xBF\xBD ok"}},
    {"each byte of a character cut by the end of the output becomes U+FFFD",
     {"ok\n\xE2\x82"},
     {"ok", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
    {"a long line keeps its first bytes", {"abcdef", "gh\r\nxy\n"}, {"abcd", "xy"}, 4},
    {"a line after a UTF-8 line starts empty",
     {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x\nab\n"},
     {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", "ab"}},
};

// GoogleTest finds this through the argument's namespace, so it must stay in the one that holds
// ReaderCase.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, Lines) {
  const ReaderCase& c = GetParam();
  LineReader reader(c.max_line);
  std::vector<std::string> got;
  const auto keep = [&got](std::string line) { got.push_back(std::move(line)); };
  for (const auto& r : c.reads) reader.feed(r, keep);
  // Delivers what has no line feed yet: for "x\ny" the feed yields "x" and "y" arrives only from
  // this call.
  reader.finish(keep);
  EXPECT_EQ(got, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Reads, Reader, testing::ValuesIn(kReaderCases), [](const auto& info) {
  std::string name;
  // The same naming rule as for the first table: a row's name must stay unique once its
  // punctuation and spaces have become underscores.
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

}  // namespace
