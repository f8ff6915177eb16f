// An agent's output lines to steps: the edge cases of every parser, one table.
#include <functional>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runs/step_test.h"

using namespace velkor::cli_sessions;
using velkor::test::json_of;
using velkor::test::steps_of;
using velkor::test::StepSpec;

namespace {

using Parser = std::function<std::vector<CliContinueStep>(std::string_view)>;

Parser line(std::string agent) {
  return [agent](std::string_view l) { return parse_cli_line(agent, l); };
}
Parser output(std::string agent) {
  return [agent](std::string_view l) { return parse_cli_output(agent, l); };
}
const Parser opencode = [](std::string_view t) { return parse_opencode_run_json(t); };
const Parser cline = [](std::string_view t) { return parse_cline_event(t); };
const Parser copilot = [](std::string_view t) { return parse_copilot_event(t); };
const Parser agy = [](std::string_view t) { return parse_antigravity_event(t); };

struct Case {
  std::string name;
  Parser parse;
  std::string input;
  std::vector<StepSpec> want;
};

const std::string kAssistantMsg = R"({"type":"assistant","message":{"content":[{"type":"text","text":"  Hi  "},)"
                                  R"({"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls"}}]}})";
const std::string kToolResultMsg =
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"ok","is_error":true}]}})";
const std::string kCline = R"({"type":"agent_event","event":)";

std::string agy_step(const std::string& body) { return R"({"event":"step_update","step_update":)" + body + "}"; }
std::string agy_result(const std::string& body) { return R"({"event":"result","result":)" + body + "}"; }

