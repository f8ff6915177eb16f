import { describe, expect, it } from "vitest";
import {
  cliNote,
  entriesOf,
  entryActions,
  fallbackTab,
  latestOnly,
  MARKET_AGENTS,
  readCapabilities,
  startingAgent,
  tabCounts,
  tabSupported,
} from "./marketplaceModel";

const caps = (skills: boolean, mcp: boolean, plugins: boolean) => ({ skills, mcp, plugins, installed: true });

describe("the marketplace's choices", () => {
  it("offers the agents in their order, those the catalogue knows only", () => {
    expect(MARKET_AGENTS).toEqual([
      "claude",
      "opencode",
      "copilot",
      "codex",
      "gemini",
      "cursor",
      "crush",
      "amp",
      "aider",
      "goose",
      "cline",
      "pi",
      "kilo",
      "mimo",
      "muse",
    ]);
  });

  it.each([
    ["an unsupported tab returns to all", "skill", caps(false, true, true), "all"],
    ["a supported one stays", "mcp", caps(false, true, true), "mcp"],
    ["all stays", "all", caps(false, false, false), "all"],
    ["while loading nothing moves", "plugin", null, "plugin"],
  ] as const)("%s", (_n, tab, c, want) => {
    expect(fallbackTab(tab, c)).toBe(want);
  });

  it.each([
    ["still asking: checking, never missing", null, "checking"],
    ["the answer says not installed", { ...caps(true, true, true), installed: false }, "missing"],
    ["a failed answer counts as not installed", readCapabilities(undefined), "missing"],
    ["installed: no note", caps(false, false, false), null],
  ] as const)("the program note: %s", (_n, c, want) => {
    expect(cliNote(c)).toBe(want);
  });

  it("a failed or odd capability answer supports nothing", () => {
    expect(readCapabilities(undefined)).toEqual({ skills: false, mcp: false, plugins: false, installed: false });
    expect(readCapabilities({ skills: "yes", mcp: true })).toEqual({
      skills: false,
      mcp: true,
      plugins: false,
      installed: false,
    });
    expect(tabSupported("mcp", null)).toBe(false);
  });

  it("counts the kinds of the list, and a non-list is empty", () => {
    const list = entriesOf([
      { id: "a", kind: "mcp" },
      { id: "b", kind: "skill" },
      { id: "c", kind: "mcp" },
      { kind: "mcp" },
      { id: "d", kind: "theme" },
    ]);
    expect(list.map((e) => e.id)).toEqual(["a", "b", "c", "d"]);
    expect(tabCounts(list)).toEqual({ skill: 1, mcp: 2, plugin: 0 });
    expect(entriesOf({ entries: [] })).toEqual([]);
  });
});

describe("an entry's actions", () => {
  const entry = (over: object) => ({ id: "x", kind: "plugin", name: "x", ...over });
  it.each([
    ["cline, with a command", "cline", entry({ command: "npx x" }), ["install"]],
    ["cline, without one", "cline", entry({ command: null }), []],
    ["claude, installed and enabled", "claude", entry({ installed: true, enabled: true }), ["disable", "uninstall"]],
    ["claude, installed and disabled", "claude", entry({ installed: true, enabled: false }), ["enable", "uninstall"]],
    ["claude, enabled unknown", "claude", entry({ installed: true }), ["disable", "uninstall"]],
    ["gemini, installed", "gemini", entry({ installed: true, enabled: false }), ["enable", "update", "uninstall"]],
    ["codex, installed", "codex", entry({ installed: true }), ["uninstall"]],
    ["opencode, installed", "opencode", entry({ installed: true }), []],
  ])("%s", (_n, agent, e, want) => {
    expect(entryActions(agent, e)).toEqual(want);
  });
});

describe("answers to older choices", () => {
  it("only the newest ticket counts", () => {
    const l = latestOnly();
    const a = l.take();
    const b = l.take();
    expect([l.isCurrent(a), l.isCurrent(b)]).toEqual([false, true]);
  });
});

describe("the agent the marketplace opens on", () => {
  it.each([
    ["the chat's Claude Code", "claude", ["claude"], "claude"],
    ["the chat's Codex", "codex", ["claude", "codex"], "codex"],
    [
      "Antigravity has no marketplace: the first choosable agent that has one",
      "antigravity",
      ["antigravity", "gemini"],
      "gemini",
    ],
    ["nothing offered: cline", "antigravity", ["antigravity"], "cline"],
  ])("%s", (_name, chat, choosable, expected) => {
    expect(startingAgent(chat, choosable)).toBe(expected);
  });
});
