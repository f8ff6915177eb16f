// Claude Code and Codex session files read back from a HOME built per test.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace fs = std::filesystem;

namespace {

struct Expected {
  std::string role, content;
  double timestamp;
};

void expect_messages(const std::vector<CliChatMessage>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].role, want[i].role);
    EXPECT_EQ(got[i].content, want[i].content);
    EXPECT_EQ(got[i].timestamp, want[i].timestamp);
    EXPECT_FALSE(got[i].kind || got[i].tool || got[i].success || got[i].output || got[i].model || got[i].session_id ||
                 got[i].stats);
  }
}

constexpr const char* kUuid = "5d0c9a7e-2f61-4c3b-9a8e-1f2d3c4b5a69";

// The conversation's text, and each tool call and result as a record of its own.
TEST(ClaudeFiles, EdgeLinesReadAsTheConversation) {
  auto got = parse_claude_jsonl(AgentHome::fixture("claude-edges.jsonl"));
  ASSERT_EQ(got.size(), 9u);
  const auto call = got[2];
  const auto result = got[3];
  EXPECT_EQ(to_json_text(to_json(call)),
            R"({"role":"tool","content":"ls","timestamp":1704164646.0,"kind":"tool","tool":"run_command"})");
  EXPECT_EQ(
      to_json_text(to_json(result)),
      R"({"role":"tool","content":"","timestamp":1704164647.0,"kind":"tool_result","success":true,"output":"out"})");
  got.erase(got.begin() + 2, got.begin() + 4);
  expect_messages(got, {{"user", "hello", 1704164645.5},
                        {"assistant", "a\nb", 1704164646},
                        {"user", "offset", 0},
                        {"assistant", "before epoch", 0},
                        {"user", "month 13", 0},
                        {"assistant", "no T", 0},
                        {"assistant", "day 32", 1706835600}});
  EXPECT_TRUE(parse_claude_jsonl("").empty());
}

TEST(ClaudeFiles, RealTurnReadsAsPromptAndAnswerOnce) {
  expect_messages(parse_claude_jsonl(AgentHome::fixture("claude-turn.jsonl")),
                  {{"user", "What does main.cpp do?", 1748781045.123},
                   {"assistant", "It starts the application and opens the main window.", 1748781047.5}});
}

// What the real Claude Code wrote for a Write that made notes.md and an Edit of README.md, read
// back from its transcript and from its stream: each result is the edit's diff, not the tool's
// sentence ("File created successfully at: …").
const std::string kWriteDiff = "--- /dev/null\n+++ b//work/repo/notes.md\n@@ -0,0 +1,2 @@\n+# Notes\n+second\n";
const std::string kEditDiff =
    "--- a//work/repo/README.md\n+++ b//work/repo/README.md\n@@ -1,2 +1,3 @@\n # repo\n-old line\n+new "
    "line\n+another\n";

TEST(ClaudeFiles, AnEditsResultIsWhatItChanged) {
  std::vector<std::string> results;
  for (const auto& m : parse_claude_jsonl(AgentHome::fixture("claude-edits.jsonl")))
    if (m.kind == "tool_result") results.push_back(m.output.value_or(""));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], kWriteDiff);
  // A read changed nothing: its result stays the file's text.
  EXPECT_EQ(results[1], "1\t# repo\n2\told line\n3\t");
  EXPECT_EQ(results[2], kEditDiff);

  std::vector<std::string> live;
  std::istringstream stream(AgentHome::fixture("claude-edits-stream.jsonl"));
  for (std::string line; std::getline(stream, line);)
    for (const auto& s : parse_cli_line("claude", line))
      if (s.kind == "tool_result") live.push_back(s.output.value_or(""));
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0], kWriteDiff);
  EXPECT_EQ(live[2], kEditDiff);
}

