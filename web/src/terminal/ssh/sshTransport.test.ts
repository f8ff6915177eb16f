import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { installBridge } from "../../frame/bridge";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { useTabStore } from "../../services/tabStore";
import { attachSsh, type SshPaneHost } from "./sshTransport";

// The core as these tests script it: what each command answers, and the events it sends.
const answers: Record<string, (args: Record<string, unknown>) => { value: unknown } | { error: string }> = {};
let transport: FakeTransport;
let eventIds = 0;
const listening = new Map<string, number>();

beforeAll(() => {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "plugin:event|listen") {
      const id = ++eventIds;
      listening.set(call.args.event as string, id);
      return { value: id };
    }
    const answer = answers[call.cmd];
    return answer ? answer(call.args) : { value: null };
  });
  transport = bridge.transport;
  installBridge(bridge.client);
});
afterAll(() => installBridge(null));

function emit(event: string, payload: unknown) {
  transport.deliver({ t: "event", event, id: listening.get(event)!, payload });
}

function pane(restoreModes: () => Promise<void> = async () => {}) {
  let typed: ((d: string) => void) | null = null;
  const term = {
    cols: 100,
    rows: 30,
    onData: (cb: (d: string) => void) => ((typed = cb), { dispose() {} }),
    onResize: () => ({ dispose() {} }),
  } as unknown as Terminal;
  const shown: string[] = [];
  const calls = { ended: 0, gaveUp: 0 };
  const disposers: (() => void)[] = [];
  const host: SshPaneHost = {
    paneId: "tab1",
    tabId: () => "tab1",
    term,
    output: (d) => shown.push(d),
    write: (t) => shown.push(t),
    disposed: () => false,
    restoreModes,
    ended: () => calls.ended++,
    gaveUp: () => calls.gaveUp++,
    onDispose: (fn) => disposers.push(fn),
    noteInput: () => {},
    setSender: () => {},
    setPaste: () => {},
  };
  return {
    host,
    shown,
    calls,
    type: (d: string) => typed!(d),
    text: () => shown.join(""),
    dispose: () => disposers.forEach((d) => d()),
  };
}