TEST(AgentParsers, EdgeCases) {
  const std::string long_output(9000, 'x');
  const std::vector<Case> cases = {
      // ---- The OpenCode family, whole text.
      {"plain text alone is the answer", opencode, "just text", {{"assistant", "just text"}}},
      {"plain text beside events is ignored",
       opencode,
       "just text\n"
       R"({"type":"text","part":{"type":"text","text":"Hi","id":"p1"}})",
       {{"assistant", "Hi", {}, {}, {}, "p1"}}},
      {"invalid JSON is skipped",
       opencode,
       "{nope\n"
       R"({"type":"text","part":{"type":"text","text":"Hi"}})",
       {{"assistant", "Hi"}}},
      {"invalid JSON alone comes back raw", opencode, "  {nope  ", {{"assistant", "{nope"}}},
      {"message content: text then tool call",
       opencode,
       kAssistantMsg,
       {{"assistant", "Hi"}, {"tool", "ls", "Bash", {}, {}, "tu1"}}},
      {"whole text: the result completes its call",
       opencode,
       kAssistantMsg + "\n" + kToolResultMsg,
       {{"assistant", "Hi"}, {"tool", "ls", "Bash", false, "ok", "tu1"}}},
      {"a result alone is a step of its own", opencode, kToolResultMsg, {{"tool_result", "", {}, false, "ok", "tu1"}}},
      {"a blank result keeps no output, success without is_error",
       opencode,
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"  "}]}})",
       {{"tool_result", "", {}, true, {}, "t"}}},
      {"array result is its compact JSON",
       opencode,
       R"({"message":{"content":[{"type":"tool_use","name":"Read"},)"
       R"({"type":"tool_result","content":[{"type":"text","text":"a"},{"text":"b","type":"text"}]}]}})",
       {{"tool", "", "Read", true, R"([{"text":"a","type":"text"},{"text":"b","type":"text"}])"}}},
      {"thinking element, tool without name",
       opencode,
       R"({"message":{"content":[{"type":"thinking","thinking":" hmm "},{"type":"reasoning","text":"r"},)"
       R"({"type":"tool_use"},{"type":"image"}]}})",
       {{"thinking", "hmm"}, {"thinking", "r"}, {"tool", "", "tool"}}},
      {"empty content array gives nothing but the echo",
       opencode,
       R"({"message":{"content":[]}})",
       {{"assistant", R"({"message":{"content":[]}})"}}},
      {"content_block_delta thinking",
       opencode,
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"x"}})",
       {{"thinking_delta", "x", {}, {}, {}, "cb0"}}},
      {"delta text keeps its blanks",
       opencode,
       R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":" a b "}})",
       {{"text_delta", " a b ", {}, {}, {}, "cb2"}}},
      {"delta event without delta member reads the event",
       opencode,
       R"({"type":"thinking_delta","text":"t"})",
       {{"thinking_delta", "t"}}},
      {"a delta that is not an object counts as missing",
       opencode,
       R"({"type":"text_delta","delta":"x","text":"y","index":"i"})",
       {{"text_delta", "y", {}, {}, {}, "cb\"i\""}}},
      {"part delta",
       opencode,
       R"({"type":"text","part":{"type":"text","id":"prt_1","delta":"He","text":"He"}})",
       {{"text_delta", "He", {}, {}, {}, "prt_1"}}},
      {"empty delta: the part's text",
       opencode,
       R"({"type":"text","part":{"type":"text","id":"prt_1","delta":"","text":"Hello"}})",
       {{"assistant", "Hello", {}, {}, {}, "prt_1"}}},
      {"reasoning with metadata only",
       opencode,
       R"({"type":"reasoning","part":{"type":"reasoning","metadata":{}}})",
       {{"thinking", ""}}},
      {"reasoning delta",
       opencode,
       R"({"type":"reasoning","part":{"type":"reasoning","id":"r1","delta":"mm"}})",
       {{"thinking_delta", "mm", {}, {}, {}, "r1"}}},
      {"usage with cost",
       opencode,
       R"({"type":"result","usage":{"input_tokens":5},"total_cost_usd":0.25})",
       {{"usage", R"({"cost":0.25,"input_tokens":5})"}}},
      {"null tokens",
       opencode,
       R"({"type":"step_finish","part":{"type":"step-finish","tokens":null}})",
       {{"usage", "null"}}},
      {"numeric usage gets no cost", opencode, R"({"type":"x","usage":7,"total_cost_usd":1})", {{"usage", "7"}}},
      {"usage, then the part still counts",
       opencode,
       R"({"type":"text","part":{"type":"text","text":"T","tokens":{"output":3,"input":1}}})",
       {{"usage", R"({"input":1,"output":3})"}, {"assistant", "T"}}},
      {"error with name and data message",
       opencode,
       R"({"type":"error","error":{"name":"APIError","data":{"message":"rate limited"}}})",
       {{"assistant", "Error: APIError: rate limited", {}, false}}},
      {"error message holding its name",
       opencode,
       R"({"type":"error","error":{"name":"APIError","message":"APIError: down"}})",
       {{"assistant", "Error: APIError: down", {}, false}}},
      {"empty error", opencode, R"({"type":"error","error":{}})", {{"assistant", "Error: OpenCode error", {}, false}}},
      {"part found in an envelope",
       opencode,
       R"({"event":{"properties":{"part":{"type":"text","text":"Hi","id":"e1"}}}})",
       {{"assistant", "Hi", {}, {}, {}, "e1"}}},
      {"todo.updated",
       opencode,
       R"({"type":"todo.updated","properties":{"todos":[{"b":1,"a":2}]}})",
       {{"todo", R"([{"a":2,"b":1}])", "todo"}}},
      {"todo.updated without todos: only the echo",
       opencode,
       R"({"type":"todo.updated","properties":{}})",
       {{"assistant", R"({"type":"todo.updated","properties":{}})"}}},
      {"question.asked: the first question",
       opencode,
       R"({"type":"question.asked","properties":{"questions":[{"q":"A?"},{"q":"B?"}]}})",
       {{"ask", R"({"q":"A?"})", "question"}}},
      {"question.v2.asked with none: only the echo",
       opencode,
       R"({"type":"question.v2.asked","properties":{"questions":[]}})",
       {{"assistant", R"({"type":"question.v2.asked","properties":{"questions":[]}})"}}},
      {"tool part completed",
       opencode,
       R"({"type":"tool_use","part":{"type":"tool","tool":"bash","id":"prt_3","state":{"status":"completed",)"
       R"("input":{"command":"ls -la"},"output":"a\nb"}}})",
       {{"tool", "ls -la", "bash", true, "a\nb", "prt_3"}}},
      {"tool part error and running",
       opencode,
       R"({"part":{"type":"tool","tool":"read","state":{"status":"error","input":{"filePath":"/x"}}}})"
       "\n"
       R"({"part":{"type":"tool","tool":"read","state":{"status":"running","input":{"filePath":"/y"}}}})",
       {{"tool", "/x", "read", false}, {"tool", "/y", "read"}}},
      {"tool named by a non-text tool member",
       opencode,
       R"({"part":{"type":"tool","tool":5,"name":"n"}})",
       {{"tool", "", "tool"}}},
      {"todowrite gives the todo list too",
       opencode,
       R"({"part":{"type":"tool","tool":"todowrite","state":{"status":"completed","title":"2 todos","input":{"todos":[{"c":"x"}]}}}})",
       {{"tool", "2 todos", "todowrite", true}, {"todo", R"([{"c":"x"}])", "todo"}}},
      {"AskUserQuestion gives an ask",
       opencode,
       R"({"part":{"type":"tool","tool":"AskUserQuestion","state":{"input":{"question":"Why?"}}}})",
       {{"tool", R"({"question":"Why?"})", "AskUserQuestion"}, {"ask", R"({"question":"Why?"})", "AskUserQuestion"}}},
      {"mcp input indented",
       opencode,
       R"({"part":{"type":"tool","tool":"mcpish","state":{"input":{"b":1,"a":[2]}}}})",
       {{"tool", "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}", "mcpish"}}},

      // ---- Line dispatch.
      {"opencode drops the echo", line("opencode"), R"({"type":"weird"})", {}},
      {"claude drops the echo (its init line)",
       line("claude"),
       R"({"type":"system","subtype":"init","session_id":"s1","tools":["Bash"]})",
       {}},
      {"amp drops the echo", line("amp"), R"({"type":"weird"})", {}},
      {"claude: a result line completes its call through the stream",
       line("claude"),
       kToolResultMsg,
       {{"tool_result", "", {}, false, "ok", "tu1"}}},
      {"claude: tool names are canonical",
       line("claude"),
       kAssistantMsg,
       {{"assistant", "Hi"}, {"tool", "ls", "run_command", {}, {}, "tu1"}}},
      {"an unknown tool name stays, trimmed",
       line("opencode"),
       R"({"part":{"type":"tool","tool":"  zzqx_frob  "}})",
       {{"tool", "", "zzqx_frob"}}},
      {"a blank tool name is left alone",
       line("copilot"),
       R"({"type":"tool.execution_start","data":{"toolName":"  "}})",
       {{"tool", "", "  "}}},
      {"plan reads as opencode", line("plan"), R"({"part":{"type":"text","text":"Hi"}})", {{"assistant", "Hi"}}},
      {"an unknown agent gives nothing", line("zed"), R"({"part":{"type":"text","text":"Hi"}})", {}},
      {"the key is exact", line("Claude"), kAssistantMsg, {}},
      {"muse envelope",
       line("muse"),
       R"({"schema_version":1,"id":"e1","stream":{"kind":"session","id":"mu-1"},"sequence":1,"record_type":"event",)"
       R"("payload_type":"run.output.delta","payload":{"text":"Hel"}})",
       {{"text_delta", "Hel"}}},
      {"muse: not an envelope", line("muse"), R"({"schema_version":2,"payload_type":"run.output.delta"})", {}},

      // ---- Whole outputs.
      {"text agent: the trimmed output",
       output("codex"),
       "\n  line one\nline two  \n",
       {{"assistant", "line one\nline two"}}},
      {"text agent: blank output", output("gemini"), " \n\t ", {}},
      {"JSON agent keeps the valid lines",
       output("opencode"),
       "{bad\r\n"
       R"({"part":{"type":"text","text":"A"}})"
       "\r\nplain\n"
       R"({"part":{"type":"text","text":"B"}})",
       {{"assistant", "A"}, {"assistant", "B"}}},
      {"JSON agent with nothing usable: the whole text",
       output("claude"),
       "{\"type\":\"weird\"}\n",
       {{"assistant", "{\"type\":\"weird\"}"}}},
      {"claude over SSH: call and result as separate steps",
       output("claude"),
       kAssistantMsg + "\n" + kToolResultMsg,
       {{"assistant", "Hi"},
        {"tool", "ls", "run_command", {}, {}, "tu1"},
        {"tool_result", "", {}, false, "ok", "tu1"}}},

      // ---- Cline.
      {"cline: empty text", cline, kCline + R"({"type":"content_start","contentType":"text","text":""}})", {}},
      {"cline: text",
       cline,
       kCline + R"({"type":"content_start","contentType":"text","text":"Hello"}})",
       {{"text_delta", "Hello"}}},
      {"cline: reasoning",
       cline,
       kCline + R"({"type":"content_start","contentType":"reasoning","reasoning":" r "}})",
       {{"thinking_delta", " r "}}},
      {"cline: tool without name",
       cline,
       kCline + R"({"type":"content_start","contentType":"tool","input":{"path":"a.txt"}}})",
       {{"tool", "a.txt", "tool"}}},
      // A result shows its text, not its JSON; a command's result is a list of its commands'.
      {"cline: string output as it is",
       cline,
       kCline + R"({"type":"content_end","contentType":"tool","output":"a\nb"}})",
       {{"tool_result", "", {}, true, "a\nb"}}},
      {"cline: long output cut",
       cline,
       kCline + R"({"type":"content_end","contentType":"tool","output":")" + long_output + R"("}})",
       {{"tool_result", "", {}, true, std::string(8000, 'x') + "\u2026"}}},
      {"cline: commands, one failed, paired by id",
       cline,
       kCline +
           R"({"type":"content_end","contentType":"tool","toolCallId":"c1","output":[)"
           R"({"query":"echo a","result":"a\n","success":true},)"
           R"({"query":"false","result":"[Command exited with code 1]","error":"Command exited with code 1","success":false}]}})",
       {{"tool_result", "", {}, false, "a\n[Command exited with code 1]", "c1"}}},
      {"cline: an entry with only its error",
       cline,
       kCline + R"({"type":"content_end","contentType":"tool","output":[{"query":"x","error":"boom"}]}})",
       {{"tool_result", "", {}, false, "boom"}}},
      {"cline: a subagent's result is its text",
       cline,
       kCline +
           R"({"type":"content_end","contentType":"tool","toolCallId":"c2","output":{"text":"done","iterations":2}}})",
       {{"tool_result", "", {}, true, "done", "c2"}}},
      {"cline: a failed call",
       cline,
       kCline + R"({"type":"content_end","contentType":"tool","toolCallId":"c3","error":"denied"}})",
       {{"tool_result", "", {}, false, "denied", "c3"}}},
      {"cline: a call names its id",
       cline,
       kCline +
           R"({"type":"content_start","contentType":"tool","toolName":"read_files","toolCallId":"c4","input":{"path":"a"}}})",
       {{"tool", "a", "read_files", {}, {}, "c4"}}},
      {"cline: usage",
       cline,
       kCline + R"({"type":"usage","inputTokens":100,"outputTokens":10,"cacheReadTokens":5,"totalCost":0.5}})",
       {{"usage", R"({"cache":{"read":5},"cost":0.5,"input":100,"output":10})"}}},
      {"cline: a subagent's text and usage are not the answer",
       output("cline"),
       std::string(R"({"type":"hook_event","hookEventName":"agent_start","agentId":"c","parentAgentId":"p"})") + "\n" +
           kCline + R"({"type":"content_start","contentType":"text","text":"child says"}})" + "\n" + kCline +
           R"({"type":"usage","inputTokens":1,"outputTokens":1}})" + "\n" + kCline +
           R"({"type":"content_start","contentType":"tool","toolName":"read_files","toolCallId":"k","input":{}}})" +
           "\n" + R"({"type":"hook_event","hookEventName":"agent_end","agentId":"c","parentAgentId":"p"})" + "\n" +
           kCline + R"({"type":"content_start","contentType":"text","text":"parent says"}})",
       {{"tool", "", "read_file", {}, {}, "k"}, {"text_delta", "parent says"}}},
      {"cline: missing output",
       cline,
       kCline + R"({"type":"content_end","contentType":"tool"}})",
       {{"tool_result", "", {}, true, ""}}},
      {"cline: no event", cline, R"({"type":"agent_event"})", {}},
      {"cline: text end", cline, kCline + R"({"type":"content_end","contentType":"text"}})", {}},

      // ---- Copilot.
      {"copilot: reasoning content not text", copilot, R"({"type":"reasoning","data":{"content":42,"text":"Hi"}})", {}},
      {"copilot: reasoning text", copilot, R"({"type":"reasoning","data":{"text":" Hi "}})", {{"thinking", "Hi"}}},
      {"copilot: start without data", copilot, R"({"type":"tool.execution_start"})", {{"tool", "", "tool"}}},
      {"copilot: start",
       copilot,
       R"({"type":"tool.execution_start","data":{"toolCallId":"t1","toolName":"bash","arguments":{"command":"ls"}}})",
       {{"tool", "ls", "bash", {}, {}, "t1"}}},
      {"copilot: completion",
       copilot,
       R"({"type":"tool.execution_complete","data":{"toolCallId":"t1","success":true,"result":{"content":"a.txt"}}})",
       {{"tool_result", "", {}, true, "a.txt", "t1"}}},
      {"copilot: completion without a boolean",
       copilot,
       R"({"type":"tool.execution_complete","data":{"toolCallId":"t1","success":"yes","result":{"content":7}}})",
       {{"tool_result", "", {}, {}, {}, "t1"}}},
      {"copilot: blank message", copilot, R"({"type":"assistant.message","data":{"content":"  "}})", {}},
      {"copilot: message",
       copilot,
       R"({"type":"assistant.message","data":{"content":" Done. "}})",
       {{"assistant", "Done."}}},

      // ---- Antigravity.
      {"agy: denied actions",
       agy,
       agy_result(
           R"({"status":"SUCCESS","denied_actions":[{"display_name":"Run command"},{"action":"write_file"},{}]})"),
       {{"tool",
         "Antigravity denied Run command, write_file \u2014 headless mode cannot prompt for permission. Allow it in "
         "~/.gemini/antigravity-cli/settings.json (permissions.allow).",
         "permission_denied", false}}},
      {"agy: error without message",
       agy,
       agy_result(R"({"status":"ERROR"})"),
       {{"assistant", "Error: Antigravity turn ended with an error.", {}, false}}},
      {"agy: lower-case error is no error", agy, agy_result(R"({"status":"error"})"), {}},
      {"agy: denied, then the error",
       agy,
       agy_result(R"({"status":"ERROR","message":"boom","denied_actions":[{"action":"x"}]})"),
       {{"tool",
         "Antigravity denied x \u2014 headless mode cannot prompt for permission. Allow it in "
         "~/.gemini/antigravity-cli/settings.json (permissions.allow).",
         "permission_denied", false},
        {"assistant", "Error: boom", {}, false}}},
      {"agy: tool active",
       agy,
       agy_step(R"({"step_type":"tool","state":"ACTIVE","step_index":3,"tool_name":"run_command",)"
                R"("tool_info":{"parameters":{"command":"ls"}}})"),
       {{"tool", "command=ls", "run_command", {}, {}, "step-3"}}},
      {"agy: tool done with blank output",
       agy,
       agy_step(R"({"step_type":"tool","state":"DONE","step_index":3,"tool_info":{"output":"   "}})"),
       {{"tool_result", "", {}, true, {}, "step-3"}}},
      {"agy: tool error, object output",
       agy,
       agy_step(R"({"step_type":"tool","state":"ERROR","step_index":3,"tool_info":{"output":{"b":1,"a":0}}})"),
       {{"tool_result", "", {}, false, R"({"a":0,"b":1})", "step-3"}}},
      {"agy: negative index",
       agy,
       agy_step(R"({"step_type":"tool","state":"ACTIVE","step_index":-1})"),
       {{"tool", "", ""}}},
      {"agy: fractional index",
       agy,
       agy_step(R"({"step_type":"tool","state":"ACTIVE","step_index":2.5})"),
       {{"tool", "", ""}}},
      {"agy: blanks when done",
       agy,
       agy_step(R"({"step_type":"agent_response","state":"DONE","text_delta":"  "})"),
       {}},
      {"agy: blanks while active",
       agy,
       agy_step(R"({"step_type":"agent_response","state":"ACTIVE","text_delta":"  ","step_index":4})"),
       {{"text_delta", "  ", {}, {}, {}, "step-4"}}},
      {"agy: thinking",
       agy,
       agy_step(R"({"step_type":"thinking","state":"ACTIVE","text_delta":"hm"})"),
       {{"thinking_delta", "hm"}}},
      {"agy: result without its member", agy, R"({"event":"result"})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of(c.parse(c.input)), json_of(steps_of(c.want))) << c.name;
  }
}

