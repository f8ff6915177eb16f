import { describe, expect, it } from "vitest";
import type { ChatMessage, ChatPart } from "../render";
import {
  applyStep,
  attachChangedFiles,
  finalMessages,
  keepLiveIds,
  liveBlock,
  mergeBlock,
  partToMessage,
  readStepEvent,
  settleParts,
  stepEffects,
  stepFor,
  trailingUsage,
} from "./liveSteps";

const RID = "cli-1-abcdef";
const ctx = { requestId: RID, modelId: "m1", now: 1000 };

type Ev = Record<string, unknown>;
const ev = (op: string, partId: string | undefined, delta = "", extra: Ev = {}): Ev => ({
  requestId: RID,
  op,
  kind: "text",
  partId,
  delta,
  ...extra,
});

// The turn's parts after the events, as the controller folds them (one clock tick per event).
function fold(events: unknown[]): ChatPart[] {
  return events.reduce<ChatPart[]>((parts, e, i) => {
    const step = stepFor(e, RID);
    return step ? applyStep(parts, step, { ...ctx, now: 1000 + i }) : parts;
  }, []);
}

const brief = (p: ChatPart) => ({
  id: p.id,
  type: p.type,
  content: p.content,
  status: p.status,
  ...(p.tool ? { tool: p.tool } : {}),
});

const big = (n: number, c: string) => c.repeat(n);
const clipped = `${"a".repeat(8000)}\n\n… [10000 chars truncated] …\n\n${"b".repeat(12000)}`;

