import type { HubConnection } from "@microsoft/signalr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTabStore } from "../tabStore";
import { HUB_EVENTS, HubClient, hubLogger, pageTaskHub, panelOpenTerminal, setPageTaskHub } from "./hubClient";
import type { SocketLike } from "./ptySocket";

// A hub that starts (or fails to, a given number of times) and records what is invoked.
class StubHub {
  state = "Disconnected";
  calls: unknown[][] = [];
  handlers = new Map<string, (...a: unknown[]) => void>();
  starts = 0;
  constructor(
    readonly url: string,
    private failures = 0,
  ) {}
  on(name: string, fn: (...a: unknown[]) => void) {
    this.handlers.set(name, fn);
  }
  async start() {
    this.starts++;
    if (this.failures-- > 0) throw new Error("negotiation failed");
    this.state = "Connected";
  }
  async stop() {
    this.state = "Disconnected";
  }
  async invoke(method: string, ...args: unknown[]) {
    this.calls.push([method, ...args]);
  }
  push(name: string, ...args: unknown[]) {
    this.handlers.get(name)!(...args);
  }
}

class NullSocket implements SocketLike {
  readyState = 0;
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  send() {}
  close() {}
}

function clientUnderTest(failures: { task?: number; terminal?: number } = {}) {
  const hubs: StubHub[] = [];
  const client = new HubClient({
    build: (url) => {
      const hub = new StubHub(url, url.endsWith("/taskhub") ? (failures.task ?? 0) : (failures.terminal ?? 0));
      hubs.push(hub);
      return hub as unknown as HubConnection;
    },
    openSocket: () => new NullSocket(),
  });
  return { client, hubs };
}

beforeEach(() => {
  vi.useFakeTimers();
  setPageTaskHub(null);
  useTabStore.setState({ tabs: [], activeTabId: null });
});
afterEach(() => vi.useRealTimers());

describe("HubClient", () => {
  it.each([
    ["both start", {}, true, 1, true],
    ["the task hub fails, the terminal hub starts", { task: 1 }, true, 1, false],
    ["the terminal hub starts at its third attempt", { terminal: 2 }, true, 3, true],
    ["both fail", { task: 1, terminal: 3 }, false, 3, false],
  ])("%s", async (_n, failures, connected, terminalStarts, shared) => {
    const { client, hubs } = clientUnderTest(failures);
    const events: string[] = [];
    const listen = () => events.push("taskhub-connected");
    window.addEventListener(HUB_EVENTS.taskhubConnected, listen);
    const done = client.connect("http://panel.example///", "k");
    await vi.advanceTimersByTimeAsync(1499);
    if (terminalStarts > 1) expect(hubs[1].starts).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    window.removeEventListener(HUB_EVENTS.taskhubConnected, listen);
    expect(hubs.map((h) => h.url)).toEqual(["http://panel.example/taskhub", "http://panel.example/terminalhub"]);
    expect(client.connected).toBe(connected);
    expect(hubs[1].starts).toBe(terminalStarts);
    expect(pageTaskHub() === (hubs[0] as unknown as HubConnection)).toBe(shared);
    expect(events).toEqual(shared ? ["taskhub-connected"] : []);
  });

  it("keeps the hubs' messages in the log and hands the terminal's on as window events", async () => {
    const { client, hubs } = clientUnderTest();
    await client.connect("http://panel", "sk-test-key");
    const seen: unknown[] = [];
    const keep = (e: Event) => seen.push([e.type, (e as CustomEvent).detail]);
    for (const name of [HUB_EVENTS.ptyOutput, HUB_EVENTS.ptyExited, HUB_EVENTS.ptyError])
      window.addEventListener(name, keep);
    hubs[0].push("LogEntry", "t1", "building", "Warning");
    hubs[0].push("StatusUpdate", "t1", "");
    hubs[1].push("Output", "s1", "data");
    hubs[1].push("SessionEnded", "s1", 2);
    hubs[1].push("Error", "no such CLI");
    for (const name of [HUB_EVENTS.ptyOutput, HUB_EVENTS.ptyExited, HUB_EVENTS.ptyError])
      window.removeEventListener(name, keep);
    expect(client.getLogs("t1").map((e) => [e.message, e.level])).toEqual([
      ["building", "Warning"],
      ["Status: unknown", "Info"],
    ]);
    expect(client.getLogs().map((e) => e.message)).toEqual([
      "building",
      "Status: unknown",
      "Session ended: s1 (exit 2)",
      "[Error] no such CLI",
    ]);
    expect(seen).toEqual([
      ["signalr-pty-output", { sessionId: "s1", data: "data" }],
      ["signalr-pty-exited", { sessionId: "s1", code: 2 }],
      ["signalr-pty-error", { message: "no such CLI" }],
    ]);
    client.clearLogs();
    expect(client.getLogs()).toEqual([]);
  });

  it("opens terminals through the terminal hub, and says so without one", async () => {
    const { client, hubs } = clientUnderTest();
    await expect(client.openTerminal("ClaudeCodeCLI", "/srv", null, null, null, null)).rejects.toThrow(
      "TerminalHub not connected",
    );
    await client.connect("http://panel", "sk-secret");
    await panelOpenTerminal()!(null, "~", null, null, "http://panel", "sk-secret");
    await client.joinTaskGroup("agent-1");
    await client.resizeTerminal("s", 100, 30);
    await client.stopTerminal("s");
    expect(hubs[1].calls).toEqual([
      ["StartSession", "default", "~", null, null, "http://panel", "sk-secret"],
      ["Resize", "s", 100, 30],
      ["StopSession", "s"],
    ]);
    expect(hubs[0].calls).toEqual([["JoinTaskGroup", "agent-1"]]);
    expect(client.getLogs().map((e) => e.message)).toContain(
      "Pandrel terminal opened: default shell (provider: default, model: default)",
    );
    // A terminal announced: its log line names the socket without the key.
    hubs[1].push("TerminalReady", "/pty/ws", "/bin/bash", "", "~", null);
    const ready = client.getLogs().find((e) => e.message.startsWith("PTY ready"))!;
    expect(ready.message).toBe("PTY ready: /bin/bash → ws://panel/pty/ws?api_key=[redacted]");
    expect(JSON.stringify(client.getLogs())).not.toContain("sk-secret");
    await client.disconnect();
    expect(client.connected).toBe(false);
    expect(panelOpenTerminal()).toBeNull();
    expect(hubs.every((h) => h.state === "Disconnected")).toBe(true);
  });

  it("the library's logger writes warnings and errors only, without the key", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const logger = hubLogger(() => "sk-1");
    logger.log(1, "debug wss://h/taskhub?id=1&access_token=sk-1");
    logger.log(2, "info");
    logger.log(3, "warn wss://h/taskhub?id=1&access_token=sk-1");
    logger.log(4, "failed with sk-1");
    expect(warn.mock.calls).toEqual([
      ["[SignalR] warn wss://h/taskhub?id=1&access_token=[redacted]"],
      ["[SignalR] failed with [redacted]"],
    ]);
    expect(error).not.toHaveBeenCalled();
    expect(debug).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });
});
