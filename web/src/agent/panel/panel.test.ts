import type { HubConnection } from "@microsoft/signalr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPageTaskHub } from "../../services/hubs/hubClient";
import { pageClock } from "../../services/hubs/hubRules";
import type { ChatMessage } from "../render";
import { completeLast, failLast, PanelChat, type PanelDeps } from "./panelChat";
import {
  aiCommitPrompt,
  applyChunk,
  choosePanelProviders,
  CLI_OUTPUT_MAX,
  needsNewConversation,
  panelAgentType,
  repositoriesOf,
  THINKING_MAX,
  type StreamState,
} from "./panelStream";

const EMPTY: StreamState = { messages: [], pendingApproval: null, cliOutput: [] };
const fold = (chunks: unknown[], from: StreamState = EMPTY) =>
  chunks.reduce<StreamState>((s, c, i) => applyChunk(s, c, 1000 + i), from);
const brief = (s: StreamState) => s.messages.map((m) => [m.id, m.role, m.phase ?? "", m.status, m.content]);

describe("stream chunks", () => {
  it.each<[string, unknown[], unknown[][]]>([
    [
      "text streams into one message",
      [
        { type: "text", data: "a" },
        { type: "text", data: "b" },
      ],
      [["asst-1000-0", "assistant", "", "streaming", "ab"]],
    ],
    [
      "text after a tool starts a new message",
      [
        { type: "text", data: "before" },
        { type: "tool_start", data: JSON.stringify({ callId: "c", toolName: "bash", description: "d" }) },
        { type: "text", data: "after" },
      ],
      [
        ["asst-1000-0", "assistant", "", "completed", "before"],
        ["tool-c", "tool", "", "pending", ""],
        ["asst-1002-2", "assistant", "", "streaming", "after"],
      ],
    ],
    [
      "reasoning and thinking share one block, text after it is the answer",
      [
        { type: "reasoning", data: "x" },
        { type: "thinking", data: "y" },
        { type: "text", data: "z" },
      ],
      [
        ["think-1000-0", "assistant", "thinking", "streaming", "xy"],
        ["asst-1002-1", "assistant", "", "streaming", "z"],
      ],
    ],
    [
      "a failed result says so, a good one shows its output",
      [
        { type: "tool_start", data: JSON.stringify({ callId: "1", toolName: "bash" }) },
        { type: "tool_start", data: JSON.stringify({ callId: "2", toolName: "read" }) },
        { type: "tool_result", data: JSON.stringify({ callId: "1", success: false, output: "boom" }) },
        { type: "tool_result", data: JSON.stringify({ callId: "2", success: true, output: "fine" }) },
      ],
      [
        ["tool-1", "tool", "", "error", "Error: boom"],
        ["tool-2", "tool", "", "completed", "fine"],
      ],
    ],
    [
      "what does not parse changes nothing",
      [
        "not json",
        { type: "tool_start", data: "{broken" },
        { type: "tool_result", data: "[]" },
        { type: "approval_required", data: "{" },
        { type: "other", data: "x" },
        null,
      ],
      [],
    ],
  ])("%s", (_name, chunks, want) => {
    expect(brief(fold(chunks))).toEqual(want);
  });

  it("gives every message its own id within one millisecond (a batch of chunks, a paused clock)", () => {
    const chunks = [
      { type: "reasoning", data: "x" },
      { type: "text", data: "a" },
      { type: "tool_start", data: JSON.stringify({ callId: "c", toolName: "bash" }) },
      { type: "text", data: "b" },
    ];
    const ids = chunks.reduce<StreamState>((st, c) => applyChunk(st, c, 1000), EMPTY).messages.map((m) => m.id);
    expect(ids).toEqual(["think-1000-0", "asst-1000-1", "tool-c", "asst-1000-3"]);
  });

  it("keeps the approval, the last 2,000 CLI lines and at most 20,000 characters of thinking", () => {
    const s = fold([
      {
        type: "approval_required",
        data: JSON.stringify({ callId: "a", toolName: "bash", description: "d", parameters: { c: 1 } }),
      },
      ...Array.from({ length: CLI_OUTPUT_MAX + 5 }, (_, i) => ({ type: "cli_output", data: `l${i}` })),
      { type: "reasoning", data: "r".repeat(THINKING_MAX - 1) },
      { type: "reasoning", data: "st" },
    ]);
    expect(s.pendingApproval).toEqual({
      callId: "a",
      toolName: "bash",
      description: "d",
      parameters: { c: 1 },
      approvalRequired: true,
    });
    expect(s.cliOutput.length).toBe(CLI_OUTPUT_MAX);
    expect(s.cliOutput[0]).toBe("l5");
    expect(s.messages[0].content.length).toBe(THINKING_MAX);
  });
});

