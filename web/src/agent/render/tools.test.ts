import { describe, expect, it } from "vitest";
import { kvValue, prettyJson, tokenizeJson } from "./json";
import {
  ASK_DEFAULT_QUESTION,
  exitCode,
  isAskTool,
  isMcpTool,
  isRiskyAnswer,
  isSubagentTool,
  parseMcpRequest,
  parseQuestion,
  parseQuestionForm,
  parseTodos,
  shownAnswer,
  subagentTitle,
  toolCanOpen,
  toolColour,
  toolLabel,
  toolStartsOpen,
} from "./tools";

describe("tool names", () => {
  it.each([
    ["", "Tool"],
    ["mcp", "MCP"],
    ["mcp__github__create_issue", "MCP · Create Issue"],
    ["srv.mcp.list-files", "MCP · List Files"],
    ["mcp-fetch_url", "MCP · Fetch Url"],
    ["edit_file", "Edit_file"],
    ["bash", "Bash"],
  ])("%j is labelled %s", (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });

  it.each([
    ["mcp", true, false, false],
    ["x.MCP_y", true, false, false],
    ["mcpserver", false, false, false],
    ["AskUserQuestion", false, true, false],
    ["ask", false, true, false],
    ["asking", false, false, false],
    ["opencode.question", false, true, false],
    ["task", false, false, true],
    ["spawn_agent", false, false, true],
    ["agent", false, false, true],
    ["team", false, false, true],
    ["agents", false, false, false],
  ])("%s: mcp %s, ask %s, subagent %s", (name, mcp, ask, sub) => {
    expect([isMcpTool(name), isAskTool(name), isSubagentTool(name)]).toEqual([mcp, ask, sub]);
  });

  it.each([
    ["read_file", "#3b82f6"],
    ["run_command", "#ef4444"],
    ["mcp", "#14b8a6"],
    ["exit_plan", "#6b7280"],
    ["whatever", "#6b7280"],
  ])("%s is drawn in %s", (name, colour) => {
    expect(toolColour(name)).toBe(colour);
  });
});

describe("tool rows", () => {
  it.each([
    ["read without parameters or distinct output", { name: "read", description: "a.ts", output: "a.ts" }, false],
    ["view with parameters", { name: "view", description: "a", parameters: { path: "a" } }, true],
    ["read with other output", { name: "read", description: "a", output: "text" }, true],
    ["any other name", { name: "bash", description: "ls" }, true],
    ["an MCP read", { name: "mcp", description: "" }, true],
  ])("%s opens: %s", (_n, facts, open) => {
    expect(toolCanOpen(facts)).toBe(open);
  });

  it.each([
    ["an edit with a diff", "edit_file", "--- a/x\n+++ b/x\n-a\n+b", true],
    ["an edit that only deletes", "edit", "--- a/x\n+++ b/x\n-a", false],
    ["an edit without output", "apply_patch", "", false],
    ["an MCP call", "mcp__s__t", "", true],
    ["a command", "bash", "+x", false],
  ])("%s starts open: %s", (_n, name, output, open) => {
    expect(toolStartsOpen({ name, description: "", output })).toBe(open);
  });

  it.each([
    ['{"stdout":"x","exit":2}', "2"],
    ['{"exit":0}', "0"],
    ['{"exit":""}', null],
    ['{"stdout":"x"}', null],
    ["exit 1", null],
  ])("%s has exit %s", (output, code) => {
    expect(exitCode(output)).toBe(code);
  });
});

