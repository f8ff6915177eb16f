import { describe, expect, it } from "vitest";
import {
  agentStartLine,
  endsInPrompt,
  giveUpLine,
  keyAction,
  noteTmuxMissing,
  reconnectArgs,
  reconnectDelay,
  tmuxNoticeKey,
  tmuxSessionName,
} from "./sshReconnect";

describe("the tmux name a reconnect asks for", () => {
  it.each([
    ["abc-1_2", "vlk_abc-1_2"],
    ["a.b:c/d é", "vlk_a_b_c_d__"],
    ["x".repeat(60), `vlk_${"x".repeat(44)}`],
  ])("%s -> %s", (id, name) => {
    expect(tmuxSessionName(id)).toBe(name);
    expect(tmuxSessionName(id).length).toBeLessThanOrEqual(48);
  });
});

describe("waiting between attempts", () => {
  it.each([
    [1, 0, 1000],
    [2, 0, 2000],
    [5, 0, 16000],
    [6, 0, 30000],
    [8, 0, 30000],
    [1, 0.999, 1399],
  ])("attempt %i with jitter %f waits %i ms", (n, r, ms) => {
    expect(reconnectDelay(n, () => r)).toBe(ms);
  });
});

describe("logging in again", () => {
  const base = { host: "h", port: 2222, username: "u" };
  it.each([
    [
      "password",
      { ...base, authType: "password" as const, password: "pw" },
      { authType: "password", keyPath: null, passphrase: "pw" },
    ],
    // A key's passphrase opens the key; it is never sent as a password.
    [
      "key with passphrase",
      { ...base, authType: "key" as const, keyPath: "/k", password: "kp" },
      { authType: "key", keyPath: "/k", passphrase: "kp" },
    ],
    ["key", { ...base, authType: "key" as const, keyPath: "/k" }, { authType: "key", keyPath: "/k", passphrase: null }],
    [
      "agent",
      { ...base, authType: "agent" as const, keyPath: "/ignored", password: "x" },
      { authType: "agent", keyPath: null, passphrase: null },
    ],
    [
      "older info with a password",
      { ...base, password: "pw" },
      { authType: "password", keyPath: null, passphrase: "pw" },
    ],
  ])("%s", (_name, info, expected) => {
    const args = reconnectArgs(info, "s1", 100, 30);
    expect(args.config).toEqual({ host: "h", port: 2222, username: "u", ...expected });
    expect(args).toMatchObject({ cwd: null, cols: 100, rows: 30, tmuxSession: "vlk_s1" });
  });

  it("takes port 22 when none is known", () => {
    expect(reconnectArgs({ host: "h", port: 0, username: "u", authType: "agent" }, "s", 80, 24).config.port).toBe(22);
  });
});

describe("the prompt that lets an agent start", () => {
  it.each([
    ["user@host:~$ ", true],
    ["\x1b[01;32muser@h\x1b[00m:~/x$ \r\n", true],
    ["\x1b[01;32muser@h\x1b[00m:~/x$ ", true],
    ["root@h:/# ", true],
    ["% ", true],
    ["PS> ", true],
    ["Last login: today\r\n", false],
    ["", false],
  ])("%j -> %s", (text, seen) => {
    expect(endsInPrompt(text)).toBe(seen);
  });

  it("types the agent's command, or the suffix itself", () => {
    expect(agentStartLine("cursor")).toBe("stty -echo; clear; agent; stty echo\n");
    expect(agentStartLine("mytool")).toBe("stty -echo; clear; mytool; stty echo\n");
  });
});

describe("texts and keys", () => {
  it("gives up with the reason", () => {
    expect(giveUpLine(true)).toBe(
      "[SSH] Connection lost — reconnect failed. Type here (or focus the window) to try again.",
    );
    expect(giveUpLine(false)).toBe(
      "[SSH] Connection lost — no saved connection. Type here (or focus the window) to try again.",
    );
  });

  it("tells about a missing tmux once per host and port, keeping the last 50", () => {
    expect(tmuxNoticeKey(undefined)).toBe("unknown:22");
    expect(tmuxNoticeKey({ host: "h", port: 0 })).toBe("h:22");
    expect(noteTmuxMissing(null, "h:22")).toEqual(["h:22"]);
    expect(noteTmuxMissing('["h:22"]', "h:22")).toBeNull();
    expect(noteTmuxMissing("{broken", "h:22")).toEqual(["h:22"]);
    const full = JSON.stringify(Array.from({ length: 50 }, (_, i) => `k${i}:22`));
    const next = noteTmuxMissing(full, "new:22")!;
    expect(next).toHaveLength(50);
    expect(next[0]).toBe("k1:22");
    expect(next.at(-1)).toBe("new:22");
  });
});

describe("what a typed key does", () => {
  it.each([
    [{ ended: false, gaveUp: false, down: false }, "send"],
    [{ ended: false, gaveUp: false, down: true }, "withhold"],
    // Reconnecting gave up: the key starts a new round and is itself not sent.
    [{ ended: false, gaveUp: true, down: true }, "retry"],
    [{ ended: true, gaveUp: false, down: false }, "ignore"],
    [{ ended: true, gaveUp: true, down: true }, "ignore"],
  ] as const)("%j: %s", (state, action) => {
    expect(keyAction(state)).toBe(action);
  });
});
