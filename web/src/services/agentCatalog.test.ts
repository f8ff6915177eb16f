import { describe, expect, it } from "vitest";
import {
  AGENT_ALIASES,
  AGENT_CATALOG,
  agentDisplayName,
  agentHas,
  agentInfo,
  agentOfTypedForm,
  agentRow,
  agentWith,
  DEFAULT_AGENTS,
  isAgentKey,
} from "./agentCatalog";

describe("the agent catalogue's lookups", () => {
  it.each([
    // key, the row it finds, the row as it is, a key of the catalogue, the name shown
    ["claude", "claude", "claude", true, "Claude Code"],
    ["cursor", "cursor", "cursor", true, "Cursor Agent"],
    ["cursor-agent", "cursor", undefined, false, "Cursor Agent"],
    ["kilocode", "kilo", undefined, false, "Kilo"],
    ["antigravity", "antigravity", "antigravity", true, "Antigravity"],
    // The program is not a key: Antigravity's "agy", Cursor's "agent".
    ["agy", undefined, undefined, false, "agy"],
    ["agent", undefined, undefined, false, "agent"],
    ["Claude", undefined, undefined, false, "Claude"],
    ["subagent", undefined, undefined, false, "subagent"],
    ["", undefined, undefined, false, ""],
  ])("%j finds %j (as it is %j), a key: %j, shown as %j", (key, found, row, known, name) => {
    expect(agentInfo(key)?.key).toBe(found);
    expect(agentRow(key)?.key).toBe(row);
    expect(isAgentKey(key)).toBe(known);
    expect(agentDisplayName(key)).toBe(name);
  });

  it("finds nothing for no key", () => {
    for (const key of [null, undefined]) {
      expect(agentInfo(key)).toBeUndefined();
      expect(agentRow(key)).toBeUndefined();
      expect(isAgentKey(key)).toBe(false);
      expect(agentHas(key, "quota")).toBe(false);
    }
  });

  it("keeps each key and alias once, no alias standing for another row's key", () => {
    const names = AGENT_CATALOG.flatMap((a) => [a.key, ...a.aliases]);
    expect(new Set(names).size).toBe(names.length);
    expect(AGENT_ALIASES).toEqual({ "cursor-agent": "cursor", kilocode: "kilo" });
  });

  it.each([
    ["antigravity", "autoApprove", true],
    ["antigravity", "quota", true],
    ["opencode", "compact", true],
    ["opencode", "liveSessions", true],
    ["cline", "replaysHistory", true],
    ["claude", "compact", false],
    // An alias has the features of no row.
    ["cursor-agent", "compact", false],
    ["subagent", "quota", false],
  ] as const)("%s has %s: %j", (key, feature, has) => expect(agentHas(key, feature)).toBe(has));

  it("names the one agent of a feature, and the defaults in their order", () => {
    expect(agentWith("quota")).toBe("antigravity");
    expect(agentWith("projects")).toBe("antigravity");
    expect(DEFAULT_AGENTS).toEqual(["claude", "opencode", "copilot"]);
  });

  it.each([
    [["gh", "copilot"], "copilot"],
    [["gh", "copilot", "suggest", "x"], "copilot"],
    [["gh", "pr", "list"], null],
    [["gh"], null],
    [["copilot"], null],
    [[], null],
  ])("the words %j start %j", (words, agent) => expect(agentOfTypedForm(words)).toBe(agent));
});
