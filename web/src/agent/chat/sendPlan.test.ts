import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../render";
import {
  clinePreface,
  isDoubleEnter,
  localRunArgs,
  newQueuedId,
  newRequestId,
  outgoingMessage,
  PLAN_PREFIX,
  replaceAttachmentTokens,
  resumeSessionId,
  type RunArgsInput,
  shownPrompt,
  sshRunArgs,
  targetKey,
} from "./sendPlan";

const m = (role: ChatMessage["role"], content: string, phase?: ChatMessage["phase"]): ChatMessage => ({
  id: content,
  role,
  content,
  timestamp: 0,
  ...(phase ? { phase } : {}),
});

describe("the text that goes out", () => {
  it.each([
    ["an image token with a pasted image", "see [image 1]", "see [image /tmp/a.png]"],
    ["a file token with an attachment", "read [file 2]", "read [file /w/notes.md]"],
    ["a number without an image stays as typed", "see [image 3] and [file 1]", "see [image 3] and [file 1]"],
    ["a token that is no number stays", "[image x]", "[image x]"],
  ])("%s", (_, text, sent) => {
    expect(replaceAttachmentTokens(text, [{ n: 1, path: "/tmp/a.png" }], [{ n: 2, path: "/w/notes.md" }])).toBe(sent);
  });

  it("prefixes plan mode, and the prefix is what the user's message shows", () => {
    expect(shownPrompt("fix it", "plan")).toBe(`${PLAN_PREFIX}\n\nfix it`);
    expect(shownPrompt("fix it", "build")).toBe("fix it");
  });

  it("gives Cline at most the last 8 messages of at most 800 characters, without reasoning or tools", () => {
    const history: ChatMessage[] = [
      m("user", "first, dropped as the ninth"),
      m("assistant", "thinking", "thinking"),
      m("tool", "ls"),
      m("assistant", "   "),
      ...Array.from({ length: 7 }, (_, i) => m(i % 2 ? "assistant" : "user", `turn ${i}\n\n  spaced`)),
      m("assistant", "x".repeat(900)),
    ];
    const text = clinePreface(history, "next");
    const lines = text.split("\n");
    expect(lines[0]).toBe("[Previous conversation — continue it, do not restart from scratch]");
    expect(lines.slice(1, 9)).toEqual([
      "User: turn 0 spaced",
      "Assistant: turn 1 spaced",
      "User: turn 2 spaced",
      "Assistant: turn 3 spaced",
      "User: turn 4 spaced",
      "Assistant: turn 5 spaced",
      "User: turn 6 spaced",
      `Assistant: ${"x".repeat(800)}`,
    ]);
    expect(lines.slice(9)).toEqual(["", "[New message]", "next"]);
  });

  it.each([
    ["cline", [m("user", "hi")], true],
    ["cline", [], false],
    ["claude", [m("user", "hi")], false],
  ])("%s with %j earlier messages gets a preface: %s", (agent, history, prefaced) => {
    expect(outgoingMessage(agent, history, "go").startsWith("[Previous conversation")).toBe(prefaced);
  });
});

describe("the run command's arguments", () => {
  const base: RunArgsInput = {
    requestId: "r",
    agent: "claude",
    path: "/w",
    message: "hi",
    sessionId: null,
    modelId: "",
    variant: "",
    autoApprove: true,
    project: "proj",
  };
  it.each<[string, Partial<RunArgsInput>, Record<string, unknown>]>([
    [
      "empty model, variant and session are left out; no Antigravity keys",
      {},
      { requestId: "r", agent: "claude", path: "/w", message: "hi" },
    ],
    [
      "a resumed session with model and variant",
      { sessionId: "s", modelId: "m", variant: "high" },
      { requestId: "r", agent: "claude", path: "/w", message: "hi", sessionId: "s", modelId: "m", variant: "high" },
    ],
    [
      "Antigravity sends its auto-approval and a chosen project",
      { agent: "antigravity" },
      { requestId: "r", agent: "antigravity", path: "/w", message: "hi", autoApprove: true, project: "proj" },
    ],
    [
      "Antigravity with the project on auto sends none",
      { agent: "antigravity", project: "auto", autoApprove: false },
      { requestId: "r", agent: "antigravity", path: "/w", message: "hi", autoApprove: false },
    ],
  ])("%s", (_, change, expected) => {
    expect(localRunArgs({ ...base, ...change })).toEqual(expected);
  });

  it("sends an SSH turn its login and never a project", () => {
    expect(
      sshRunArgs(
        { ...base, agent: "antigravity" },
        { host: "h", port: 0, username: "u", password: null, keyPath: "/k" },
      ),
    ).toEqual({
      requestId: "r",
      agent: "antigravity",
      path: "/w",
      message: "hi",
      autoApprove: true,
      host: "h",
      port: 22,
      username: "u",
      password: null,
      keyPath: "/k",
    });
  });

  it.each([
    [null, "cli:abc", "abc"],
    ["own", "cli:abc", "own"],
    [null, "task:x-1", null],
    [null, "cli:", null],
  ])("resumes %s for key %s as %s", (cli, key, expected) => {
    expect(resumeSessionId(cli, key)).toBe(expected);
  });

  it("makes request and queue ids of base-36 characters", () => {
    expect(newRequestId(42, () => 0.5)).toBe("cli-42-iiiiii");
    expect(newQueuedId(42, () => 0.99)).toBe("q-42-zzzz");
  });
});

describe("the conversation a prompt goes to", () => {
  const fresh = () => "task:new-1";
  it.each<[string, Parameters<typeof targetKey>[0], string | null]>([
    ["a given key", { givenKey: "cli:a", activeKey: "task:b", repoKey: "local:/w", currentTask: null }, "cli:a"],
    ["the active conversation", { activeKey: "task:b", repoKey: "local:/w", currentTask: null }, "task:b"],
    ["a control-panel repository with nothing active", { activeKey: null, repoKey: "pdl:/r", currentTask: null }, null],
    [
      "the current task of the same repository",
      { activeKey: null, repoKey: "local:/w", currentTask: { key: "task:c", repoKey: "local:/w" } },
      "task:c",
    ],
    [
      "a new task when the current one is of another repository",
      { activeKey: null, repoKey: "local:/w", currentTask: { key: "task:c", repoKey: "local:/x" } },
      "task:new-1",
    ],
    [
      "an active control-panel conversation is not a local target",
      { activeKey: "pdl:7", repoKey: "local:/w", currentTask: null },
      "task:new-1",
    ],
  ])("%s", (_, input, expected) => {
    expect(targetKey(input, fresh)).toBe(expected);
  });

  it.each([
    [null, 1000, false],
    [1000, 1800, true],
    [1000, 1801, false],
  ])("Enter at %s then %s is a double Enter: %s", (last, now, expected) => {
    expect(isDoubleEnter(last, now)).toBe(expected);
  });
});
