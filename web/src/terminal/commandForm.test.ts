import { describe, expect, it } from "vitest";
import { agentOfCommand, agentOfTypedLine, parseCommand, TypedLineTracker } from "./commandForm";

describe("command forms", () => {
  it.each([
    ["signalr-pty:x:host:abc", { transport: "signalr-pty", sessionId: "abc" }],
    ["signalr-cli:Claude Code", { transport: "signalr-cli", agent: "Claude Code" }],
    ["ssh-u@h:22:99|claude", { transport: "ssh", sessionId: "u@h:22:99", agent: "claude" }],
    ["u@h:22:99", { transport: "ssh", sessionId: "u@h:22:99", agent: null }],
    ["claude --resume x", { transport: "local", agent: "claude", args: ["--resume", "x", "extra"] }],
    ["vim notes.txt", { transport: "local", agent: null, program: "vim notes.txt", args: ["extra"] }],
    ["", { transport: "local", agent: null, program: null, args: ["extra"] }],
  ])("%j", (command, target) => {
    expect(parseCommand(command, ["extra"])).toEqual(target);
  });

  it.each([
    ["codex", "codex"],
    ["ssh-s|gemini", "gemini"],
    ["signalr-cli:claude code", "claude"],
    ["bash", null],
  ])("%j names agent %j", (command, agent) => {
    expect(agentOfCommand(command)).toBe(agent);
  });
});

describe("typed lines", () => {
  it.each([
    ["  sudo claude --x", "claude"],
    ["/usr/local/bin/codex", "codex"],
    ["gh copilot suggest", "copilot"],
    ["cursor-agent", "cursor"],
    ["kilocode", "kilo"],
    ["sudo", null],
    ["echo claude", null],
  ])("%j starts %j", (line, agent) => {
    expect(agentOfTypedLine(line)).toBe(agent);
  });

  it("follows editing keys and ignores key sequences", () => {
    const t = new TypedLineTracker();
    expect(t.feed("cla\x1b[Dx\x7f")).toEqual([]);
    expect(t.feed("ude\r")).toEqual(["claude"]);
    expect(t.feed("rm -rf /\x03gemini\n")).toEqual(["gemini"]);
    expect(t.feed("   \r")).toEqual([]);
    expect(t.feed("x".repeat(600) + "\r")).toEqual(["x".repeat(500)]);
  });
});