TEST(ClaudeFiles, EditResultPatchCases) {
  struct Case {
    const char* name;
    const char* result;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"two hunks",
       R"({"filePath":"f","structuredPatch":[{"oldStart":1,"oldLines":1,"newStart":1,"newLines":1,"lines":["-a","+b"]},{"oldStart":9,"oldLines":0,"newStart":9,"newLines":1,"lines":["+z"]}]})",
       "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-a\n+b\n@@ -9,0 +9,1 @@\n+z\n"},
      {"a created empty file says no change", R"({"type":"create","filePath":"f","content":"","structuredPatch":[]})",
       std::nullopt},
      {"an overwrite with no patch says nothing",
       R"({"type":"update","filePath":"f","content":"x","structuredPatch":[]})", std::nullopt},
      {"a command's result is no edit", R"({"stdout":"notes.txt","stderr":""})", std::nullopt},
      {"an error text is no edit", R"("Error: String to replace not found")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = velkor::Json::parse(c.result);
    EXPECT_EQ(edit_result_patch(&v), c.want);
  }
  EXPECT_EQ(edit_result_patch(nullptr), std::nullopt);
}

TEST(ClaudeFiles, FindsTheFileInOneProjectFolder) {
  AgentHome home;
  const std::string name = std::string(kUuid) + ".jsonl";
  EXPECT_FALSE(find_claude_file(kUuid));  // no projects folder at all
  home.copy("claude-turn.jsonl", ".claude/projects/-work-app/deeper/" + name);
  fs::create_directories(home.home() / ".claude/projects/-x" / name);  // a folder with the file's name
  EXPECT_FALSE(find_claude_file(kUuid));

  const auto first = home.copy("claude-turn.jsonl", ".claude/projects/-work-app/" + name);
  const auto second = home.copy("claude-turn.jsonl", ".claude/projects/-other/" + name);
  const auto found = find_claude_file(kUuid);
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == first || *found == second);
  EXPECT_EQ(parse_claude_jsonl(velkor::test::read_file(*found)).size(), 2u);

  home.write(".claude/projects/x.jsonl", "");
  for (const char* bad : {"", "../x", "..", "a/b"}) EXPECT_FALSE(find_claude_file(bad)) << bad;
}

TEST(CapTranscriptTail, Cases) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"0123456789", 20, "0123456789"},
      {"aaa\nbbb\nccc", 6, "ccc"},
      {"aaa\nbbb", 4, "bbb"},
      {"aaa\n", 1, ""},
      // No line feed in the kept part: start at the next whole character.
      {"x\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},
      {"x\xc3\xa9\xc3\xa9", 4, "\xc3\xa9\xc3\xa9"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_transcript_tail(c.text, c.limit), c.kept) << c.text << "/" << c.limit;
}

