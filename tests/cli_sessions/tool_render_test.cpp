// Tool calls as the interface shows them: input summaries, outputs and diffs, labels, and MCP
// calls, whether a run streams them or a transcript stores them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"

using namespace velkor::cli_sessions;
using velkor::Json;

namespace {

// Json::parse throws on malformed text, so a typo in a case ends the test with an exception
// instead of passing as an odd input.
Json J(std::string_view text) { return Json::parse(text); }

TEST(ToolInputSummary, Cases) {
  struct Case {
    std::string input;  // JSON; "" for no input
    std::string summary;
  };
  // A text under a known key wins over a dump of the whole object: {"path":"/tmp","command":"ls
  // -la"} gives the command, and {"command":7,"title":"T"} gives "T" because 7 is not a text. A
  // blank path does not count, so that object is shown as JSON. Such a dump has sorted keys: zeta
  // comes first in the input and alpha first in the summary. Empty containers and null give an
  // empty summary, but 42 gives "42".
  const std::vector<Case> cases = {
      {"", ""},
      {R"("  run it\nnow ")", "run it now"},
      {R"("   ")", ""},
      {R"({"path":"/tmp","command":"ls -la"})", "ls -la"},
      {R"({"path":"   "})", R"({"path":"   "})"},
      {R"({"zeta":1,"alpha":[true]})", R"({"alpha":[true],"zeta":1})"},
      {R"({"command":7,"title":"T"})", "T"},
      {"{}", ""},
      {"[]", ""},
      {"null", ""},
      {"42", "42"},
      {R"([1,"a"])", R"([1,"a"])"},
      // Codex's exec_command, and Cline's run_commands as the shell line they make.
      {R"({"cmd":"echo hi","workdir":"/w"})", "echo hi"},
      {R"({"commands":["echo tool-ran-42"]})", "echo tool-ran-42"},
      {R"({"commands":[" make ","", 3,"make test"]})", "make; make test"},
      {R"({"commands":[]})", R"({"commands":[]})"},
  };
  for (const auto& c : cases) {
    // An empty text is not JSON and would make the parser throw, so it stands for the null pointer
    // that means a call without input.
    if (c.input.empty()) {
      EXPECT_EQ(tool_input_summary(nullptr), c.summary);
      continue;
    }
    const Json in = J(c.input);
    EXPECT_EQ(tool_input_summary(&in), c.summary) << c.input;
  }
  // 310 characters are cut to 300 and the ellipsis is added on top, so the summary can be 301
  // characters long.
  const Json long_cmd = Json{{"command", std::string(310, 'x')}};
  EXPECT_EQ(tool_input_summary(&long_cmd), std::string(300, 'x') + "\u2026");
}

struct OutputCase {
  // An absent output means there is nothing to show, which the cases keep apart from an empty
  // text.
  std::string name;
  std::string state;  // JSON; "" for no state
  std::optional<std::string> output;
};

TEST(ToolOutputText, Cases) {
  // Where the text comes from depends on the tool. For edit, metadata.diff beats output, so "out"
  // with diff "D" gives "D"; for bash, output and metadata.output come first and the diff is the
  // fallback. A blank candidate is passed over, as with the diff " " that yields to the patch "P".
  // A chosen output keeps its outer spaces. Diffs are synthesized from the input for edit and
  // write, and bash with the same input gives nothing.
  const std::vector<OutputCase> cases = {
      {"edit", "", std::nullopt},
      {"edit", R"({"input":{"filePath":"docs/x.txt","oldString":"a","newString":"b"}})",
       "--- a/docs/x.txt\n+++ b/docs/x.txt\n@@ -1,1 +1,1 @@\n-a\n+b\n"},
      {"write", R"({"input":{"filePath":"n.txt","content":"one\ntwo\n"}})",
       "--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n"},
      // Equal old and new texts make no diff; the content parts are next.
      {"edit",
       R"({"input":{"filePath":"a","oldString":"s","newString":"s"},"content":[{"type":"text","text":"same  "},{"type":"image","text":"no"},{"type":"text","text":"  "},{"type":"text","text":"end"}]})",
       "same\nend"},
      {"edit", R"({"input":{"filePath":"a","oldString":"s","newString":"s"}})", std::nullopt},
      // Output comes before the synthesis, for every tool.
      {"Write", R"({"output":"written","input":{"filePath":"a","content":"x"}})", "written"},
      {"edit", R"({"output":"out","metadata":{"diff":"D"}})", "D"},
      {"apply_patch", R"({"metadata":{"diff":" ","filediff":{"patch":"P"}}})", "P"},
      {"bash", R"({"metadata":{"diff":"D"},"output":"  "})", "D"},
      {"bash", R"({"metadata":{"output":"mo","diff":"D"}})", "mo"},
      {"bash", R"({"output":"  keep  "})", "  keep  "},
      {"bash", R"({"input":{"filePath":"a","content":"x"}})", std::nullopt},
      {"bash", R"({"output":5,"metadata":"x"})", std::nullopt},
      // An old text that is not a text is empty, and the edit does not create a file.
      {"edit", R"({"input":{"path":"p","old_string":3,"new_string":"n"}})", "--- a/p\n+++ b/p\n@@ -0,0 +1,1 @@\n+n\n"},
      {"edit", R"({"input":{"file_path":"p","old_string":"x\r\ny","new_string":""}})",
       "--- a/p\n+++ b/p\n@@ -1,2 +1,0 @@\n-x\n-y\n"},
      {"edit", R"({"input":{"filePath":"p","content":""}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.state);
    if (c.state.empty()) {
      EXPECT_EQ(tool_output_text(nullptr, c.name), c.output);
      continue;
    }
    const Json st = J(c.state);
    EXPECT_EQ(tool_output_text(&st, c.name), c.output);
  }
}

TEST(ToolOutputText, CutsAt8000AndDiffsAt500Lines) {
  // One character over the limit is enough to lose the last one and gain the ellipsis.
  const Json st = Json{{"output", std::string(8001, 'o')}};
  EXPECT_EQ(*tool_output_text(&st, "bash"), std::string(8000, 'o') + "\u2026");

  std::string many;
  // 600 lines exceed the 500 that a synthesized diff holds, so the cut has to show in both the
  // header and the body.
  for (int i = 0; i < 600; ++i) many += "l\n";
  const auto diff = synth_diff_from_input(Json{{"filePath", "f"}, {"content", many}});
  ASSERT_TRUE(diff);
  // The hunk header counts the lines kept, not the 600 given, so header and body still agree after
  // the cut.
  EXPECT_NE(diff->find("@@ -0,0 +1,500 @@\n"), std::string::npos);
  // The 503 newlines are 500 added lines plus the two file lines and the hunk header; a note about
  // the cut on a line of its own would break this count.
  EXPECT_EQ(std::count(diff->begin(), diff->end(), '\n'), 503);
}

// Known names match whatever tool family they come from, an unknown name is its own label, and a
// blank one becomes "tool" so that the label is not empty.
TEST(ToolLabel, ThroughTheRegistry) {
  EXPECT_EQ(tool_label("bash"), "run_command");
  EXPECT_EQ(tool_label("Read"), "read_file");
  EXPECT_EQ(tool_label("zq_unheard_of_9"), "zq_unheard_of_9");
  EXPECT_EQ(tool_label("  "), "tool");
}

// Keeps the order of the arguments, so comparing its result checks their ranking as well as their
// presence.
std::vector<std::string> arg_keys(const McpRequest& r) {
  std::vector<std::string> keys;
  for (const auto& a : r.args) keys.push_back(a.key);
  return keys;
}

TEST(McpRequests, NamedForms) {
  struct Case {
    std::string name;
    bool found;
    std::string server, method;
  };
  // After the prefix "mcp__" the name splits at the next "__", so "mcp__a__b__c" is server "a" and
  // method "b__c", and an empty server is accepted. Without that prefix, the part before the
  // underscore has to contain "mcp" in either case: "MCPfs_read" qualifies and "my_tool" does not.
  // "mcp_" and "_mcp" fail because one side of the underscore is empty.
  const std::vector<Case> cases = {
      {"mcp__github__create_issue", true, "github", "create_issue"},
      {"mcp__github", false, "", ""},
      {"mcp____x", true, "", "x"},
      {"  mcp__a__b__c ", true, "a", "b__c"},
      {"github-mcp_search", true, "github-mcp", "search"},
      {"MCPfs_read", true, "MCPfs", "read"},
      {"my_tool", false, "", ""},
      {"mcp_", false, "", ""},
      {"_mcp", false, "", ""},
      {"bash", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = mcp_requests_from_tool(c.name, nullptr);
    // This must stop the test on a mismatch, because the lines below dereference r.
    ASSERT_EQ(r.has_value(), c.found) << c.name;
    if (!r) continue;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].server, c.server) << c.name;
    EXPECT_EQ((*r)[0].method, c.method) << c.name;
    EXPECT_TRUE((*r)[0].args.empty());
  }
}

TEST(McpRequests, ArgumentsFromJsonInput) {
  // command and path are ranked ahead of the other keys, which follow alphabetically. The nested
  // object becomes compact JSON text with its own keys sorted.
  const Json st = J(R"({"input":{"zeta":"z","path":"/p","alpha":{"b":1,"a":2},"command":"ls"}})");
  auto r = mcp_requests_from_tool("mcp__fs__x", &st);
  ASSERT_TRUE(r);
  EXPECT_EQ(arg_keys((*r)[0]), (std::vector<std::string>{"command", "path", "alpha", "zeta"}));
  EXPECT_EQ((*r)[0].args[2].value, R"({"a":2,"b":1})");

  Json wide = Json::object();
  // 25 keys go in and 20 arguments come out, so a wide input cannot grow the request without
  // bound.
  for (int i = 0; i < 25; ++i) wide["k" + std::to_string(100 + i)] = i;
  EXPECT_EQ(mcp_args_from_json(wide).size(), 20u);
}

TEST(McpRequests, CodeMode) {
  // For the tool "execute" the requests are read from the script in input.code: the quoted name in
  // the brackets is the server, the name after the dot the method, and the entries of the object
  // literal the arguments.
  const std::string code = "tools['fs'].read({ path: 'a.txt', n: 3 })";
  const Json st = Json{{"input", {{"code", code}}}};
  auto r = mcp_requests_from_tool("execute", &st);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].server, "fs");
  EXPECT_EQ((*r)[0].method, "read");
  ASSERT_EQ((*r)[0].args.size(), 2u);
  EXPECT_EQ((*r)[0].args[0].key, "path");
  EXPECT_EQ((*r)[0].args[0].value, "a.txt");
  EXPECT_EQ((*r)[0].args[0].kind, "scalar");
  EXPECT_EQ((*r)[0].args[1].key, "n");
  EXPECT_EQ((*r)[0].args[1].value, "3");
  EXPECT_EQ((*r)[0].args[1].kind, "scalar");
  // The text has three parts: a readable summary, a line starting with MCPREQ that carries the
  // requests as JSON, and the code. Comparing the whole string also pins the JSON key order:
  // server, method, args.
  EXPECT_EQ(mcp_request_text(*r, code),
            "fs \u00b7 read \u2014 path=a.txt, n=3\n"
            R"(MCPREQ [{"server":"fs","method":"read","args":[{"key":"path","value":"a.txt","kind":"scalar"},)"
            R"({"key":"n","value":"3","kind":"scalar"}]}])"
            "\ntools['fs'].read({ path: 'a.txt', n: 3 })");
  // Blank code counts as no code, so nothing follows the JSON.
  EXPECT_EQ(mcp_request_text(*r, std::string("  ")).find("\ntools"), std::string::npos);

  // Blanks between the tokens of a call and the letter case of the tool name make no difference.
  const Json spaced = Json{{"input", {{"code", "tools[ \"fs\" ] . read ({ path: 'a.txt' })"}}}};
  auto s = mcp_requests_from_tool("EXECUTE", &spaced);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].args.size(), 1u);
  EXPECT_EQ((*s)[0].args[0].value, "a.txt");

  std::string eight;
  for (int i = 0; i < 8; ++i)
    eight += "await tools['s" + std::to_string(i) + "'].m({ i: " + std::to_string(i) + " });\n";
  const Json many = Json{{"input", {{"code", eight}}}};
  auto m = mcp_requests_from_tool("execute", &many);
  ASSERT_TRUE(m);
  // Eight calls are cut to six, taken from the start of the script, so index 5 holds s5 with its
  // own argument.
  ASSERT_EQ(m->size(), 6u);
  EXPECT_EQ((*m)[5].server, "s5");
  EXPECT_EQ((*m)[5].args[0].value, "5");

  // In turn: no code, code that is not a text, code without a tools call, and a server given as a
  // variable instead of a quoted name.
  for (const char* bad : {R"({"input":{}})", R"({"input":{"code":7}})", R"j({"input":{"code":"print(1)"}})j",
                          R"j({"input":{"code":"tools[fs].read({})"}})j"}) {
    const Json st2 = J(bad);
    EXPECT_FALSE(mcp_requests_from_tool("execute", &st2)) << bad;
  }
  const Json padded = Json{{"input", {{"code", code}}}};
  // The name is not trimmed for this form, unlike the "mcp__" form above, so a leading blank hides
  // the script.
  EXPECT_FALSE(mcp_requests_from_tool(" execute", &padded));
}