describe("live steps of one turn", () => {
  it.each<[string, unknown[], object[]]>([
    ["a step of another request changes nothing", [{ ...ev("start", "p1", "x"), requestId: "cli-other" }], []],
    [
      "a part's id carries its request",
      [ev("start", "p1", "hi")],
      [{ id: `${RID}:p1`, type: "text", content: "hi", status: "streaming" }],
    ],
    [
      "a second start completes the first part",
      [ev("start", "p1", "a"), ev("append", "p1", "b"), ev("start", "p2", "c", { kind: "thinking" })],
      [
        { id: `${RID}:p1`, type: "text", content: "ab", status: "completed" },
        { id: `${RID}:p2`, type: "reasoning", content: "c", status: "streaming" },
      ],
    ],
    [
      "an end with an empty delta keeps the streamed text",
      [ev("start", "p1", "x"), ev("append", "p1", "yz"), ev("end", "p1", "  ")],
      [{ id: `${RID}:p1`, type: "text", content: "xyz", status: "completed" }],
    ],
    [
      "an end with text replaces it",
      [ev("start", "p1", "x"), ev("end", "p1", " final ")],
      [{ id: `${RID}:p1`, type: "text", content: "final", status: "completed" }],
    ],
    [
      "an end that failed is an error",
      [ev("start", "p1", "x"), ev("end", "p1", "", { success: false })],
      [{ id: `${RID}:p1`, type: "text", content: "x", status: "error" }],
    ],
    ["reset empties the list", [ev("start", "p1", "x"), ev("start", "p2", "y"), ev("reset", undefined)], []],
    [
      "a start of a known id replaces that part",
      [ev("start", "p1", "old"), ev("start", "p1", "new")],
      [{ id: `${RID}:p1`, type: "text", content: "new", status: "streaming" }],
    ],
    ["appends and ends of unknown parts change nothing", [ev("append", "p9", "x"), ev("end", "p9", "y")], []],
    ["steps without a part id change nothing", [ev("start", undefined, "x")], []],
    [
      "usage, todo and ask steps are not parts",
      [
        ev("start", "p1", "{}", { kind: "usage" }),
        ev("start", "p2", "[]", { kind: "todo" }),
        ev("start", "p3", "{}", { kind: "ask" }),
      ],
      [],
    ],
    [
      "unreadable payloads change nothing",
      [
        null,
        "text",
        7,
        { requestId: RID },
        { requestId: RID, op: "explode", partId: "p1" },
        { op: "start", partId: "p1" },
      ],
      [],
    ],
    [
      "reasoning over the cap keeps 8,000 + 12,000 around the cut",
      [
        ev("start", "p-thinking", big(8000, "a"), { kind: "thinking" }),
        ev("append", "p-thinking", big(10000, "x") + big(12000, "b")),
        ev("end", "p-thinking", ""),
      ],
      [{ id: `${RID}:p-thinking`, type: "reasoning", content: clipped, status: "completed" }],
    ],
    [
      "a tool's description follows its content, its output is clipped",
      [
        ev("start", "p1", "ls", { kind: "tool", tool: "run_command" }),
        ev("append", "p1", " -la"),
        ev("end", "p1", "", { output: big(8000, "a") + big(10000, "x") + big(12000, "b") }),
      ],
      [
        {
          id: `${RID}:p1`,
          type: "tool",
          content: "ls -la",
          status: "completed",
          tool: { name: "run_command", description: "ls -la", status: "completed", success: true, output: clipped },
        },
      ],
    ],
    [
      "a failed tool keeps success false; a blank output is not kept",
      [ev("start", "p1", "", { kind: "tool" }), ev("end", "p1", "", { success: false, output: "  " })],
      [
        {
          id: `${RID}:p1`,
          type: "tool",
          content: "",
          status: "error",
          tool: { name: "tool", description: "", status: "error", success: false },
        },
      ],
    ],
    [
      "a tool left running is completed by the next start",
      [ev("start", "p1", "x", { kind: "tool", tool: "read_file" }), ev("start", "p2", "y")],
      [
        {
          id: `${RID}:p1`,
          type: "tool",
          content: "x",
          status: "completed",
          tool: { name: "read_file", description: "x", status: "completed", success: true },
        },
        { id: `${RID}:p2`, type: "text", content: "y", status: "streaming" },
      ],
    ],
  ])("%s", (_, events, expected) => {
    expect(fold(events).map(brief)).toEqual(expected);
  });

  it("answers the same list when a step changes nothing, so no refresh follows", () => {
    const parts = fold([ev("start", "p1", "x")]);
    for (const e of [
      ev("append", "p9", "x"),
      ev("append", "p1", ""),
      ev("start", undefined, "x"),
      ev("start", "p2", "{}", { kind: "usage" }),
    ]) {
      expect(applyStep(parts, readStepEvent(e)!, ctx)).toBe(parts);
    }
  });

  it("cuts count code points, never halving a character", () => {
    const text = "😀".repeat(30000);
    const [part] = fold([ev("start", "p1", text, { kind: "thinking" }), ev("end", "p1", "")]);
    expect(part.content).toBe(`${"😀".repeat(8000)}\n\n… [10000 chars truncated] …\n\n${"😀".repeat(12000)}`);
  });
});