describe("to-dos, MCP requests and answers", () => {
  it("reads to-do items by content, title or text", () => {
    expect(
      parseTodos(
        '[{"content":"a","status":"completed","priority":"high"},{"title":"b"},{"text":"c","status":"in_progress"},{"x":1},3]',
      ),
    ).toEqual([
      { text: "a", status: "completed", priority: "high" },
      { text: "b", status: "pending", priority: undefined },
      { text: "c", status: "in_progress", priority: undefined },
    ]);
    expect(parseTodos('{"content":"a"}')).toBeNull();
    expect(parseTodos("not json")).toBeNull();
  });

  it("reads an MCP request block: 6 calls, 20 args, the code after it", () => {
    const calls = Array.from({ length: 8 }, (_, i) => ({
      server: "gh",
      method: `m${i}`,
      args: Array.from({ length: 25 }, (_, j) => ({ key: `k${j}`, value: j, kind: j === 0 ? "text" : "number" })),
    }));
    const req = parseMcpRequest(`Calling\nMCPREQ ${JSON.stringify(calls)}\n  print(1)\n`)!;
    expect(req.calls).toHaveLength(6);
    expect(req.calls[0].args).toHaveLength(20);
    expect(req.calls[0].args.slice(0, 2)).toEqual([
      { key: "k0", value: "0", kind: "text" },
      { key: "k1", value: "1", kind: "scalar" },
    ]);
    expect(req.code).toBe("print(1)");
    expect(parseMcpRequest("MCPREQ {broken")).toBeNull();
    expect(parseMcpRequest("no block")).toBeNull();
  });

  it.each([
    [
      "questions[0]",
      '{"questions":[{"header":"Pick","choices":["a",{"value":"b","description":"B"}]}]}',
      { question: "Pick", options: [{ label: "a" }, { label: "b", description: "B" }] },
    ],
    ["a bare object", '{"prompt":"Go?","answers":[{"title":"yes"}]}', { question: "Go?", options: [{ label: "yes" }] }],
    [
      "a block inside text",
      'asks: {"question":"Why {x}?","options":["y"]} ok',
      { question: "Why {x}?", options: [{ label: "y" }] },
    ],
    ["options without text", '{"options":["y"]}', { question: ASK_DEFAULT_QUESTION, options: [{ label: "y" }] }],
    ["nothing usable", '{"foo":1}', null],
    ["not JSON", "plain words", null],
  ])("question parser: %s", (_n, text, expected) => {
    expect(parseQuestion(text)).toEqual(expected);
  });

  it.each([
    [
      '{"questions":[{"question":"Q","options":[{"label":"A","description":"d"}]}]}',
      { question: "Q", options: [{ label: "A", description: "d" }] },
    ],
    ['{"text":"Q","options":["A"]}', { question: "Q", options: [{ label: "A" }] }],
    ['{"question":"Q"}', null],
    ['{"options":["A"]}', null],
  ])("question form of %s", (text, expected) => {
    expect(parseQuestionForm(text)).toEqual(expected);
  });

  it.each([
    ["git push origin main", true],
    ["Yes, rm -rf build", true],
    ["Deploy now", true],
    ["Use tabs", false],
  ])("answer %j is risky: %s", (answer, risky) => {
    expect(isRiskyAnswer(answer)).toBe(risky);
  });

  it("cuts answers at 200 and subagent titles at 60 code points, without the mention", () => {
    expect(shownAnswer("😀".repeat(201))).toBe("😀".repeat(200));
    expect(subagentTitle("@explore (subagent)  find   the tests")).toBe("find the tests");
    expect(subagentTitle("😀".repeat(70))).toBe("😀".repeat(60));
  });
});

describe("JSON views", () => {
  it("tokenizes keys, strings, numbers, booleans and null, markup staying a string", () => {
    const tokens = tokenizeJson(prettyJson('{"a":"<b>x</b>","n":-1.5e3,"t":true,"z":null,"l":[false]}')).filter(
      (t) => t.type !== "space",
    );
    expect(tokens.map((t) => `${t.type}:${t.text}`)).toEqual([
      "punct:{",
      'key:"a"',
      "punct::",
      'string:"<b>x</b>"',
      "punct:,",
      'key:"n"',
      "punct::",
      "number:-1500",
      "punct:,",
      'key:"t"',
      "punct::",
      "boolean:true",
      "punct:,",
      'key:"z"',
      "punct::",
      "null:null",
      "punct:,",
      'key:"l"',
      "punct::",
      "punct:[",
      "boolean:false",
      "punct:]",
      "punct:}",
    ]);
  });

  it("keeps escaped quotes inside one string and returns raw text that does not parse", () => {
    expect(tokenizeJson('"a\\"b": 1')[0]).toEqual({ type: "key", text: '"a\\"b"' });
    expect(prettyJson("{not json")).toBe("{not json");
  });

  it.each([
    [null, { kind: "inline", text: "null" }],
    [false, { kind: "inline", text: "false" }],
    [3, { kind: "inline", text: "3" }],
    ["short", { kind: "inline", text: "short" }],
    ["a\nb", { kind: "block", text: "a\nb" }],
    ["x".repeat(71), { kind: "block", text: "x".repeat(71) }],
    ["😀".repeat(70), { kind: "inline", text: "😀".repeat(70) }],
    [{ a: 1 }, { kind: "json", text: '{\n  "a": 1\n}' }],
  ])("key/value shows %j as %j", (value, shown) => {
    expect(kvValue(value)).toEqual(shown);
  });
});
