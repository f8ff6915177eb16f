import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand";
import type { SavedConnection } from "../../services/sshConnections";
import { ChatController } from "../chat/chatController";
import { createChatSessionStore } from "../chat/chatSessionStore";
import { useChatSelection } from "../chat/selection";
import { type HistoryState, initialHistory } from "./historyStore";
import { type HistoryDeps, SessionHistory } from "./sessionHistory";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

const NOW = 1_800_000_000_000;
const CONNECTION = {
  id: 7,
  host: "h.test",
  port: 2222,
  username: "dev",
  authType: "key",
  keyPath: "/k",
  passphrase: "secret",
} as SavedConnection;

function harness(answers: Record<string, Answer[]>, { visible = true } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const toasts: [string, string][] = [];
  const queues = Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, [...v]]));
  const deps: HistoryDeps = {
    invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const q = queues[cmd];
      const next = q && q.length > 1 ? q.shift() : q?.[0];
      const value = typeof next === "function" ? (next as (a: Record<string, unknown>) => unknown)(args) : next;
      if (value instanceof Error) throw value;
      return value as T;
    },
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    toast: (m, type) => toasts.push([m, type]),
    loadConnections: async () => [CONNECTION],
    visible: () => visible,
  };
  const sessions = createChatSessionStore(() => Date.now());
  const chat = new ChatController(sessions);
  const store = createStore<HistoryState>()(() => initialHistory());
  const history = new SessionHistory(chat, deps, store);
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { calls, of, toasts, chat, sessions, store, history };
}

const records = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({
    role: i % 2 ? "assistant" : "user",
    content: `m${from + i}`,
    timestamp: 1_700_000_000 + from + i,
  }));