describe("what a step asks of the view", () => {
  const usage = JSON.stringify({ input_tokens: 10, output_tokens: 5 });
  const question = JSON.stringify({ question: "Which?", options: ["A", { label: "B", description: "b" }] });
  it.each<[string, Ev, string | null, object]>([
    [
      "a new session id",
      ev("session", undefined, "", { sessionId: "s2" }),
      "s1",
      { sessionId: "s2", apply: false, refresh: null },
    ],
    ["the known session id", ev("append", "p1", "x", { sessionId: "s1" }), "s1", { apply: true, refresh: "soon" }],
    ["done", ev("done", undefined), null, { apply: false, refresh: null }],
    [
      "a usage start",
      ev("start", "u", usage, { kind: "usage" }),
      null,
      {
        usage: { used: 15, input: 10, output: 5, reasoning: 0, cacheRead: 0, cacheWrite: 0 },
        apply: false,
        refresh: null,
      },
    ],
    [
      "a usage that does not parse",
      ev("start", "u", "{oops", { kind: "usage" }),
      null,
      { apply: false, refresh: null },
    ],
    [
      "a to-do list",
      ev("start", "t", JSON.stringify([{ title: "a" }, { content: "b", status: "done", priority: "high" }, { x: 1 }]), {
        kind: "todo",
      }),
      null,
      {
        todos: [
          { content: "a", status: "pending" },
          { content: "b", status: "done", priority: "high" },
        ],
        apply: false,
        refresh: null,
      },
    ],
    [
      "a to-do list that does not parse",
      ev("start", "t", "[", { kind: "todo" }),
      null,
      { apply: false, refresh: null },
    ],
    [
      "an ask step",
      ev("start", "q", question, { kind: "ask" }),
      null,
      {
        question: { question: "Which?", options: [{ label: "A" }, { label: "B", description: "b" }] },
        apply: false,
        refresh: null,
      },
    ],
    [
      "an ask tool's start is a question and a part",
      ev("start", "p1", question, { kind: "tool", tool: "AskUserQuestion" }),
      null,
      {
        question: { question: "Which?", options: [{ label: "A" }, { label: "B", description: "b" }] },
        apply: true,
        refresh: "now",
      },
    ],
    [
      "an ask tool whose delta is no question is only a part",
      ev("start", "p1", "asking", { kind: "tool", tool: "question" }),
      null,
      { apply: true, refresh: "now" },
    ],
    ["reset refreshes at once", ev("reset", undefined), null, { apply: true, refresh: "now" }],
  ])("%s", (_, e, cliSessionId, expected) => {
    expect(stepEffects(readStepEvent(e)!, cliSessionId)).toEqual(expected);
  });
});

const msg = (id: string, role: ChatMessage["role"], timestamp = 0): ChatMessage => ({
  id,
  role,
  content: id,
  timestamp,
});

describe("the turn's block in the transcript", () => {
  const user = msg("u2", "user");
  const block = [msg("a1", "assistant"), msg("a2", "assistant")];
  it.each<[string, ChatMessage[], string[], ChatMessage | null, string[]]>([
    [
      "right after the turn's user message",
      [msg("u1", "user"), user, msg("x", "assistant"), msg("ph", "assistant")],
      ["ph"],
      user,
      ["u1", "u2", "a1", "a2", "x"],
    ],
    [
      "the user message is put back where the block stood",
      [msg("u1", "user"), msg("ph", "assistant"), msg("x", "assistant")],
      ["ph"],
      user,
      ["u1", "u2", "a1", "a2", "x"],
    ],
    [
      "without a user message, where the old block stood",
      [msg("u1", "user"), msg("ph", "assistant"), msg("x", "assistant")],
      ["ph"],
      null,
      ["u1", "a1", "a2", "x"],
    ],
    [
      "without either, after the last user message",
      [msg("u1", "user"), msg("x", "assistant")],
      ["gone"],
      null,
      ["u1", "a1", "a2", "x"],
    ],
    ["without any user message, at the end", [msg("x", "assistant")], [], null, ["x", "a1", "a2"]],
  ])("%s", (_, messages, ids, u, expected) => {
    expect(mergeBlock(messages, new Set(ids), u, block).map((m) => m.id)).toEqual(expected);
  });

  it("shows the placeholder until the first part, then the parts by time", () => {
    const placeholder = msg("cli-asst-x", "assistant");
    expect(liveBlock([], placeholder)).toEqual([placeholder]);
    const parts: ChatPart[] = [
      { id: "b", type: "text", content: "late", timestamp: 5, status: "streaming" },
      { id: "a", type: "reasoning", content: "early", timestamp: 2, status: "completed" },
    ];
    expect(liveBlock(parts, placeholder).map((m) => [m.id, m.phase])).toEqual([
      ["a", "thinking"],
      ["b", undefined],
    ]);
  });

  it("makes a tool part one tool message with its call and result", () => {
    const part: ChatPart = {
      id: "r:p1",
      type: "tool",
      content: "x",
      timestamp: 3,
      status: "streaming",
      tool: { name: "run_command", description: "d".repeat(250), status: "pending" },
    };
    expect(partToMessage(part)).toMatchObject({
      role: "tool",
      phase: "tool",
      status: "pending",
      toolName: "run_command",
      toolCalls: [
        { callId: "call-r:p1", toolName: "run_command", description: "d".repeat(200), parameters: {}, approved: true },
      ],
      toolResult: { callId: "call-r:p1", success: true, output: "" },
    });
    expect(
      partToMessage({ ...part, status: "error", tool: { ...part.tool!, success: false } }).toolResult?.output,
    ).toBe("failed");
  });
});

