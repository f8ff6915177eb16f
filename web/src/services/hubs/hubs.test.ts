import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  appendLog,
  invokeWhenReady,
  pageClock,
  ptyBackoffMs,
  ptyTab,
  ptyUrl,
  redact,
  startArgs,
  type HubLike,
  type HubLogEntry,
} from "./hubRules";
import { PtySocket, type SocketLike, type TerminalReady } from "./ptySocket";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// A hub whose state changes at given times of the page's clock.
function hubStub(changes: [number, string][], first = "Connecting"): HubLike & { calls: unknown[][] } {
  const start = Date.now();
  const calls: unknown[][] = [];
  return {
    calls,
    get state() {
      let s = first;
      for (const [at, state] of changes) if (Date.now() - start >= at) s = state;
      return s;
    },
    invoke: async (method: string, ...args: unknown[]) => {
      calls.push([method, ...args]);
      return "ok";
    },
  };
}

describe("invokeWhenReady", () => {
  const cases: {
    name: string;
    changes: [number, string][];
    first?: string;
    advance: number;
    result?: string;
    error?: string;
  }[] = [
    { name: "connected at once", changes: [], first: "Connected", advance: 0, result: "ok" },
    { name: "connects at 5 s", changes: [[5000, "Connected"]], advance: 6000, result: "ok" },
    { name: "connects just before the limit", changes: [[7900, "Connected"]], advance: 9000, result: "ok" },
    {
      name: "still connecting past 8 s",
      changes: [],
      advance: 9000,
      error: "SignalR connection is not ready (state: Connecting)",
    },
    {
      name: "reconnecting past 8 s",
      changes: [],
      first: "Reconnecting",
      advance: 9000,
      error: "SignalR connection is not ready (state: Reconnecting)",
    },
    {
      name: "disconnected fails at once",
      changes: [],
      first: "Disconnected",
      advance: 0,
      error: "SignalR connection is disconnected",
    },
    {
      name: "goes down while waiting",
      changes: [[1000, "Disconnected"]],
      advance: 2000,
      error: "SignalR connection is disconnected",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const hub = hubStub(c.changes, c.first);
      const outcome = invokeWhenReady(hub, "JoinTaskGroup", ["agent-1"], pageClock).then(
        (v) => ({ v }),
        (e: Error) => ({ e: e.message }),
      );
      await vi.advanceTimersByTimeAsync(c.advance);
      const got = await outcome;
      if (c.error) {
        expect(got).toEqual({ e: c.error });
        expect(hub.calls).toEqual([]);
      } else {
        expect(got).toEqual({ v: c.result });
        expect(hub.calls).toEqual([["JoinTaskGroup", "agent-1"]]);
      }
    });
  }

  it("refuses without a hub", async () => {
    await expect(invokeWhenReady(null, "X", [])).rejects.toThrow("SignalR not connected");
  });
});

describe("hub log", () => {
  it("never holds more than 501 entries, keeping the newest", () => {
    let log: HubLogEntry[] = [];
    for (let i = 0; i < 1200; i++) {
      log = appendLog(log, { taskId: "t", message: `m${i}`, level: "Info", timestamp: i });
      expect(log.length).toBeLessThanOrEqual(501);
    }
    expect(log.length).toBe(501);
    expect(log.at(-1)!.message).toBe("m1199");
    expect(log[0].message).toBe("m699");
  });
});

describe("terminal socket rules", () => {
  it("waits double after each failure, up to 30 s", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 10, 40].map(ptyBackoffMs)).toEqual([
      1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000,
    ]);
  });

  it.each([
    ["--print  --resume  a", "--resume a"],
    ["--print", ""],
    ["  -p  --print x --print ", "-p x"],
    ["--printer --print", "--printer"],
    ["--model m --print --resume a b", "--model m --resume a b"],
    ["", ""],
  ])("start args of %j are %j", (args, want) => {
    expect(startArgs(args)).toBe(want);
  });

  it.each([
    ["http://127.0.0.1:5000/", "/pty/ws", "k", "ws://127.0.0.1:5000/pty/ws?api_key=k"],
    ["https://panel.example", "/pty/ws?x=1", "a b&c", "wss://panel.example/pty/ws?x=1&api_key=a%20b%26c"],
    ["", "pty", "k", "ws://page.example/pty?api_key=k"],
  ])("address from %j and %j", (base, path, key, want) => {
    expect(ptyUrl(base, "http://page.example", path, key)).toBe(want);
  });

  it.each([
    ["ws://h/pty?x=1&api_key=sk-1%2B2", "sk-1+2", "ws://h/pty?x=1&api_key=[redacted]"],
    ["wss://h/taskhub?id=c&access_token=abc", null, "wss://h/taskhub?id=c&access_token=[redacted]"],
    ["failed with key sk-secret inside", "sk-secret", "failed with key [redacted] inside"],
  ])("redacts %j", (text, key, want) => {
    expect(redact(text, key)).toBe(want);
  });

  it("names the tab after the binary and the folder", () => {
    expect(ptyTab("a1", "/usr/bin/claude", "/srv/app/", "/pty/ws?x=1")).toEqual({
      id: "signalr-a1",
      title: "claude (app)",
      cwd: "/srv/app/",
      type: "local",
      command: "signalr-pty:/pty/ws?x=1:a1",
    });
  });
});