TEST(CodexFiles, RolloutIds) {
  struct Case {
    std::string stem;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"rollout-2025-06-01T12-30-45-abc", "abc"},
      {"rollout-2025-06-01T12-30-45-", std::nullopt},
      {"session-2025-06-01T12-30-45-abc", std::nullopt},
      {"rollout-x", std::nullopt},
      // Byte 20 of the rest inside a character.
      {"rollout-2025-06-01T12-30-45\xc3\xa9x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_rollout_id(c.stem), c.id) << c.stem;
}

TEST(CodexFiles, EdgeLinesReadOnceEach) {
  // The environment Codex describes in a user item is its own context, not the user's words.
  expect_messages(parse_codex_jsonl(AgentHome::fixture("codex-edges.jsonl")),
                  {{"user", "hi", 0}, {"assistant", "Hello", 0}, {"assistant", "top\nlevel", 0}});
}

TEST(CodexFiles, RealTurnReadsAsPromptAndAnswerOnce) {
  expect_messages(parse_codex_jsonl(AgentHome::fixture("codex-turn.jsonl")),
                  {{"user", "List the files in src", 1748781052.002},
                   {"assistant", "src holds main.cpp and app.cpp.", 1748781055.4}});
}

// What Codex 0.169 wrote of one turn with a command (offline, against a scripted Responses API,
// with an AGENTS.md in the folder), then the start of a resumed turn: the turn's steps at their
// times, the tool as the live turn names it, its output without the tool's framing, and neither
// the AGENTS.md instructions nor the environment as the user's words.
TEST(CodexFiles, RealRolloutReadsItsStepsWithTheirTimes) {
  const auto msgs = parse_codex_jsonl(AgentHome::fixture("codex-real-rollout.jsonl"));
  std::vector<std::string> shapes;
  for (const auto& m : msgs) {
    EXPECT_GT(m.timestamp, 1798232000.0) << m.content;
    shapes.push_back(m.role + "/" + m.kind.value_or("") + "/" + m.tool.value_or("") + ": " + m.content + " | " +
                     m.output.value_or("") + (m.success ? (*m.success ? " ok" : " failed") : ""));
  }
  EXPECT_EQ(shapes, (std::vector<std::string>{
                        "user//: Run the marker | ",
                        "tool/tool/run_command: echo tool-output-42 | ",
                        "tool/tool_result/:  | tool-output-42\n ok",
                        "assistant//: The command printed tool-output-42. | ",
                    }));
  ASSERT_EQ(msgs.size(), 4u);
  // Each at its own line's time: the call 0.24 s after the prompt, the answer after the command.
  EXPECT_LT(msgs[0].timestamp, msgs[1].timestamp);
  EXPECT_LT(msgs[1].timestamp, msgs[2].timestamp);
  EXPECT_LT(msgs[2].timestamp, msgs[3].timestamp);

  // Listed with the model its turn context names, past the session's long opening line.
  AgentHome home;
  home.copy("codex-real-rollout.jsonl",
            ".codex/sessions/2026/12/25/rollout-2026-12-25T21-17-03-01a2af10-7870-7142-acaf-4fd8f2003e1a.jsonl");
  const auto list = list_codex_sessions("/tmp/velkor-record/project");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "01a2af10-7870-7142-acaf-4fd8f2003e1a");
  EXPECT_EQ(list[0].model, "gpt-5-codex");
}

const std::string kDay = ".codex/sessions/2025/06/01/";

std::string rollout_name(int i) {
  char id[64];
  std::snprintf(id, sizeof id, "rollout-2025-06-01T12-30-45-%08d-aaaa.jsonl", i);
  return id;
}

std::string head_for(const std::string& cwd) {
  return R"({"type":"session_meta","payload":{"id":"x","cwd":)" + velkor::Json(cwd).dump() +
         R"(,"model":"m1"}})"
         "\n";
}

TEST(CodexFiles, ListsTheFolderNewestFirstWithTitleAndModel) {
  AgentHome home;
  EXPECT_TRUE(list_codex_sessions("/work/app").empty());
  const auto a = home.copy("codex-edges.jsonl", kDay + "rollout-2025-06-01T12-30-45-abc.jsonl");
  const auto b = home.copy("codex-turn.jsonl", ".codex/sessions/2025/06/02/deep/rollout-2025-06-02T08-00-00-def.jsonl");
  const auto blank = home.write(kDay + "rollout-2025-06-01T12-30-46-sp.jsonl", R"({"payload":{"cwd": "/work/app"}})");
  const auto notes = home.write(kDay + "notes.jsonl", head_for("/work/app"));
  const auto json = home.write(kDay + "rollout-2025-06-01T12-30-47-js.json", head_for("/work/app"));
  AgentHome::set_mtime(a, 1748781045, 500000000);
  AgentHome::set_mtime(b, 1748851200);
  for (const auto& p : {blank, notes, json}) AgentHome::set_mtime(p, 1748900000);

  const auto list = list_codex_sessions("/work/app");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "def");
  EXPECT_EQ(list[0].title, "Codex session \u00b7 2025:06:02 08:00:00");
  EXPECT_EQ(list[0].updated_at, 1748851200.0);
  EXPECT_EQ(list[0].model, "gpt-5-codex");  // from the turn's context, the head's first "model"
  EXPECT_EQ(list[1].id, "abc");
  EXPECT_EQ(list[1].title, "Codex session \u00b7 2025:06:01 12:30:45");
  EXPECT_EQ(list[1].updated_at, 1748781045.5);
  EXPECT_EQ(list[1].model, "gpt-5-codex");
  EXPECT_EQ(
      to_json_text(to_json(list[1])),
      R"({"id":"abc","title":"Codex session · 2025:06:01 12:30:45","updated_at":1748781045.5,"model":"gpt-5-codex"})");

  EXPECT_EQ(find_codex_file("def"), b);
  EXPECT_EQ(find_codex_file("js"), std::nullopt);
  EXPECT_EQ(find_codex_file("nothing"), std::nullopt);
}