describe("panel rules", () => {
  const active = { id: "c", title: "", agentType: "claude", providerId: "p", modelId: "m", messages: [] };
  it.each([
    [null, { agent: "claude", providerId: "p", modelId: "m" }, true],
    [active, { agent: "claude", providerId: "p", modelId: "m" }, false],
    [active, { agent: "claude", providerId: "p", modelId: "m2" }, true],
    [active, { agent: "claude", providerId: "q", modelId: "m" }, true],
    [active, { agent: "codex", providerId: "p", modelId: "m" }, true],
  ])("a new conversation for %j and %j: %s", (a, chosen, want) => {
    expect(needsNewConversation(a, chosen)).toBe(want);
  });

  it.each([
    ["copilot", "CopilotCLI"],
    ["claude", "ClaudeCodeCLI"],
    ["opencode", "OpenCodeCLI"],
    ["gemini", "OpenCodeCLI"],
  ])("the panel names %s %s", (agent, want) => {
    expect(panelAgentType(agent)).toBe(want);
  });

  const listed = [{ provider: "p", models: [{ id: "m", name: "M" }] }];
  it.each<[string, unknown, unknown, unknown]>([
    [
      "the CLI proxy's when it lists some",
      { isSuccess: true, returnObject: { providers: [{ provider: "x", Models: [{ id: 1 }] }] } },
      { data: listed },
      [{ provider: "x", models: [{ id: "1", name: "1" }] }],
    ],
    [
      "the settings' when the proxy lists none",
      { isSuccess: true, returnObject: { providers: [] } },
      { data: listed },
      listed,
    ],
    ["the settings' when the proxy failed", { isSuccess: false }, { returnObject: listed }, listed],
    ["nothing from neither", null, { data: [] }, []],
  ])("providers: %s", (_n, proxy, settings, want) => {
    expect(choosePanelProviders(proxy, settings)).toEqual(want);
  });

  it("reads repositories from either envelope", () => {
    expect(repositoriesOf({ returnObject: [{ name: "a", path: "/a" }, { path: "" }, { name: "b" }] })).toEqual([
      { name: "a", path: "/a" },
    ]);
    expect(repositoriesOf({ data: [{ path: "/b" }] })).toEqual([{ name: "/b", path: "/b" }]);
  });

  it("asks to commit even without changes or a branch", () => {
    const text = aiCommitPrompt({ files: [], branch: "", ahead: 0, behind: 0, repoName: "" });
    expect(text).toContain("Git changes:\nNo changes\n\nBranch: unknown\nRepository: unknown\n");
    expect(text.endsWith("5. Push to origin/main")).toBe(true);
  });

  it.each<[string, ChatMessage[], string, string[]]>([
    [
      "the answer's text",
      [{ id: "a", role: "assistant", content: "streamed", timestamp: 0, status: "streaming" }],
      "final",
      ["final completed"],
    ],
    [
      "what streamed",
      [{ id: "a", role: "assistant", content: "streamed", timestamp: 0, status: "streaming" }],
      "",
      ["streamed completed"],
    ],
    [
      "No response",
      [{ id: "a", role: "assistant", content: "", timestamp: 0, status: "streaming" }],
      "",
      ["No response completed"],
    ],
  ])("an answer completes the last message with %s", (_n, messages, text, want) => {
    expect(completeLast(messages, text).map((m) => `${m.content} ${m.status}`)).toEqual(want);
  });

  it("a failed send marks only a still streaming answer", () => {
    expect(
      failLast([{ id: "a", role: "assistant", content: "", timestamp: 0, status: "streaming" }], "[500] x")[0],
    ).toMatchObject({
      content: "Error: Failed to send message. [500] x",
      status: "error",
    });
    const done: ChatMessage[] = [{ id: "a", role: "assistant", content: "ok", timestamp: 0, status: "completed" }];
    expect(failLast(done, "x")).toBe(done);
  });
});

