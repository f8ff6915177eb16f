import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../frame/bridge";
import type { SavedConnection } from "../../services/sshConnections";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { type ChatDeps, ChatController } from "./chatController";
import { createChatSessionStore } from "./chatSessionStore";
import type { ContinueStep } from "./chatTypes";
import { PLAN_PREFIX } from "./sendPlan";
import { useChatSelection } from "./selection";
import { useUiStore } from "../../frame/uiStore";

interface Run {
  args: Record<string, unknown>;
  resolve(steps: ContinueStep[]): void;
  reject(message: string): void;
}

function harness(options: { connections?: SavedConnection[]; stopError?: string } = {}) {
  let clock = 1000;
  const runs: Run[] = [];
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const handlers = new Set<(payload: unknown) => void>();
  const toasts: [string, string][] = [];
  const dispatched: string[] = [];
  const deps: ChatDeps = {
    invoke: <T>(cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (cmd === "cli_continue_session" || cmd === "cli_continue_session_ssh") {
        return new Promise<T>((resolve, reject) => runs.push({ args, resolve: (s) => resolve(s as T), reject }));
      }
      if (cmd.startsWith("cli_stop_session") && options.stopError) return Promise.reject(options.stopError);
      return Promise.resolve((cmd === "cli_finished_turn" ? false : true) as T);
    },
    listen: async (_event, handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    now: () => clock,
    random: () => 0.5,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    requestFrame: (fn) => setTimeout(fn, 16),
    cancelFrame: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    toast: (message, type) => toasts.push([message, type]),
    loadConnections: async () => options.connections ?? [],
    dispatch: (name) => dispatched.push(name),
  };
  const sessions = createChatSessionStore(() => clock);
  const c = new ChatController(sessions, deps);
  c.setRepos([
    { key: "local:/w", name: "w", path: "/w", mode: "local" },
    { key: "ssh:5:/srv/app", name: "app", path: "/srv/app", mode: "ssh", sshConnId: 5 },
  ]);
  const emit = (payload: unknown) => [...handlers].forEach((h) => h(payload));
  const active = () => sessions.getState().sessions[sessions.getState().activeKey ?? ""];
  const shown = () => active().messages.map((m) => [m.role, m.content, m.status]);
  const tick = (ms = 1) => {
    clock += ms;
  };
  return {
    c,
    sessions,
    runs,
    calls,
    handlers,
    toasts,
    dispatched,
    emit,
    active,
    shown,
    tick,
    runCalls: () => calls.filter((x) => x.cmd.startsWith("cli_continue_session")),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const step = (requestId: unknown, op: string, partId?: string, delta = "", extra: Record<string, unknown> = {}) => ({
  requestId,
  op,
  kind: "text",
  partId,
  delta,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  // Settings rows the selection saves go to a core that answers nothing.
  installBridge(fakeBridge(() => ({ value: null })).client);
  useChatSelection.setState({
    agent: "claude",
    provider: "",
    model: "",
    variant: "",
    repoKey: "local:/w",
    mode: "build",
    agyProject: "auto",
  });
});
afterEach(() => {
  vi.useRealTimers();
  installBridge(null);
});

describe("one turn", () => {
  it("sends the prompt, streams its steps, and ends with the command's answer", async () => {
    const h = harness();
    h.c.setComposer("  hello  ");
    void h.c.send();
    await settle();
    expect(h.runCalls().map((x) => x.args)).toEqual([
      { requestId: "cli-1000-iiiiii", agent: "claude", path: "/w", message: "hello" },
    ]);
    expect(h.c.view.getState().composer).toBe("");
    expect(h.shown()).toEqual([
      ["user", "hello", "completed"],
      ["assistant", "", "streaming"],
    ]);
    const rid = h.runs[0].args.requestId;

    h.emit(step(rid, "session", undefined, "", { sessionId: "s1" }));
    h.emit(step(rid, "start", "p1", "Hi"));
    h.emit(step("cli-other", "start", "p9", "not mine"));
    h.emit(step(rid, "start", "u", JSON.stringify({ output_tokens: 7 }), { kind: "usage" }));
    expect(h.shown()).toEqual([
      ["user", "hello", "completed"],
      ["assistant", "Hi", "streaming"],
    ]);
    expect(h.active().cliSessionId).toBe("s1");
    expect(h.c.view.getState().stats[h.active().key].tokensOut).toBe(7);

    // Appends come out together: the rest of 12 ms, then a frame.
    const writes = vi.fn();
    const off = h.sessions.subscribe(writes);
    h.emit(step(rid, "append", "p1", " the"));
    h.emit(step(rid, "append", "p1", "re"));
    await vi.advanceTimersByTimeAsync(12);
    expect(writes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(16);
    expect(writes).toHaveBeenCalledTimes(1);
    off();
    expect(h.shown()[1]).toEqual(["assistant", "Hi there", "streaming"]);

    h.runs[0].resolve([{ kind: "assistant", content: "Hi there." }]);
    await settle();
    expect(h.shown()).toEqual([
      ["user", "hello", "completed"],
      ["assistant", "Hi there.", "completed"],
    ]);
    expect(h.active().running).toBe(false);
    expect(h.handlers.size).toBe(0);
    expect(h.calls.find((x) => x.cmd === "cli_finished_turn")?.args).toEqual({ sessionId: "s1", sinceMs: 1000 });
    expect(h.toasts).toEqual([["Claude Code replied", "success"]]);
  });

  it("shows and sends the plan prefix, and resumes a cli: conversation's session", async () => {
    const h = harness();
    h.sessions.getState().ensure("cli:abc");
    h.c.setActiveKey("cli:abc");
    useChatSelection.setState({ mode: "plan", model: "opus", variant: "high" });
    void h.c.send({ text: "look" });
    await settle();
    expect(h.runCalls()[0].args).toMatchObject({
      message: `${PLAN_PREFIX}\n\nlook`,
      sessionId: "abc",
      modelId: "opus",
      variant: "high",
    });
    expect(h.active().messages[0].content).toBe(`${PLAN_PREFIX}\n\nlook`);
    expect(h.active().cliSessionId).toBe("abc");
  });

  it("a failed run shows the error in the chat and a short toast", async () => {
    const h = harness();
    void h.c.send({ text: "go" });
    await settle();
    h.emit(step(h.runs[0].args.requestId, "start", "p1", "partial"));
    h.runs[0].reject(`exit 1: ${"e".repeat(300)}`);
    await settle();
    expect(h.shown()).toEqual([
      ["user", "go", "completed"],
      ["assistant", "partial", "completed"],
      ["assistant", `Error: exit 1: ${"e".repeat(300)}`, "error"],
    ]);
    expect(h.toasts).toEqual([[`Claude Code: exit 1: ${"e".repeat(300)}`.slice(0, 220), "error"]]);
    expect(h.active().running).toBe(false);
  });

  it.each<[string, string, SavedConnection[], string]>([
    ["no repository", "", [], "No repository selected"],
    ["an SSH repository whose connection is gone", "ssh:5:/srv/app", [], "SSH connection not found"],
  ])("%s: a toast and no run", async (_, repoKey, connections, text) => {
    const h = harness({ connections });
    useChatSelection.setState({ repoKey: repoKey || null });
    void h.c.send({ text: "go" });
    await settle();
    expect(h.runCalls()).toEqual([]);
    expect(h.toasts).toEqual([[text, "error"]]);
  });

  it("runs an SSH repository's turn with the saved connection's login, one turn at a time", async () => {
    const conn = {
      id: 5,
      host: "h",
      port: 2200,
      username: "u",
      authType: "key",
      keyPath: "/k",
      passphrase: "pp",
      name: "box",
    } as SavedConnection;
    const h = harness({ connections: [conn] });
    useChatSelection.setState({ repoKey: "ssh:5:/srv/app" });
    h.sessions.getState().ensure("task:s-1");
    h.c.setActiveKey("task:s-1");
    // The second prompt arrives while the first one reads the saved connections.
    void h.c.send({ text: "go" });
    void h.c.send({ text: "then" });
    await settle();
    expect(h.runCalls()).toEqual([
      {
        cmd: "cli_continue_session_ssh",
        args: {
          requestId: "cli-1000-iiiiii",
          agent: "claude",
          path: "/srv/app",
          message: "go",
          host: "h",
          port: 2200,
          username: "u",
          password: null,
          keyPath: "/k",
        },
      },
    ]);
    expect(
      h.sessions
        .getState()
        .getQueue("task:s-1")
        .map((q) => q.text),
    ).toEqual(["then"]);
  });
});

describe("a control-panel answer still being generated", () => {
  it("keeps the prompt in the field and says why", async () => {
    const h = harness();
    useChatSelection.setState({ repoKey: "pdl:/srv/app" });
    const sent: string[] = [];
    h.c.panelSend = async (text) => {
      sent.push(text);
      return true;
    };
    let generating = true;
    h.c.panelGenerating = () => generating;
    h.c.setComposer("wait for me");
    await h.c.send();
    expect(sent).toEqual([]);
    expect(h.c.view.getState().composer).toBe("wait for me");
    expect(h.toasts).toEqual([["The agent is still responding — stop it or wait", "info"]]);
    generating = false;
    await h.c.send();
    expect(sent).toEqual(["wait for me"]);
    expect(h.c.view.getState().composer).toBe("");
  });
});

describe("queue, stop and send-now", () => {
  it("queues a prompt sent during a run, stops with a note, and sends the queued prompt as its own turn", async () => {
    const h = harness();
    void h.c.send({ text: "A" });
    await settle();
    h.tick();
    h.c.setComposer("B");
    void h.c.send();
    await settle();
    expect(h.runCalls()).toHaveLength(1);
    expect(
      h.sessions
        .getState()
        .getQueue(h.active().key)
        .map((q) => q.text),
    ).toEqual(["B"]);
    expect(h.c.view.getState().composer).toBe("");

    void h.c.stop();
    await settle();
    expect(h.calls.find((x) => x.cmd === "cli_stop_session")?.args).toEqual({ requestId: h.runs[0].args.requestId });
    h.runs[0].reject("terminated");
    await settle();
    expect(h.toasts.map((t) => t[0])).toEqual([
      "Queued — will send when the agent is free",
      "Interrupting…",
      "Run interrupted",
    ]);
    expect(h.runCalls()).toHaveLength(2);
    expect(h.runCalls()[1].args).toMatchObject({ message: "B" });
    expect(h.sessions.getState().getQueue(h.active().key)).toEqual([]);
    expect(h.shown()).toEqual([
      ["user", "A", "completed"],
      ["assistant", "Stopped by user.", "completed"],
      ["user", "B", "completed"],
      ["assistant", "", "streaming"],
    ]);
    expect(h.active()).toMatchObject({ running: true, requestId: h.runs[1].args.requestId });
  });

  it.each<[string, boolean]>([
    ["stopped here", true],
    ["stopped elsewhere, as its done says", false],
  ])("a stopped turn that answers what came before is drawn stopped (%s)", async (_, here) => {
    const h = harness();
    void h.c.send({ text: "A" });
    await settle();
    const rid = h.runs[0].args.requestId;
    h.emit(step(rid, "start", "p1", "Working", { kind: "assistant" }));
    h.emit(step(rid, "start", "t1", "sleep 300", { kind: "tool", tool: "bash" }));
    if (here) {
      void h.c.stop();
      await settle();
    }
    h.emit(step(rid, "done", undefined, "", { kind: "", success: false }));
    h.tick();
    h.runs[0].resolve([
      { kind: "assistant", content: "Working" },
      { kind: "tool", content: "sleep 300", tool: "bash", success: null },
    ]);
    await settle();
    expect(h.shown()).toEqual([
      ["user", "A", "completed"],
      ["assistant", "Working", "completed"],
      ["tool", "sleep 300", "stopped"],
      ["assistant", "Stopped by user.", "completed"],
    ]);
    expect(h.toasts.at(-1)).toEqual(["Run interrupted", "info"]);
  });

  it("draws the open tools of a stopped turn whose run failed as stopped", async () => {
    const h = harness();
    void h.c.send({ text: "A" });
    await settle();
    const rid = h.runs[0].args.requestId;
    h.emit(step(rid, "start", "t1", "sleep 300", { kind: "tool", tool: "bash" }));
    void h.c.stop();
    await settle();
    h.tick();
    h.runs[0].reject("terminated");
    await settle();
    expect(h.shown()).toEqual([
      ["user", "A", "completed"],
      ["tool", "sleep 300", "stopped"],
      ["assistant", "Stopped by user.", "completed"],
    ]);
  });

  it("sends a prompt now: the run is stopped and the prompt follows its end", async () => {
    const h = harness();
    void h.c.send({ text: "A" });
    await settle();
    h.tick();
    void h.c.send({ text: "B" });
    await settle();
    const [queued] = h.sessions.getState().getQueue(h.active().key);
    h.c.sendNow(queued.id);
    await settle();
    expect(h.calls.filter((x) => x.cmd === "cli_stop_session")).toHaveLength(1);
    expect(h.sessions.getState().getQueue(h.active().key)).toEqual([]);
    h.tick();
    h.runs[0].reject("terminated");
    await settle();
    expect(h.runCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60);
    expect(h.runCalls().map((x) => x.args.message)).toEqual(["A", "B"]);
  });

  it("says why a stop failed, cut to 200 characters", async () => {
    const h = harness({ stopError: `no such run ${"x".repeat(300)}` });
    void h.c.send({ text: "A" });
    await settle();
    await h.c.stop();
    expect(h.toasts.at(-1)).toEqual([`Stop failed: no such run ${"x".repeat(300)}`.slice(0, 200), "error"]);
  });

  it("an answer sent during a run starts at once, and the older turn's end leaves it running", async () => {
    const h = harness();
    void h.c.send({ text: "A" });
    await settle();
    const rid = h.runs[0].args.requestId;
    h.emit(
      step(rid, "start", "p1", JSON.stringify({ question: "Which?", options: ["left", "right"] }), {
        kind: "tool",
        tool: "AskUserQuestion",
      }),
    );
    expect(h.c.pendingQuestion()).toEqual({ question: "Which?", options: [{ label: "left" }, { label: "right" }] });
    h.tick();
    void h.c.answer("left");
    await settle();
    expect(h.runCalls().map((x) => x.args.message)).toEqual(["A", "left"]);
    expect(h.c.view.getState().pendingQuestion).toBeNull();
    // The older turn redraws its block; the question stays answered.
    h.emit(step(rid, "start", "p2", "waiting"));
    const ask = h.active().messages.find((m) => m.role === "tool");
    expect(ask).toMatchObject({
      status: "completed",
      content: "left",
      toolResult: { callId: `call-${rid}:p1`, success: true, output: "left" },
    });
    expect(h.c.pendingQuestion()).toBeNull();
    const newer = h.runs[1].args.requestId;
    h.tick();
    void h.c.send({ text: "C" });
    await settle();

    h.runs[0].resolve([{ kind: "assistant", content: "asked" }]);
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.active()).toMatchObject({ running: true, requestId: newer });
    expect(h.c.view.getState().stats[h.active().key].endedAt).toBeUndefined();
    expect(
      h.sessions
        .getState()
        .getQueue(h.active().key)
        .map((q) => q.text),
    ).toEqual(["C"]);
    expect(h.runCalls()).toHaveLength(2);

    // The newer turn still takes its own steps.
    h.emit(step(newer, "start", "p1", "going left"));
    expect(h.shown().some(([, text]) => text === "going left")).toBe(true);

    h.runs[1].resolve([{ kind: "assistant", content: "went left" }]);
    await settle();
    expect(h.runCalls().map((x) => x.args.message)).toEqual(["A", "left", "C"]);
  });
});

describe("window events", () => {
  it("opens only conversations the page holds, and answers rename and delete of local sessions", async () => {
    const h = harness();
    const off = h.c.attachWindowEvents(window);
    try {
      h.sessions.getState().ensure("task:x-1");
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: { id: "cli:unknown" } }));
      expect(h.sessions.getState().activeKey).toBeNull();
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: "task:x-1" }));
      expect(h.sessions.getState().activeKey).toBe("task:x-1");
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: { id: "task:x-1", agent: "gemini" } }));
      expect(h.sessions.getState().activeKey).toBeNull();
      expect(useChatSelection.getState().agent).toBe("gemini");
      await vi.advanceTimersByTimeAsync(150);
      expect(h.sessions.getState().activeKey).toBe("task:x-1");
      window.dispatchEvent(new CustomEvent("agentic-rename-session", { detail: { id: "cli:a", title: "t" } }));
      window.dispatchEvent(new CustomEvent("agentic-delete-session", { detail: "cli:a" }));
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: { nonsense: true } }));
      expect(h.toasts.map((t) => t[0])).toEqual([
        "Local CLI sessions are renamed on disk only",
        "Local CLI sessions cannot be deleted from Agentic yet",
      ]);
      window.dispatchEvent(new CustomEvent("agentic-clear-conversation"));
      expect(h.sessions.getState().activeKey).toBeNull();
    } finally {
      off();
    }
  });

  it("MCP opens the dialog in agent mode and the MCP left panel elsewhere, the centre view kept", async () => {
    const h = harness();
    const dispatched = h.dispatched;
    const off = h.c.attachWindowEvents(window);
    try {
      useUiStore.setState({
        viewMode: "agentic",
        activePanel: "terminal",
        leftPanel: "workspaces",
        leftPanelVisible: false,
      });
      window.dispatchEvent(new CustomEvent("agentic-open-mcp"));
      expect(dispatched).toEqual(["open-dialog-mcp"]);
      expect(useUiStore.getState().leftPanel).toBe("workspaces");
      useUiStore.setState({ viewMode: "terminal" });
      window.dispatchEvent(new CustomEvent("agentic-open-mcp"));
      expect(dispatched).toEqual(["open-dialog-mcp"]);
      expect(useUiStore.getState()).toMatchObject({
        leftPanel: "mcp",
        leftPanelVisible: true,
        activePanel: "terminal",
      });
    } finally {
      off();
    }
  });

  it("sends a prompt from another view 160 ms later, with that agent", async () => {
    const h = harness();
    const off = h.c.attachWindowEvents(window);
    try {
      window.dispatchEvent(new CustomEvent("agentic-send-prompt", { detail: { prompt: "explain", agent: "codex" } }));
      await vi.advanceTimersByTimeAsync(159);
      expect(h.runCalls()).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.runCalls()[0].args).toMatchObject({ agent: "codex", message: "explain" });
    } finally {
      off();
    }
  });
});
