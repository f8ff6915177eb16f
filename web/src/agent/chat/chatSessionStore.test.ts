import { describe, expect, it } from "vitest";
import { createChatSessionStore } from "./chatSessionStore";
import type { ChatMessage } from "../render";

const user = (content: string): ChatMessage => ({ id: content, role: "user", content, timestamp: 0 });
const ctx = { agent: "claude", repoKey: "local:/w", providerId: "", model: "", variant: "" };

describe("conversation store", () => {
  it.each([
    [[user("  "), user("  fix\n\tthe   bug ")], "fix the bug"],
    [[{ ...user("x"), role: "assistant" as const }], ""],
    [[user("a".repeat(60))], "a".repeat(60)],
    [[user("a".repeat(61))], `${"a".repeat(60)}…`],
    [[user("😀".repeat(61))], `${"😀".repeat(60)}…`],
  ])("titles %j as %j, and keeps a title once set", (messages, title) => {
    const s = createChatSessionStore(() => 5);
    s.getState().setMessages("task:a-1", messages);
    expect(s.getState().sessions["task:a-1"].title).toBe(title);
    s.getState().patch("task:a-1", { title: "mine" });
    s.getState().appendMessages("task:a-1", [user("other")]);
    expect(s.getState().sessions["task:a-1"].title).toBe("mine");
  });

  it("runs, ends and answers the running tests", () => {
    let now = 1;
    const s = createChatSessionStore(() => now);
    const st = () => s.getState();
    st().ensure("cli:abc");
    st().patch("cli:abc", { cliSessionId: "abc" });
    now = 7;
    st().beginRun("cli:abc", "r1", ctx);
    expect(st().sessions["cli:abc"]).toMatchObject({
      running: true,
      requestId: "r1",
      startedAt: 7,
      updatedAt: 7,
      context: ctx,
    });
    expect([
      st().isRunning("cli:abc"),
      st().runningCount(),
      st().isCliIdRunning("abc"),
      st().isCliIdRunning("x"),
    ]).toEqual([true, 1, true, false]);
    st().endRun("cli:abc");
    expect(st().sessions["cli:abc"]).toMatchObject({ running: false, requestId: null });
    st().endRun("task:none");
    expect(st().sessions["task:none"]).toBeUndefined();
  });

  it("clears a conversation but keeps it, and removes it with its queue", () => {
    const s = createChatSessionStore();
    const st = () => s.getState();
    st().setMessages("k", [user("hi")]);
    st().patch("k", { cliSessionId: "s", autoApprove: true, agent: "claude" });
    st().setQueue("k", [{ id: "q-1", text: "later" }]);
    st().clear("k");
    expect(st().sessions.k).toMatchObject({
      messages: [],
      cliSessionId: null,
      title: "",
      autoApprove: false,
      agent: "claude",
    });
    expect(st().getQueue("k")).toHaveLength(1);
    st().remove("k");
    expect(st().sessions.k).toBeUndefined();
    expect(st().getQueue("k")).toEqual([]);
  });
});
