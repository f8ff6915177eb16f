import { beforeEach, describe, expect, it } from "vitest";
import { cwdsOverlap, runningAgentsSummary, runningAgentsTooltip, useTabStore } from "./tabStore";

const store = () => useTabStore.getState();

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null, sshConnections: {}, runningAgents: [] });
});

describe("tabs", () => {
  it("activates a tab when added and the last remaining tab when the active one goes", () => {
    store().addTab({ id: "a", title: "A" });
    store().addTab({ id: "b", title: "B" });
    store().addTab({ id: "c", title: "C" });
    store().setActiveTab("b");
    store().removeTab("a");
    expect(store().activeTabId).toBe("b");
    store().removeTab("b");
    expect(store().activeTabId).toBe("c");
    store().removeTabs(["c"]);
    expect(store().activeTabId).toBeNull();
  });

  it("moves a tab from one index to another and drops its SSH info with it", () => {
    for (const id of ["a", "b", "c"]) store().addTab({ id, title: id });
    store().reorderTabs(0, 2);
    expect(store().tabs.map((t) => t.id)).toEqual(["b", "c", "a"]);
    store().setSSHConnectionInfo("a", { host: "h", port: 22, username: "u" });
    store().removeTab("a");
    expect(store().getSSHConnectionInfo("a")).toBeUndefined();
  });
});

describe("running agents", () => {
  it.each([
    ["/Users/Me/Proj", "/users/me/proj/", true],
    ["C:\\work\\app", "c:/work/app/src", true],
    ["/work/app/src", "/work/app", true],
    ["/work/app", "/work/apple", false],
    ["/", "/etc", true],
    ["~", "~", true],
    ["~", "/home/me", false],
    ["~/a", "~", false],
  ])("%s and %s overlap: %s", (a, b, overlap) => {
    expect(cwdsOverlap(a, b)).toBe(overlap);
  });

  it("finds live entries of the same agent in overlapping folders only", () => {
    store().upsertSession({ sessionKey: "s1", tabId: "t1", agent: "claude", cwd: "/w/app" });
    store().upsertSession({ sessionKey: "s2", tabId: "t2", agent: "codex", cwd: "/w/app" });
    store().upsertSession({ sessionKey: "s3", tabId: "t3", agent: "claude", cwd: "/w/app/sub", source: "detected" });
    store().markExited("s3");
    expect(
      store()
        .findConflicts("/w/app/sub/x", "claude")
        .map((e) => e.sessionKey),
    ).toEqual(["s1"]);
    store().markActive("s3");
    expect(runningAgentsSummary(store().runningAgents)).toBe("3 CLI (Claude Code, Codex)");
    expect(runningAgentsTooltip(store().runningAgents)).toBe(
      "Claude Code · /w/app\nCodex · /w/app\nClaude Code · /w/app/sub (shell)",
    );
    store().removeByTab("t1");
    expect(
      store()
        .listActive()
        .map((e) => e.sessionKey),
    ).toEqual(["s2", "s3"]);
  });

  it("merges an upsert into the existing entry, keeping its start time", () => {
    store().upsertSession({ sessionKey: "s", agent: "claude", startedAt: 5 });
    store().upsertSession({ sessionKey: "s", paneId: "p", status: "active" });
    expect(store().runningAgents).toMatchObject([{ sessionKey: "s", agent: "claude", paneId: "p", startedAt: 5 }]);
  });
});
