import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { filterAgents, footerLine, placeholder, repoLabel } from "./composerText";
import {
  cmdDescKey,
  cmdLabelKey,
  matchingCommands,
  moveHighlight,
  SLASH_COMMANDS,
  slashWord,
  withoutSlashWord,
} from "./slashCommands";

const t = (k: string, o?: Record<string, unknown>) => i18n.t(k, o);

describe("slash commands", () => {
  it.each([
    ["/co", ["compact", "cost"]],
    ["fix this /co", ["compact", "cost"]],
    ["/", [...SLASH_COMMANDS]],
    ["/CO", ["compact", "cost"]],
    ["a/co", []],
    ["/co x", []],
    ["/zzz", []],
  ])("%s lists %j", (text, want) => {
    expect(matchingCommands(text)).toEqual(want);
  });

  it("removes the slash word and keeps what came before", () => {
    expect(withoutSlashWord("/co")).toBe("");
    expect(withoutSlashWord("fix this /co")).toBe("fix this");
    expect(slashWord("plain")).toBeNull();
  });

  it("moves the highlight round", () => {
    expect(moveHighlight(1, 1, 2)).toBe(0);
    expect(moveHighlight(0, -1, 2)).toBe(1);
    expect(moveHighlight(0, 1, 0)).toBe(0);
  });

  it("has a label and a description in English for every command", () => {
    for (const c of SLASH_COMMANDS) {
      expect(i18n.exists(cmdLabelKey(c)), c).toBe(true);
      expect(i18n.exists(cmdDescKey(c)), c).toBe(true);
    }
  });
});

describe("the composer's texts", () => {
  it.each([
    [{ repos: 0, blocked: true, plan: false, panelActive: false, agentName: "Claude Code" }, "No repos available"],
    [
      { repos: 1, blocked: false, plan: true, panelActive: false, agentName: "Claude Code" },
      "Analyze code, plan changes (no file modifications)...",
    ],
    [{ repos: 1, blocked: false, plan: false, panelActive: true, agentName: "Codex" }, "Message Codex..."],
    [{ repos: 1, blocked: false, plan: false, panelActive: false, agentName: "Codex" }, "Ask Codex to code..."],
  ])("placeholder %#", (o, want) => {
    expect(placeholder(t, o)).toBe(want);
  });

  it("counts user and tool messages in the footer and says how to stop while a turn runs", () => {
    const m = (role: "user" | "tool" | "assistant") => ({ id: role, role, content: "", timestamp: 0 });
    expect(footerLine(t, [], false, false)).toBe("New session · AI-generated content — please verify.");
    expect(footerLine(t, [m("user"), m("tool"), m("tool"), m("assistant")], false, true)).toBe(
      "1 msgs · 2 tools · Esc stops · Enter queues a follow-up",
    );
  });

  it("labels the repository chip and filters agents by name or key", () => {
    expect(repoLabel(t, null)).toBe("All repos");
    expect(repoLabel(t, { key: "ssh:1:/srv/app", name: "/srv/app", path: "/srv/app", mode: "ssh" })).toBe("app (ssh)");
    const names: Record<string, string> = { claude: "Claude Code", cursor: "Cursor Agent", codex: "Codex" };
    expect(filterAgents(Object.keys(names), (k) => names[k], "AGENT")).toEqual(["cursor"]);
    expect(filterAgents(Object.keys(names), (k) => names[k], "co")).toEqual(["claude", "codex"]);
  });
});