TEST(AgentParsers, NoStepFromWhatIsNotAnObjectLine) {
  for (const char* agent : {"claude", "amp", "opencode", "kilo", "mimo", "muse", "cline", "copilot", "antigravity",
                            "plan", "pi", "codex"}) {
    for (const char* l : {"", "   \t", "[1,2]", "hello {\"a\":1}", " [{\"type\":\"text\"}]"}) {
      EXPECT_TRUE(parse_cli_line(agent, l).empty()) << agent << " '" << l << "'";
    }
  }
}

// One text given whole and the same text line by line differ only where a result's call sits on
// another line, and in the echo of a call that gave nothing.
TEST(AgentParsers, LineByLineAgainstWholeText) {
  const std::string text = kAssistantMsg + "\n" + kToolResultMsg;
  std::vector<CliContinueStep> by_line;
  for (const auto& l : {kAssistantMsg, kToolResultMsg}) {
    auto s = parse_opencode_run_json(l);
    by_line.insert(by_line.end(), s.begin(), s.end());
  }
  EXPECT_EQ(json_of(by_line), json_of(steps_of({{"assistant", "Hi"},
                                                {"tool", "ls", "Bash", {}, {}, "tu1"},
                                                {"tool_result", "", {}, false, "ok", "tu1"}})));
  EXPECT_EQ(json_of(parse_opencode_run_json(text)),
            json_of(steps_of({{"assistant", "Hi"}, {"tool", "ls", "Bash", false, "ok", "tu1"}})));

  const std::string unknown = R"({"type":"weird"})";
  EXPECT_EQ(parse_opencode_run_json(unknown + "\n" + unknown).size(), 1u);
  EXPECT_EQ(parse_opencode_run_json(unknown).size() + parse_opencode_run_json(unknown).size(), 2u);
}