const sent = (cmd: string) => transport.calls(cmd).map((c) => c.args);
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("an SSH pane's session", () => {
  let p: ReturnType<typeof pane>;
  beforeEach(() => {
    vi.useFakeTimers();
    transport.sent.length = 0;
    for (const k of Object.keys(answers)) delete answers[k];
    useTabStore.setState({
      tabs: [{ id: "tab1", pid: null, title: "box", cwd: "~", type: "ssh", command: "ssh-old" }],
      sshConnections: { tab1: { host: "h", port: 2222, username: "u", authType: "agent" } },
      activeTabId: "tab1",
    });
  });
  afterEach(() => {
    p?.dispose();
    vi.useRealTimers();
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });

  it("asks whether it lives when the window comes back, and logs in again as an agent into the same tmux session", async () => {
    answers.ssh_session_alive = () => ({ value: false });
    answers.ssh_connect = () => ({ value: "new" });
    p = pane();
    attachSsh(p.host, "ssh-old");
    await settle();
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(sent("ssh_session_alive")).toEqual([{ sessionId: "old" }]);
    await vi.advanceTimersByTimeAsync(299);
    expect(sent("ssh_connect")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("ssh_connect")).toEqual([
      {
        config: { host: "h", port: 2222, username: "u", authType: "agent", keyPath: null, passphrase: null },
        cwd: null,
        cols: 100,
        rows: 30,
        tmuxSession: "vlk_old",
      },
    ]);
    await settle();
    expect(p.text()).toContain("[SSH] Connection lost — reconnecting (1/8)...");
    expect(p.text()).toContain("[SSH] Reconnected.");
    expect(sent("ssh_disconnect")).toEqual([{ sessionId: "old" }]);
    expect(useTabStore.getState().tabs[0].command).toBe("ssh-new");
    // Keys now go to the new session, and its output shows.
    p.type("x");
    await settle();
    expect(sent("ssh_send_input").at(-1)).toEqual({ sessionId: "new", data: "x" });
    emit("ssh-output", { session_id: "new", data: "fresh output" });
    await settle();
    expect(p.text()).toContain("fresh output");
  });

  it("asks nothing while the page is hidden", async () => {
    p = pane();
    attachSsh(p.host, "ssh-old");
    await settle();
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("online"));
    await settle();
    expect(sent("ssh_session_alive")).toEqual([]);
  });

  it("reconnects when its session is gone from the core, and shows other input failures once in 5 s", async () => {
    let failure = "channel write failed";
    answers.ssh_send_input = () => ({ error: failure });
    answers.ssh_connect = () => ({ error: "refused" });
    p = pane();
    attachSsh(p.host, "ssh-old");
    await settle();
    p.type("b");
    await settle();
    p.type("c");
    await settle();
    expect(p.text().split("[SSH Input ERR: channel write failed]")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5001);
    p.type("d");
    await settle();
    expect(p.text().split("[SSH Input ERR: channel write failed]")).toHaveLength(3);

    failure = "SSH session 'old' not found (closed)";
    p.type("a");
    await settle();
    await vi.advanceTimersByTimeAsync(400);
    expect(sent("ssh_connect")).toHaveLength(1);
  });

  it("sends no key typed while the connection is down, to the old session or the new one, and says so once", async () => {
    answers.ssh_connect = () => ({ value: "new" });
    // The new session's modes are asked for after the switch to it; held here, so keys come
    // while the reconnect is under way.
    let restored = () => {};
    let restoring = 0;
    p = pane(() => (++restoring === 1 ? Promise.resolve() : new Promise<void>((r) => (restored = r))));
    attachSsh(p.host, "ssh-old");
    await settle();
    emit("ssh-session-closed", { session_id: "old", reason: "connection-lost" });
    await settle();
    for (const key of "echo 0123") p.type(key);
    await settle();
    expect(sent("ssh_send_input")).toEqual([]);
    const notice = "[SSH] Not connected — keys typed now are not sent.";
    expect(p.text().split(notice)).toHaveLength(2);
    // The reconnect is under way; keys typed before it is drawn are withheld as well.
    await vi.advanceTimersByTimeAsync(3000);
    expect(restoring).toBe(2);
    p.type("4");
    p.type("\r");
    await settle();
    restored();
    await settle();
    expect(p.text()).toContain("[SSH] Reconnected.");
    expect(sent("ssh_send_input")).toEqual([]);
    // Connected again: keys go to the new session, and the next outage says so again.
    p.type("x");
    await settle();
    expect(sent("ssh_send_input")).toEqual([{ sessionId: "new", data: "x" }]);
    emit("ssh-session-closed", { session_id: "new", reason: "connection-lost" });
    await settle();
    p.type("y");
    await settle();
    expect(sent("ssh_send_input")).toHaveLength(1);
    expect(p.text().split(notice)).toHaveLength(3);
  });

  it("tries eight times with growing pauses, gives up, and starts again at 1 on a key", async () => {
    const at: number[] = [];
    answers.ssh_connect = () => (at.push(Date.now()), { error: "Connection refused" });
    vi.spyOn(Math, "random").mockReturnValue(0);
    p = pane();
    attachSsh(p.host, "ssh-old");
    await settle();
    const closedAt = Date.now();
    emit("ssh-session-closed", { session_id: "old", reason: "connection-lost" });
    await settle();
    for (let i = 0; i < 200 && p.calls.gaveUp === 0; i++) await vi.advanceTimersByTimeAsync(1000);
    // The first attempt follows the close by 3 s; then 1, 2, 4, 8, 16, 30, 30 s.
    expect(at[0] - closedAt).toBe(3000);
    expect(at.slice(1).map((t, i) => t - at[i])).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(sent("ssh_connect")).toHaveLength(8);
    expect(p.text()).toContain("(8/8)");
    expect(p.text()).toContain(
      "[SSH] Connection lost — reconnect failed. Type here (or focus the window) to try again.",
    );
    expect(p.calls.gaveUp).toBe(1);

    answers.ssh_connect = () => ({ value: "back" });
    p.type("k");
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("ssh_connect")).toHaveLength(9);
    const after = p.text().slice(p.text().lastIndexOf("try again."));
    expect(after).toContain("(1/8)");
    expect(after).toContain("[SSH] Reconnected.");
    vi.restoreAllMocks();
  });

  it("ends on the shell's exit without reconnecting", async () => {
    p = pane();
    attachSsh(p.host, "ssh-old");
    await settle();
    emit("ssh-session-exited", { session_id: "old" });
    emit("ssh-session-closed", { session_id: "old", reason: "connection-lost" });
    await settle();
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.text()).toContain("[SSH session ended]");
    expect(p.calls.ended).toBe(1);
    expect(sent("ssh_connect")).toEqual([]);
  });

  it("starts the agent of its command once the shell shows its prompt", async () => {
    p = pane();
    attachSsh(p.host, "ssh-old|cursor");
    await settle();
    emit("ssh-output", { session_id: "old", data: "Welcome\r\n\x1b[01;32mu@h\x1b[00m:~" });
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    expect(sent("ssh_send_input")).toEqual([]);
    emit("ssh-output", { session_id: "old", data: "$ " });
    await settle();
    await vi.advanceTimersByTimeAsync(149);
    expect(sent("ssh_send_input")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("ssh_send_input")).toEqual([{ sessionId: "old", data: "stty -echo; clear; agent; stty echo\n" }]);
    // Once only.
    emit("ssh-output", { session_id: "old", data: "\r\nu@h:~$ " });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent("ssh_send_input")).toHaveLength(1);
    expect(p.text()).toContain("Welcome");
  });
});