// A task hub that records its calls and lets the test push messages.
class FakeHub {
  state = "Disconnected";
  calls: unknown[][] = [];
  handlers = new Map<string, (...a: unknown[]) => void>();
  on(name: string, fn: (...a: unknown[]) => void) {
    this.handlers.set(name, fn);
  }
  onclose() {}
  onreconnected() {}
  async start() {
    this.state = "Connected";
  }
  async stop() {
    this.state = "Disconnected";
  }
  async invoke(method: string, ...args: unknown[]) {
    this.calls.push([method, ...args]);
  }
  push(name: string, ...args: unknown[]) {
    this.handlers.get(name)?.(...args);
  }
}

interface Answer {
  path: string;
  body?: unknown;
  answer: () => Promise<unknown>;
}

function panelUnderTest(answers: Record<string, () => Promise<unknown>>, cached: unknown[] = []) {
  const hub = new FakeHub();
  const requests: Answer[] = [];
  const toasts: string[] = [];
  const saved: unknown[] = [];
  const deps: PanelDeps = {
    connection: async () => ({ url: "http://panel", apiKey: "k" }),
    request: async <T>(_u: string, _k: string, path: string, options?: { body?: unknown }) => {
      const name = path.split("?")[0];
      const answer = answers[name] ?? (() => Promise.reject(new Error(`[404] ${name}`)));
      requests.push({ path, body: options?.body, answer });
      return (await answer()) as T;
    },
    clock: pageClock,
    toast: (m) => toasts.push(m),
    loadCachedProviders: async () => cached,
    cacheProviders: (list) => saved.push(list),
    hubClient: () => {
      throw new Error("no terminal hub here");
    },
    buildTaskHub: () => hub as unknown as HubConnection,
    frame: (fn) => setTimeout(fn, 16),
  };
  return { chat: new PanelChat(deps), hub, requests, toasts, saved };
}

const prompt = (text: string, modelId = "m") => ({
  text,
  agent: "claude",
  agentName: "Claude Code",
  providerId: "p",
  modelId,
  workingDirectory: "/srv/app",
});