// Sockets that open, close or are refused when the test says.
class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  opened() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  dropped() {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
  frame(obj: unknown) {
    this.onmessage?.({ data: typeof obj === "string" ? obj : JSON.stringify(obj) } as MessageEvent);
  }
}

const READY: TerminalReady = {
  ptyPath: "/pty/ws?x=1",
  binaryPath: "/usr/bin/claude",
  args: "--print  --resume  a",
  cwd: "/srv/app",
  envVars: { A: "1" },
};

function socketUnderTest() {
  const made: FakeSocket[] = [];
  const events: string[] = [];
  const logs: string[] = [];
  const socket = new PtySocket({
    base: "http://127.0.0.1:9/",
    key: "sk-key",
    ready: READY,
    open: (url) => {
      const s = new FakeSocket(url);
      made.push(s);
      return s;
    },
    hooks: {
      started: (_s, id) => events.push(`started ${id}`),
      output: (_s, d) => events.push(`output ${d}`),
      exited: (_s, code) => events.push(`exited ${code}`),
      log: (m) => logs.push(m),
      gone: () => events.push("gone"),
    },
  });
  return { socket, made, events, logs };
}

describe("terminal socket", () => {
  it("sends start on every open and reconnects after unexpected closes with the back-off", async () => {
    const { made, events, logs } = socketUnderTest();
    expect(made[0].url).toBe("ws://127.0.0.1:9/pty/ws?x=1&api_key=sk-key");
    made[0].opened();
    expect(JSON.parse(made[0].sent[0])).toEqual({
      type: "start",
      command: "/usr/bin/claude",
      args: "--resume a",
      cols: 80,
      rows: 24,
      cwd: "/srv/app",
      envVars: { A: "1" },
    });
    made[0].frame({ type: "started", sessionId: "s1" });
    made[0].frame("not json");
    made[0].frame({ type: "output", sessionId: "s1", data: "hi" });
    expect(events).toEqual(["started s1", "output hi"]);

    made[0].dropped();
    // Refused four times: 1, 2, 4, 8 s, then 16 s before the one that opens.
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      const before = made.length;
      let waited = 0;
      while (made.length === before) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
        expect(waited).toBeLessThanOrEqual(30000);
      }
      waits.push(waited);
      if (i < 4) made.at(-1)!.dropped();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000]);
    made.at(-1)!.opened();
    expect(JSON.parse(made.at(-1)!.sent[0]).type).toBe("start");
    expect(logs.filter((l) => l.startsWith("PTY disconnected"))).toEqual([
      "PTY disconnected, reconnecting in 1s...",
      "PTY disconnected, reconnecting in 2s...",
      "PTY disconnected, reconnecting in 4s...",
      "PTY disconnected, reconnecting in 8s...",
      "PTY disconnected, reconnecting in 16s...",
    ]);
    // The failures start again from 1 s after an open.
    made.at(-1)!.dropped();
    await vi.advanceTimersByTimeAsync(999);
    const count = made.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(made.length).toBe(count + 1);
    expect(logs.join("\n")).not.toContain("sk-key");
  });

  it.each([
    ["the session exited", (s: FakeSocket) => s.frame({ type: "exited", sessionId: "s1", code: 3 })],
    ["it was disposed (its tab closed)", (_s: FakeSocket, socket: PtySocket) => socket.dispose()],
  ])("never reconnects once %s", async (_name, end) => {
    const { socket, made, events } = socketUnderTest();
    made[0].opened();
    made[0].frame({ type: "started", sessionId: "s1" });
    end(made[0], socket);
    expect(made[0].closed).toBe(true);
    made[0].dropped();
    await vi.advanceTimersByTimeAsync(120000);
    expect(made.length).toBe(1);
    expect(events.at(-1)).toBe("gone");
    expect(socket.send({ type: "input", data: "x" })).toBe(false);
  });

  it("pings every 10 s while open", async () => {
    const { made } = socketUnderTest();
    made[0].opened();
    await vi.advanceTimersByTimeAsync(30000);
    expect(made[0].sent.slice(1).map((f) => JSON.parse(f).type)).toEqual(["ping", "ping", "ping"]);
  });
});
