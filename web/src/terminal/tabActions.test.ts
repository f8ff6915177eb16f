import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import { openCliTerminal, openStartupTabs, syncRegistry } from "./tabActions";
import { useTabStore } from "../services/tabStore";

function withSettings(settings: Record<string, unknown>) {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") {
      const v = settings[call.args.key as string];
      return { value: v === undefined ? null : typeof v === "string" ? v : JSON.stringify(v) };
    }
    return { value: null };
  });
  installBridge(bridge.client);
}

const configs = [
  { id: "a", name: "API", command: "npm run api", cwd: "/w/api", args: ["--port", "1"] },
  { id: "b", name: "", command: "make watch" },
  { id: "c", name: "Unlisted", command: "true" },
];

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null, sshConnections: {}, runningAgents: [] });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  installBridge(null);
});

describe("start-up tabs", () => {
  it.each([
    ["array form", { runDebugStartupCmds: ["a", "b"], customRunCmds: configs }],
    ["object form", { runDebugStartupCmds: { ids: ["a", "b"], configs } }],
  ])("%s opens the listed configurations 300 ms apart, the first one in front", async (_n, settings) => {
    withSettings(settings);
    await openStartupTabs(undefined, () => false);
    const titles = () => useTabStore.getState().tabs.map((t) => t.title);
    await vi.advanceTimersByTimeAsync(299);
    expect(titles()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(titles()).toEqual(["API"]);
    await vi.advanceTimersByTimeAsync(300);
    expect(titles()).toEqual(["API", "make watch"]);
    const [api, watch] = useTabStore.getState().tabs;
    expect(api).toMatchObject({ cwd: "/w/api", command: "npm run api", commandArgs: ["--port", "1"] });
    expect(api.id).toMatch(/^startup-\d+-0$/);
    expect(watch.cwd).toBe("~");
    expect(useTabStore.getState().activeTabId).toBe(api.id);
  });

  it("falls back to one default tab when the listed ids match nothing, after one retry", async () => {
    withSettings({ runDebugStartupCmds: ["gone"], customRunCmds: configs, lastCwd: "/w/last" });
    const done = openStartupTabs(undefined, () => false);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(useTabStore.getState().tabs).toMatchObject([{ title: "Terminal 1", cwd: "/w/last", type: "local" }]);
  });

  it("opens the agent named by defaultOpenIn as the default tab", async () => {
    withSettings({ defaultOpenIn: "codex" });
    await openStartupTabs("/w/open", () => false);
    expect(useTabStore.getState().tabs).toMatchObject([
      { type: "agent", title: "Codex", command: "codex", cwd: "/w/open" },
    ]);
    expect(useTabStore.getState().tabs[0].id).toMatch(/^agent-\d+$/);
  });
});

describe("open-cli-terminal", () => {
  it("opens an agent tab in the target folder, warns about a running one there, and keeps the registry", async () => {
    withSettings({});
    const toasts: string[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent<{ message: string }>).detail.message);
    window.addEventListener("app-toast", onToast);
    try {
      const first = (await openCliTerminal({ cli: "claude", target: { kind: "localRepo", path: "/w/app" } }))!;
      syncRegistry(useTabStore.getState().tabs, {});
      await openCliTerminal({
        cli: "claude",
        target: { kind: "explorer", path: "/w/app/src" },
        resumeArgs: ["--resume", "x"],
      });
      expect(toasts).toEqual(["Claude Code already active in /w/app — opened another anyway"]);
      const tabs = useTabStore.getState().tabs;
      expect(tabs[1]).toMatchObject({
        title: "Claude Code (resume)",
        command: "claude",
        commandArgs: ["--resume", "x"],
      });
      useTabStore.getState().removeTab(first);
      syncRegistry(useTabStore.getState().tabs, {});
      const entries = useTabStore.getState().runningAgents;
      expect(entries.find((e) => e.sessionKey === first)?.status).toBe("exited");
      expect(entries.find((e) => e.sessionKey === tabs[1].id)).toMatchObject({
        status: "active",
        source: "launch",
        cwd: "/w/app/src",
      });
    } finally {
      window.removeEventListener("app-toast", onToast);
    }
  });

  it("refuses the control-panel target with its notice and adds no tab", async () => {
    withSettings({});
    expect(await openCliTerminal({ cli: "claude", target: { kind: "pandrel" } })).toBeNull();
    expect(useTabStore.getState().tabs).toEqual([]);
  });
});