describe("the run command's answer", () => {
  it("joins consecutive text steps, skips side steps, and keeps tools apart", () => {
    const out = finalMessages(
      [
        { kind: "thinking", content: "hmm" },
        { kind: "assistant", content: "one" },
        { kind: "text", content: "two" },
        { kind: "usage", content: "{}" },
        { kind: "tool", content: "ls", tool: "run_command", success: false, output: "no" },
        { kind: "weird", content: "three" },
      ],
      500,
      "m",
    );
    expect(out.map((m) => [m.id, m.role, m.phase, m.content, m.status, m.timestamp])).toEqual([
      ["cli-reasoning-500-0", "assistant", "thinking", "hmm", "completed", 500],
      ["cli-text-500-1", "assistant", undefined, "one\ntwo", "completed", 501],
      ["cli-tool-500-4", "tool", "tool", "ls", "error", 504],
      ["cli-text-500-5", "assistant", undefined, "three", "completed", 505],
    ]);
    expect(out[2].toolResult).toMatchObject({ success: false, output: "no" });
  });
});

describe("a turn's stopped end", () => {
  const toolStart = (id: string) => ev("start", id, "sleep 300", { kind: "tool", tool: "bash" });
  // The turn's tool messages as drawn: status, and the result's success.
  const tools = (messages: ChatMessage[]) =>
    messages.filter((m) => m.role === "tool").map((m) => [m.status, m.toolResult?.success]);
  it.each<[string, unknown[], boolean, unknown[][]]>([
    ["an open tool of a stopped turn", [toolStart("t1")], true, [["stopped", false]]],
    ["an open tool of a turn that failed", [toolStart("t1")], false, [["completed", true]]],
    [
      "a tool that ended before the stop keeps its end",
      [
        toolStart("t1"),
        ev("end", "t1", "", { kind: "tool", success: true, output: "ok" }),
        toolStart("t2"),
        ev("end", "t2", "", { kind: "tool", success: false }),
        toolStart("t3"),
      ],
      true,
      [
        ["completed", true],
        ["error", false],
        ["stopped", false],
      ],
    ],
    ["a text part is completed", [ev("start", "p1", "Working on it")], true, []],
  ])("live parts: %s", (_, events, stopped, drawn) => {
    const parts = settleParts(fold(events), 5000, stopped);
    expect(parts.every((p) => p.status !== "streaming" && p.status !== "pending")).toBe(true);
    expect(tools(liveBlock(parts, msg("ph", "assistant")))).toEqual(drawn);
  });

  it.each<[string, { success?: boolean | null }, boolean, unknown[]]>([
    ["a tool with no success at a stopped end", { success: null }, true, ["stopped", false]],
    ["a tool whose success is missing at a stopped end", {}, true, ["stopped", false]],
    ["a tool that succeeded before the stop", { success: true }, true, ["completed", true]],
    ["a tool that failed before the stop", { success: false }, true, ["error", false]],
    ["a tool with no success at an end that was no stop", { success: null }, false, ["completed", true]],
  ])("the answer: %s", (_, step, stopped, drawn) => {
    const out = finalMessages([{ kind: "tool", content: "sleep 300", tool: "bash", ...step }], 500, "m", stopped);
    expect(tools(out)).toEqual([drawn]);
  });

  it.each<[string, Ev, boolean | undefined]>([
    ["a done of success false says the turn was stopped", ev("done", undefined, "", { success: false }), true],
    ["a plain done does not", ev("done", undefined), undefined],
    ["nor a failed tool end", ev("end", "t1", "", { kind: "tool", success: false }), undefined],
  ])("%s", (_, e, stopped) => {
    const step = readStepEvent(e);
    expect(step).not.toBeNull();
    expect(stepEffects(step!, null).stopped).toBe(stopped);
  });
});

