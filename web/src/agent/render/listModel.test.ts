import { describe, expect, it } from "vitest";
import { activeTurn, conversationTodos, statsLines, stuckAfterScroll, turnNumber } from "./listModel";
import type { ChatMessage } from "./types";

describe("sticking to the bottom", () => {
  it.each([
    [true, 48, true],
    [true, 49, false],
    [false, 60, true],
    [false, 61, false],
  ])("stuck %s, %i px above the bottom: stuck %s", (stuck, distance, after) => {
    expect(stuckAfterScroll(stuck, distance)).toBe(after);
  });
});

describe("turn rail", () => {
  it.each([
    [[0, 500, 900], 1000, 0],
    [[-400, 100, 600], 1000, 1],
    [[-400, 139, 141], 1000, 1],
    [[-400, -100, 130], 400, 1],
    [[50, 200], 1000, 0],
    [[200, 300], 1000, -1],
  ])("tops %j in a %i px list: active %i", (tops, height, active) => {
    expect(activeTurn(tops, height)).toBe(active);
  });

  it("numbers turns with two digits", () => {
    expect([turnNumber(0), turnNumber(11), turnNumber(122)]).toEqual(["01", "12", "123"]);
  });
});

describe("run statistics", () => {
  const answer = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
    id,
    role: "assistant",
    content: "text",
    modelId: "claude-opus-4",
    ...extra,
  });
  const stats = { model: "claude-opus-4", duration_ms: 2000, tok_per_sec: 10, cost: 0.5 };

  it("draws a message's own stats, and the live turn's on the last answer once the turn ended", () => {
    const messages = [
      answer("a", { stats }),
      { id: "u", role: "user" as const, content: "q" },
      answer("b"),
      { id: "t", role: "tool" as const, content: "ls" },
    ];
    const live = { mode: "plan", model: "claude-opus-4", startedAt: 0, endedAt: 4000, tokensOut: 200 };
    const lines = statsLines(messages, {
      running: false,
      mode: "build",
      live,
      context: { tokens: 2500, percent: 12.4, cost: 0.02 },
    });
    expect(Object.fromEntries(lines)).toEqual({
      a: "Build · Claude Opus 4 · 2.0s · 10.0 tok/s",
      b: "Plan · Claude Opus 4 · 4.0s · 50.0 tok/s · 2.5K (12%) · $0.02",
    });
    expect(statsLines(messages, { running: true, mode: "build", live }).has("b")).toBe(false);
  });
});

describe("to-dos", () => {
  it("takes the newest to-do tool message that holds a list, else the live list", () => {
    const todo = (id: string, output: string): ChatMessage => ({
      id,
      role: "tool",
      content: "",
      toolName: "todo_write",
      toolResult: { output },
    });
    const live = [{ text: "live", status: "pending" }];
    expect(
      conversationTodos(
        [
          todo("1", '[{"content":"old"}]'),
          todo("2", '[{"content":"new","status":"completed"}]'),
          todo("3", "not a list"),
        ],
        live,
      ),
    ).toEqual([{ text: "new", status: "completed", priority: undefined }]);
    expect(conversationTodos([], live)).toBe(live);
  });
});