describe("the session history", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    useChatSelection.setState({ agent: "claude", repoKey: "local:/w", provider: "", model: "", variant: "" });
  });
  afterEach(() => vi.useRealTimers());

  it("asks once more 450 ms after an empty list, and once more 600 ms after a failure", async () => {
    const h = harness({ cli_list_sessions: [[], [{ id: "s1", title: "one", updated_at: 1 }]] });
    const load = h.history.loadList();
    await vi.advanceTimersByTimeAsync(449);
    expect(h.of("cli_list_sessions")).toHaveLength(1);
    expect(h.store.getState().listLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await load;
    expect(h.of("cli_list_sessions").map((c) => c.args)).toEqual([
      { agent: "claude", path: "/w" },
      { agent: "claude", path: "/w" },
    ]);
    expect(h.store.getState()).toMatchObject({ listed: [{ id: "s1" }], listedAgent: "claude", listLoading: false });

    const f = harness({ cli_list_sessions: [new Error("down"), new Error("still down")] });
    f.store.setState({ listed: [{ id: "kept" }] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = f.history.loadList();
    await vi.advanceTimersByTimeAsync(600);
    await failing;
    warn.mockRestore();
    expect(f.of("cli_list_sessions")).toHaveLength(2);
    expect(f.store.getState().listed).toEqual([{ id: "kept" }]);
  });

  it("drops an older list's answer and lists nothing for a repository without an absolute path", async () => {
    let release: (v: unknown) => void = () => {};
    const h = harness({ cli_list_sessions: [() => new Promise((r) => (release = r)), [{ id: "new" }]] });
    const slow = h.history.loadList();
    useChatSelection.setState({ agent: "codex" });
    await h.history.loadList();
    release([{ id: "old" }]);
    await slow;
    expect(h.store.getState().listed).toEqual([{ id: "new" }]);
    useChatSelection.setState({ repoKey: null });
    await h.history.loadList();
    expect(h.store.getState().listed).toEqual([]);
  });

  it("reads a first page, says it was trimmed, and pages older records with skipNewest", async () => {
    const h = harness({
      cli_read_session: [
        (a: Record<string, unknown>) =>
          a.skipNewest === 0
            ? { messages: records(4, 10), truncated: true, has_more: true }
            : a.skipNewest === 4
              ? { messages: records(2, 8), has_more: true }
              : { messages: [] },
      ],
    });
    await h.history.open("cli:s1");
    const key = "cli:s1";
    expect(h.sessions.getState().activeKey).toBe(key);
    expect(h.sessions.getState().sessions[key].messages.map((m) => m.content)).toEqual(["m10", "m11", "m12", "m13"]);
    expect(h.toasts.at(-1)).toEqual(["Loaded 4 messages (older turns trimmed)", "info"]);
    await h.history.loadOlder(key);
    expect(h.sessions.getState().sessions[key].messages.map((m) => m.content)).toEqual([
      "m8",
      "m9",
      "m10",
      "m11",
      "m12",
      "m13",
    ]);
    await h.history.loadOlder(key);
    expect(h.of("cli_read_session").map((c) => c.args.skipNewest)).toEqual([0, 4, 6]);
    expect(h.store.getState().pages[key].hasMore).toBe(false);
    await h.history.loadOlder(key);
    expect(h.of("cli_read_session")).toHaveLength(3);
  });

  it("reads an SSH session's pages with the SSH command and the connection's values", async () => {
    useChatSelection.setState({ repoKey: "ssh:7:/srv/app" });
    const h = harness({ cli_read_session_ssh: [{ messages: records(3), has_more: true }, { messages: records(1) }] });
    await h.history.open("cli:r1");
    await h.history.loadOlder("cli:r1");
    const [firstRead, second] = h.of("cli_read_session_ssh").map((c) => c.args);
    expect(firstRead).toEqual({
      agent: "claude",
      path: "/srv/app",
      sessionId: "r1",
      skipNewest: 0,
      host: "h.test",
      port: 2222,
      username: "dev",
      password: null,
      keyPath: "/k",
    });
    expect(second.skipNewest).toBe(3);
    expect(h.of("cli_read_session")).toHaveLength(0);
  });

  it("opens a conversation running here without reading the store", async () => {
    const h = harness({ cli_read_session: [{ messages: records(2) }] });
    const s = h.sessions.getState();
    s.ensure("task:1");
    s.patch("task:1", { cliSessionId: "live" });
    s.beginRun("task:1", "req", { agent: "claude", repoKey: "local:/w", providerId: "", model: "", variant: "" });
    s.appendMessages("task:1", [{ id: "u", role: "user", content: "go", timestamp: 1 }]);
    await h.history.open("cli:live");
    expect(h.sessions.getState().activeKey).toBe("task:1");
    expect(h.of("cli_read_session")).toHaveLength(0);
  });

  it("tells about an empty transcript and a failed read, and needs a repository", async () => {
    const h = harness({ cli_read_session: [{ messages: [] }, new Error("gone")] });
    await h.history.open("cli:e");
    expect(h.toasts.at(-1)).toEqual(["No transcript found for this session", "info"]);
    expect(h.sessions.getState().sessions["cli:e"].cliSessionId).toBe("e");
    await h.history.open("cli:f");
    expect(h.toasts.at(-1)).toEqual(["Failed to load history: gone", "error"]);
    expect(h.store.getState().loadingFirst).toBeNull();
    useChatSelection.setState({ repoKey: null });
    await h.history.open("cli:g");
    expect(h.toasts.at(-1)).toEqual(["Cannot read this session: pick a local or SSH repo first", "error"]);
  });

  it("applies the newest model of a transcript through the model list", async () => {
    const h = harness({
      cli_list_local_models: [[{ id: "anthropic/claude-sonnet-4-high" }, { id: "anthropic/claude-sonnet-4-low" }]],
      cli_read_session: [{ messages: [{ role: "assistant", content: "a", model: "claude-sonnet-4-high" }] }],
    });
    await h.history.loadModels();
    await h.history.open("cli:m");
    expect(useChatSelection.getState()).toMatchObject({
      provider: "anthropic",
      model: "anthropic/claude-sonnet-4",
      variant: "high",
    });
  });

  it("keeps a failed model list's text for the picker", async () => {
    const h = harness({ cli_list_local_models: [new Error("Gemini has no model list: type the model name")] });
    await h.history.loadModels();
    expect(h.store.getState()).toMatchObject({
      models: [],
      modelsLoading: false,
      modelError: "Gemini has no model list: type the model name",
    });
  });

  it("polls an OpenCode session's children every 2 s while one runs, 10 s after, none while hidden", async () => {
    useChatSelection.setState({ agent: "opencode" });
    const fresh = { id: "c1", title: "look (@explore subagent)", updated_at: NOW / 1000 - 50 };
    const h = harness({ cli_read_session: [{ messages: records(1) }], cli_list_child_sessions: [[fresh]] });
    await h.history.open("cli:p");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.of("cli_list_child_sessions").map((c) => c.args)).toEqual([{ parentId: "p" }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.of("cli_list_child_sessions")).toHaveLength(2);
    // At 90 s (the round at 40 s) the child no longer runs: rounds come at 50 s, then 60 s.
    await vi.advanceTimersByTimeAsync(38_000);
    expect(h.of("cli_list_child_sessions")).toHaveLength(21);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(h.of("cli_list_child_sessions")).toHaveLength(21);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.of("cli_list_child_sessions")).toHaveLength(22);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.of("cli_list_child_sessions")).toHaveLength(23);
    h.history.stop();

    const hidden = harness(
      { cli_read_session: [{ messages: records(1) }], cli_list_child_sessions: [[fresh]] },
      { visible: false },
    );
    await hidden.history.open("cli:p");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(hidden.of("cli_list_child_sessions")).toHaveLength(0);
    hidden.history.stop();
  });
});