describe("panel chat", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setPageTaskHub(null);
  });
  afterEach(() => vi.useRealTimers());

  it("refuses a prompt while the hub is down", async () => {
    const { chat, toasts, requests } = panelUnderTest({});
    expect(await chat.send(prompt("hi"))).toBe(false);
    expect(toasts).toEqual(["Pandrel AI hub is not connected"]);
    expect(requests).toEqual([]);
  });

  it("a changed model makes a new conversation, leaves the old group, and a late answer stays with its own conversation", async () => {
    let release: (v: unknown) => void = () => {};
    let created = 0;
    const { chat, hub, requests } = panelUnderTest({
      "/api/v2/AIAgent/CreateConversation": async () => ({ isSuccess: true, returnObject: { id: `c${++created}` } }),
      "/api/v2/AIAgent/SendMessage": () =>
        created === 1 ? new Promise((r) => (release = r)) : Promise.resolve({ returnObject: { text: "two" } }),
    });
    await chat.connectTaskHub();
    const first = chat.send(prompt("one"));
    await vi.advanceTimersByTimeAsync(200);
    expect(chat.state.generating).toBe(true);
    hub.push("StreamChunk", { type: "text", data: "streamed one" });
    // The model changed: the chat clears the conversation, the next prompt makes another.
    chat.clear();
    const second = chat.send(prompt("two", "m2"));
    await vi.advanceTimersByTimeAsync(200);
    await second;
    release({ returnObject: { text: "late one" } });
    await first;
    expect(
      requests.filter((r) => r.path.endsWith("CreateConversation")).map((r) => (r.body as { modelId: string }).modelId),
    ).toEqual(["m", "m2"]);
    expect(hub.calls).toEqual([
      ["JoinTaskGroup", "agent-c1"],
      ["LeaveTaskGroup", "agent-c1"],
      ["JoinTaskGroup", "agent-c2"],
    ]);
    expect(chat.state.active?.id).toBe("c2");
    expect(chat.state.messages.map((m) => m.content)).toEqual(["two", "two"]);
    const old = chat.state.conversations.find((c) => c.id === "c1")!;
    expect(old.messages.map((m) => m.content)).toEqual(["one", "late one"]);
  });

  it("folds the chunks of one frame in one write, in order, and drops those of a conversation left", async () => {
    const { chat, hub } = panelUnderTest({});
    await chat.connectTaskHub();
    let writes = 0;
    chat.store.subscribe(() => writes++);
    hub.push("StreamChunk", { type: "text", data: "a" });
    hub.push("ToolApprovalRequired", { callId: "k", toolName: "bash", description: "", parameters: {} });
    hub.push("StreamChunk", { type: "tool_start", data: JSON.stringify({ callId: "t", toolName: "bash" }) });
    hub.push("ToolResult", { callId: "t", success: true, output: "done" });
    hub.push("StreamChunk", { type: "text", data: "b" });
    expect(writes).toBe(0);
    await vi.advanceTimersByTimeAsync(16);
    expect(writes).toBe(1);
    expect(chat.state.messages.map((m) => `${m.role}:${m.content}`)).toEqual([
      "assistant:a",
      "tool:done",
      "assistant:b",
    ]);
    expect(chat.state.pendingApproval?.callId).toBe("k");
    hub.push("StreamChunk", { type: "text", data: "late" });
    chat.clear();
    await vi.advanceTimersByTimeAsync(16);
    expect(chat.state.messages).toEqual([]);
  });

  it("the last selection is the one shown: a slower earlier reading is dropped, and each shown one's group is followed alone", async () => {
    let releaseSlow: (v: unknown) => void = () => {};
    const record = (id: string, content: string) => ({
      isSuccess: true,
      returnObject: { id, title: id, messages: [{ id: `m-${id}`, role: "assistant", content, timestamp: 1 }] },
    });
    const reads: Record<string, () => Promise<unknown>> = {
      slow: () => new Promise((r) => (releaseSlow = r)),
      b: async () => record("b", "from b"),
      c: async () => record("c", "from c"),
    };
    const { chat, hub } = panelUnderTest({});
    chat.deps.request = async <T>(_u: string, _k: string, path: string) =>
      (await reads[new URLSearchParams(path.split("?")[1]).get("id")!]()) as T;
    await chat.connectTaskHub();
    await chat.select("c");
    const slow = chat.select("slow");
    await chat.select("b");
    releaseSlow(record("slow", "from slow"));
    await slow;
    expect(chat.state.active?.id).toBe("b");
    expect(chat.state.messages.map((m) => m.content)).toEqual(["from b"]);
    expect(hub.calls).toEqual([
      ["JoinTaskGroup", "agent-c"],
      ["LeaveTaskGroup", "agent-c"],
      ["JoinTaskGroup", "agent-b"],
    ]);
  });

  it("gives back the prompt when the conversation cannot be made", async () => {
    const { chat, toasts } = panelUnderTest({
      "/api/v2/AIAgent/CreateConversation": async () => ({ isSuccess: false }),
    });
    await chat.connectTaskHub();
    expect(await chat.send(prompt("x"))).toBe(false);
    expect(toasts).toEqual(["Failed to create conversation"]);
  });

  it("a failed send turns the placeholder into the error", async () => {
    const { chat } = panelUnderTest({
      "/api/v2/AIAgent/CreateConversation": async () => ({ isSuccess: true, returnObject: { id: "c" } }),
      "/api/v2/AIAgent/SendMessage": async () => Promise.reject(new Error("[502] bad gateway")),
    });
    await chat.connectTaskHub();
    const done = chat.send(prompt("x"));
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(chat.state.messages.at(-1)).toMatchObject({
      content: "Error: Failed to send message. [502] bad gateway",
      status: "error",
    });
    expect(chat.state.generating).toBe(false);
  });

  it.each<[string, Record<string, () => Promise<unknown>>, unknown[], unknown[]]>([
    ["the panel down: the cached list", {}, [{ provider: "old", models: [] }], [{ provider: "old", models: [] }]],
    [
      "an empty proxy list: the settings' list, cached",
      {
        "/api/v2.0/AiCli/GetCliProxyConfig": async () => ({ isSuccess: true, returnObject: { providers: [] } }),
        "/api/v2/AIProvider/GetProvidersSettings": async () => ({ data: [{ provider: "p", models: [] }] }),
      },
      [],
      [{ provider: "p", models: [] }],
    ],
  ])("providers: %s", async (_n, answers, cached, want) => {
    const { chat, saved } = panelUnderTest(answers, cached);
    await chat.reloadProviders();
    expect(chat.state.providers).toEqual(want);
    if (cached.length === 0) expect(saved).toEqual([want]);
  });
});