TEST(McpRequests, CodeArgumentEntries) {
  struct Case {
    std::string object;
    std::vector<std::pair<std::string, std::string>> args;  // key, value
  };
  const std::string key60(60, 'k'), key61(61, 'k');
  // Commas split entries only outside quotes and brackets, so f(1, 2) stays one value. A key may
  // have 60 characters; the entry with 61 is dropped, as are those with an empty value or a value
  // that is just "x:". The escape \r vanishes from a text while \n and \t are decoded. An argument
  // that is not an object still makes a request, with no arguments.
  const std::vector<Case> cases = {
      {R"({ q: "say \"hi\"" })", {{"q", "say \"hi\""}}},
      {R"({ s: 'a\nb\tc\rd\\e' })", {{"s", "a\nb\tcd\\e"}}},
      {"{ " + key60 + ": 1, " + key61 + ": 2 }", {{key60, "1"}}},
      {R"({ "quoted": 1, `tick`: 2 })", {{"quoted", "1"}, {"tick", "2"}}},
      {R"({ nested: { a: 1, b: [2, 3] }, next: f(1, 2) })", {{"nested", "{ a: 1, b: [2, 3] }"}, {"next", "f(1, 2)"}}},
      {R"({ empty: , label: x:, ok: y })", {{"ok", "y"}}},
      {R"({ comma: "a,b}", z: 1 })", {{"comma", "a,b}"}, {"z", "1"}}},
      // A quote left open runs to the end of the window, the call's own ")" included.
      {"{ cut: 'open", {{"cut", "open)"}}},
      {"'not an object'", {}},
  };
  for (const auto& c : cases) {
    const Json st = Json{{"input", {{"code", "tools['s'].m(" + c.object + ")"}}}};
    auto r = mcp_requests_from_tool("execute", &st);
    ASSERT_TRUE(r) << c.object;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& a : (*r)[0].args) got.emplace_back(a.key, a.value);
    EXPECT_EQ(got, c.args) << c.object;
  }
  // A lone backslash at the end has nothing to escape and stays; an unknown escape such as \q
  // loses its backslash.
  EXPECT_EQ(unescape_js_string("end\\"), "end\\");
  EXPECT_EQ(unescape_js_string("\\q\\\\"), "q\\");

  std::vector<McpArg> args;
  // A value is a "text" above 80 characters or when it holds a line break, and a "scalar"
  // otherwise. The escape in the third entry is decoded before the kind is chosen, so three
  // characters already make a "text".
  push_js_entry("v: '" + std::string(81, 'x') + "'", args);
  push_js_entry("w: '" + std::string(80, 'x') + "'", args);
  push_js_entry("t: 'a\\nb'", args);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].kind, "text");
  EXPECT_EQ(args[1].kind, "scalar");
  EXPECT_EQ(args[2].kind, "text");
  // The cut to 2000 adds no ellipsis, so the limit is exact.
  EXPECT_EQ(make_mcp_arg("k", std::string(2100, 'v')).value.size(), 2000u);
}