describe("the answer in place of the live steps", () => {
  type M = [role: ChatMessage["role"], content: string, phase?: ChatMessage["phase"]];
  const of = (prefix: string, ms: M[]): ChatMessage[] =>
    ms.map(([role, content, phase], i) => ({
      id: `${prefix}${i}`,
      role,
      content,
      timestamp: i,
      ...(phase ? { phase } : {}),
    }));
  it.each<[string, M[], M[], string[]]>([
    [
      "a repeated answer keeps the drawn ids",
      [
        ["assistant", "a"],
        ["tool", "ls", "tool"],
        ["assistant", "b"],
      ],
      [
        ["assistant", "a"],
        ["tool", "ls", "tool"],
        ["assistant", "b"],
      ],
      ["live0", "live1", "live2"],
    ],
    ["a changed text keeps its own id", [["assistant", "a"]], [["assistant", "a!"]], ["final0"]],
    ["thinking is not taken for the answer", [["assistant", "a", "thinking"]], [["assistant", "a"]], ["final0"]],
    [
      "a live message is taken once",
      [["assistant", "x"]],
      [
        ["assistant", "x"],
        ["assistant", "x"],
      ],
      ["live0", "final1"],
    ],
    [
      "matches go forward only",
      [
        ["assistant", "a"],
        ["assistant", "b"],
      ],
      [
        ["assistant", "b"],
        ["assistant", "a"],
      ],
      ["live1", "final1"],
    ],
    ["nothing live, nothing taken", [], [["assistant", "a"]], ["final0"]],
  ])("%s", (_, live, final, ids) => {
    const out = keepLiveIds(of("final", final), of("live", live));
    expect(out.map((m) => m.id)).toEqual(ids);
    expect(out.map((m) => m.content)).toEqual(final.map(([, c]) => c));
  });
});

describe("after the turn", () => {
  const file = {
    path: "/w/a.ts",
    name: "a.ts",
    dir: "w",
    diff: "",
    toolName: "write_file",
    additions: 1,
    deletions: 0,
    isNew: true,
    isDelete: false,
  };
  const text = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ ...msg(id, "assistant"), ...extra });
  it.each<[string, ChatMessage[], string[]]>([
    ["under the last answer text", [text("a"), msg("t", "tool"), text("b"), text("r", { phase: "thinking" })], ["b"]],
    ["under a new empty answer without one", [msg("t", "tool"), text("r", { phase: "thinking" })], ["files-9"]],
  ])("changed files go %s", (_, messages, holders) => {
    const out = attachChangedFiles(messages, [file], 9);
    expect(out.filter((m) => m.changedFiles).map((m) => m.id)).toEqual(holders);
    expect(attachChangedFiles(messages, [], 9)).toBe(messages);
  });

  it.each<[string, ChatMessage[], boolean]>([
    [
      "a usage answer at the end",
      [msg("u", "user"), { ...msg("x", "assistant"), content: ' {"input_tokens": 3} ' }],
      true,
    ],
    ["JSON that is no usage", [{ ...msg("x", "assistant"), content: '{"answer": 42}' }], false],
    ["usage said by the user", [{ ...msg("x", "user"), content: '{"input_tokens": 3}' }], false],
    ["an empty conversation", [], false],
  ])("%s: taken as usage %s", (_, messages, taken) => {
    const found = trailingUsage(messages);
    expect(found !== null).toBe(taken);
    if (found) expect(found.messages).toEqual(messages.slice(0, -1));
  });
});