TEST(CodexFiles, FolderWithQuoteAndBackslashIsFound) {
  AgentHome home;
  const std::string cwd = R"(/work/a "b" \c)";
  home.write(kDay + rollout_name(1), head_for(cwd));
  const auto list = list_codex_sessions(cwd);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].model, "m1");
}

TEST(CodexFiles, OnlyTheNewestFilesAreOpened) {
  AgentHome home;
  // 500 rollouts of one folder: the 20 newest are listed.
  for (int i = 0; i < 500; ++i)
    AgentHome::set_mtime(home.write(kDay + rollout_name(i), head_for("/work/app")), 1700000000 + i);
  auto list = list_codex_sessions("/work/app");
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().id, "00000499-aaaa");
  EXPECT_EQ(list.back().id, "00000480-aaaa");

  AgentHome other;
  // The folder's only session is the 401st newest file: never opened.
  for (int i = 0; i < 400; ++i)
    AgentHome::set_mtime(other.write(kDay + rollout_name(i), head_for("/elsewhere")), 1700001000 + i);
  AgentHome::set_mtime(other.write(kDay + rollout_name(999), head_for("/work/app")), 1700000000);
  EXPECT_TRUE(list_codex_sessions("/work/app").empty());
  EXPECT_TRUE(find_codex_file("00000999-aaaa"));
}

TEST(CodexFiles, ModelAndCwdInTheHead) {
  AgentHome home;
  struct Case {
    std::string head;
    bool listed;
    std::optional<std::string> model;
  };
  const std::vector<Case> cases = {
      {R"({"cwd":"/w","model" :  "gpt-5-codex"})", true, "gpt-5-codex"},
      {R"({"cwd":"/w"})", true, std::nullopt},
      {R"({"cwd":"/w","model":"","x":{"model":"late"}})", true, std::nullopt},
      {R"({"cwd":"/w","model":"<none>"})", true, std::nullopt},
      {R"({"cwd":"/w","model":"cut)", true, "cut"},
      // A byte that is not UTF-8 reads as U+FFFD; the rest of the head still matches.
      {"{\"x\":\"\xff\",\"cwd\":\"/w\",\"model\":\"m\xc3\"}", true, "m\xef\xbf\xbd"},
      {R"({"cwd": "/w"})", false, std::nullopt},
      {std::string(8200, ' ') + R"({"cwd":"/w"})", false, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    AgentHome h;
    h.write(kDay + rollout_name(static_cast<int>(i)), cases[i].head);
    const auto list = list_codex_sessions("/w");
    ASSERT_EQ(list.size(), cases[i].listed ? 1u : 0u) << i;
    if (cases[i].listed) {
      EXPECT_EQ(list[0].model, cases[i].model) << i;
    }
  }
}

TEST(CodexFiles, SymlinkLoopEnds) {
  AgentHome home;
  home.write(kDay + rollout_name(7), head_for("/work/app"));
  fs::create_directory_symlink(home.home() / ".codex/sessions", home.home() / ".codex/sessions/2025/loop");
  fs::create_directory_symlink(home.home() / ".codex/sessions/2025/06", home.home() / ".codex/sessions/again");
  const auto list = list_codex_sessions("/work/app");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(find_codex_file("missing"));
}

}  // namespace