TEST(McpRequests, Summaries) {
  // With every value blank there is nothing after the method, so the dash is left out too.
  McpRequest blank{.server = "srv", .method = "do", .args = {make_mcp_arg("a", "  "), make_mcp_arg("b", "")}};
  EXPECT_EQ(mcp_call_summary(blank), "srv \u00b7 do");
  // A summary shows three arguments at most. The blank b is skipped without using a place, so a, c
  // and d appear and e does not. Each value is cut to its trimmed first line and to 120
  // characters.
  McpRequest four{.server = "s",
                  .method = "m",
                  .args = {make_mcp_arg("a", " first line \nsecond"), make_mcp_arg("b", ""),
                           make_mcp_arg("c", std::string(130, 'c')), make_mcp_arg("d", "4"), make_mcp_arg("e", "5")}};
  EXPECT_EQ(mcp_call_summary(four), "s \u00b7 m \u2014 a=first line, c=" + std::string(120, 'c') + ", d=4");
  EXPECT_EQ(
      mcp_request_text({blank, blank}, std::nullopt),
      "srv \u00b7 do | srv \u00b7 do\nMCPREQ "
      R"([{"server":"srv","method":"do","args":[{"key":"a","value":"  ","kind":"scalar"},{"key":"b","value":"","kind":"scalar"}]},)"
      R"({"server":"srv","method":"do","args":[{"key":"a","value":"  ","kind":"scalar"},{"key":"b","value":"","kind":"scalar"}]}])");
}

}  // namespace