TEST(AgentParsers, SessionIds) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"conversation_id":"  g-1 "})", "g-1"},
      {R"({"conversationId":"c2"})", "c2"},
      {R"({"result":{"conversationId":"r1"}})", "r1"},
      {R"({"result":{},"step_update":{"conversation_id":"s1"}})", "s1"},
      // The first name that exists decides, even when it holds nothing useful.
      {R"({"conversation_id":null,"conversationId":"c2"})", std::nullopt},
      {R"({"conversation_id":null,"conversationId":"c2","sessionID":"ses_x"})", "ses_x"},
      {R"({"conversation_id":"  ","sessionID":"ses_y"})", "ses_y"},
      {R"({"type":"status","payload":{"sessionId":" cp-1 "}})", "cp-1"},
      {R"({"type":"session_snapshot","payload":{"snapshot":{"sessionId":"snap"}}})", "snap"},
      {R"({"type":"agent_event","sessionId":"cl-1"})", "cl-1"},
      {R"({"type":"other","sessionId":"cl-1"})", std::nullopt},
      // Copilot's closing line.
      {R"({"type":"result","timestamp":"2026-12-24T20:55:07.794Z","sessionId":"1a634d2f","exitCode":0})", "1a634d2f"},
      {R"({"type":"result","sessionId":"  "})", std::nullopt},
      {R"({"type":"status","payload":{"sessionId":""},"session_id":"fallback"})", "fallback"},
      {R"({"sessionID":""})", ""},
      {R"({"part":{"sessionID":" p "}})", " p "},
      {R"({"properties":{"sessionID":"q"}})", "q"},
      {R"({"properties":{"part":{"sessionID":"r"}}})", "r"},
      {R"({"type":"system","subtype":"init","session_id":"5d0c"})", "5d0c"},
      {R"({"stream":{"kind":"session","id":"mu-1"}})", "mu-1"},
      {R"({"stream":{"kind":"run","id":"mu-1"}})", std::nullopt},
      {R"({"sessionID":7})", std::nullopt},
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [l, want] : cases) EXPECT_EQ(extract_session_id(l), want) << l;
}

