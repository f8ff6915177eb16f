import { describe, expect, it } from "vitest";
import {
  ageText,
  chooseSessionModel,
  contextBar,
  isSubagentSession,
  mobileRequestId,
  rowDetail,
  splitSessions,
  startPath,
  takeUsage,
} from "./sshSessions";

const NOW = 1_800_000_000_000;
const s = (id: string, extra = {}) => ({ id, title: id, updated_at: NOW / 1000 - 10, ...extra });

describe("the SSH sessions list", () => {
  it.each([
    ["a parent id", s("a", { parent_id: "p" }), true],
    ["a title naming a subagent", s("b", { title: "Look around (@explore subagent)" }), true],
    ["the agent subagent", s("c", { agent: "subagent" }), true],
    ["a plain session", s("d", { title: "Fix @mentions (in text)" }), false],
  ])("%s", (_, session, want) => {
    expect(isSubagentSession(session)).toBe(want);
  });

  it("lists subagents under their heading, hides them with the toggle except the open one, and hides ids in any form", () => {
    const list = [
      s("main"),
      s("sub", { title: "x (@explore subagent)" }),
      s("sub2", { parent_id: "main" }),
      s("gone"),
      s("pdl"),
    ];
    const shown = splitSessions(list, ["cli:gone", "pdl:pdl"], false, null);
    expect(shown.main.map((x) => x.id)).toEqual(["main"]);
    expect(shown.subagents.map((x) => x.id)).toEqual(["sub", "sub2"]);
    expect(shown.anySubagent).toBe(true);
    const hidden = splitSessions(list, [], true, "sub");
    expect(hidden.subagents.map((x) => x.id)).toEqual(["sub"]);
    expect(hidden.hiddenSubagents).toBe(1);
  });

  it.each([
    [30, "now"],
    [120, "2m"],
    [7200, "2h"],
    [3 * 86_400, "3d"],
    [40 * 86_400, "date"],
  ])("an age of %d s reads %s", (age, want) => {
    expect(ageText(NOW / 1000 - age, NOW, () => "date")).toBe(want);
  });

  it("writes the second line with model, children and the subagent mark", () => {
    expect(rowDetail(s("x", { model: "m", child_count: 2, parent_id: "p" }), "5m", "Subagent sessions")).toBe(
      "5m · m · +2 · Subagent sessions",
    );
    expect(rowDetail(s("y"), "now", "S")).toBe("now");
  });

  it("starts at the workspace target's path for this connection, else the default path", () => {
    expect(startPath({ kind: "sshRepo", id: 3, path: "/srv/a" }, 3, "/home")).toBe("/srv/a");
    expect(startPath({ kind: "ssh", id: "3", path: "/srv/b" }, 3, null)).toBe("/srv/b");
    expect(startPath({ kind: "sshRepo", id: 4, path: "/srv/a" }, 3, "/home")).toBe("/home");
    expect(startPath({ kind: "local", path: "/x" }, 3, null)).toBe("");
  });

  it("makes request ids of mob, the time and a random number in base 36", () => {
    expect(mobileRequestId(1_700_000_000_000, () => 0.5)).toBe(
      `mob${(1_700_000_000_000).toString(36)}${(500_000).toString(36)}`,
    );
  });
});

describe("the SSH chat", () => {
  it("takes usage records out of the shown list and keeps the last", () => {
    const { shown, usage } = takeUsage([
      { role: "user", content: "hi" },
      { role: "assistant", kind: "usage", content: JSON.stringify({ input_tokens: 10, output_tokens: 2 }), model: "a" },
      { role: "assistant", content: JSON.stringify({ input: 100, output: 50 }), model: "b" },
    ]);
    expect(shown.map((r) => r.content)).toEqual(["hi"]);
    expect(usage).toEqual({ tokens: 150, model: "b" });
  });

  it("chooses the session's model, else its agent, else the current one, else the first", () => {
    const models = [{ id: "opencode/big-pickle" }, { id: "anthropic/claude" }];
    expect(chooseSessionModel(models, "big-pickle", null, "")).toBe("opencode/big-pickle");
    expect(chooseSessionModel(models, "none", "claude", "")).toBe("anthropic/claude");
    expect(chooseSessionModel(models, null, null, "kept")).toBe("kept");
    expect(chooseSessionModel(models, null, null, "")).toBe("opencode/big-pickle");
  });

  it("draws the context bar against the usage's model, else the chosen one", () => {
    const models = [
      { id: "p/a", context_limit: 200_000 },
      { id: "p/b", context_limit: 100_000 },
    ];
    expect(contextBar({ tokens: 170_000, model: "a" }, models, "p/b")).toEqual({
      pct: 85,
      color: "#ef4444",
      label: "85% · 170K / 200K",
      title: "170K / 200K",
    });
    expect(contextBar({ tokens: 60_000 }, models, "p/b")?.color).toBe("#f59e0b");
    expect(contextBar({ tokens: 1 }, [], "")).toBeNull();
    expect(contextBar(null, models, "p/a")).toBeNull();
  });
});