TEST(AgentParsers, Helpers) {
  EXPECT_EQ(tool_status_success("completed"), true);
  EXPECT_EQ(tool_status_success("success"), true);
  EXPECT_EQ(tool_status_success("error"), false);
  EXPECT_EQ(tool_status_success("failed"), false);
  EXPECT_EQ(tool_status_success("Completed"), std::nullopt);
  EXPECT_EQ(tool_status_success(std::nullopt), std::nullopt);

  const auto info = velkor::Json::parse(R"({"parameters":{"b":"  x  ","a":5,"c":"","d":true,"e":"y"}})");
  EXPECT_EQ(antigravity_tool_params_summary(&info), "a=5 b=x d=true");
  const auto list = velkor::Json::parse(R"({"parameters":[1,2]})");
  EXPECT_EQ(antigravity_tool_params_summary(&list), "[1,2]");
  const auto long_value = velkor::Json::parse(R"({"parameters":{"k":")" + std::string(200, 'v') + R"("}})");
  EXPECT_EQ(antigravity_tool_params_summary(&long_value), "k=" + std::string(160, 'v'));
  EXPECT_EQ(antigravity_tool_params_summary(nullptr), "");
  const auto none = velkor::Json::parse(R"({"other":1})");
  EXPECT_EQ(antigravity_tool_params_summary(&none), "");

  const auto denied = velkor::Json::parse(R"([{"display_name":"Run shell"},{"action":"write_file"},{}])");
  EXPECT_EQ(antigravity_denied_action_names(denied), (std::vector<std::string>{"Run shell", "write_file"}));

  EXPECT_EQ(antigravity_turn_status(agy_result(R"({"status":"SUCCESS"})")), "SUCCESS");
  EXPECT_EQ(antigravity_turn_status(agy_result(R"({"status":1})")), std::nullopt);
  EXPECT_EQ(antigravity_turn_status(agy_step(R"({"state":"DONE"})")), std::nullopt);

  EXPECT_FALSE(antigravity_outcome_step("SUCCESS"));
  EXPECT_EQ(json_of({*antigravity_outcome_step("CANCELLED")}),
            json_of(steps_of({{"tool", "Antigravity reported the turn as CANCELLED.", "run_status", false}})));
  EXPECT_EQ(json_of({*antigravity_outcome_step(std::nullopt)}),
            json_of(steps_of({{"tool",
                               "Antigravity ended the stream before it reported a result \u2014 this turn may be "
                               "incomplete.",
                               "run_status", false}})));
}

}  // namespace

namespace {

// A whole output as a turn over SSH reads it: a JSON agent's own lines that give no step (the
// start of a step, Claude Code's first line) are no answer, as they are none on this machine; an
// output that holds no JSON line is the answer as text.
TEST(WholeOutputs, AJsonAgentsOwnLineIsNeverTheAnswer) {
  const std::string step_start =
      R"({"type":"step_start","timestamp":1798147316571,"sessionID":"ses_a","part":{"id":"prt_a","type":"step-start"}})";
  const std::string claude_init = R"({"type":"system","subtype":"init","session_id":"e19c","tools":["Bash"]})";
  const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> cases = {
      {"opencode", step_start + "\n", {}},        {"opencode", step_start + "\r\n" + step_start + "\n", {}},
      {"claude", claude_init + "\n", {}},         {"opencode", "Error: model not found\n", {"Error: model not found"}},
      {"codex", step_start + "\n", {step_start}},
  };
  for (const auto& [agent, output, answers] : cases) {
    SCOPED_TRACE(agent + ": " + output);
    std::vector<std::string> got;
    for (const auto& s : steps_of_output(agent, output, [] { return std::chrono::steady_clock::now(); }))
      got.push_back(s.content);
    EXPECT_EQ(got, answers);
  }
}

}  // namespace
