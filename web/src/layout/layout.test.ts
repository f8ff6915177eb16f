import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../frame/bridge";
import { resetUiStoreForTests, useUiStore } from "../frame/uiStore";
import {
  type HistoryEntry,
  LOCAL_TARGET,
  resetHistoryForTests,
  useWorkspaceTarget,
  withHistoryEntry,
} from "../services/workspaceTarget";
import { useTabStore } from "../services/tabStore";
import { fakeBridge, type Responder } from "../testSupport/fakeTransport";
import { bottomBarItems } from "./BottomBar";
import { filterEntries } from "./paletteEntries";
import { effectiveLeftPanel, leftPanelIsDrawer, quickSwitches, visiblePanels } from "../services/panels";
import { newWindowUrl, openNewTab, openNewWindow, startFolder, takePendingOpen } from "./startup";

describe("left panels", () => {
  const ids = (c: Partial<Parameters<typeof visiblePanels>[0]>) =>
    visiblePanels({ controlPanel: false, browserFlag: true, showExplorer: true, showSearch: true, ...c }).map(
      (p) => p.id,
    );

  it("shows the eight control-panel panels only when it is configured, the browser also needing its flag", () => {
    const without = ids({});
    const all = ids({ controlPanel: true });
    expect(all).toHaveLength(17);
    expect(all.filter((p) => !without.includes(p))).toEqual([
      "projects",
      "browser",
      "cross-ai",
      "mcp",
      "remote-access",
      "ai-services-dashboard",
      "scheduled-reports",
      "scheduled-tasks",
    ]);
    expect(ids({ controlPanel: true, browserFlag: false })).not.toContain("browser");
    expect(ids({ showExplorer: false, showSearch: false })).toEqual(
      without.filter((p) => p !== "explorer" && p !== "search"),
    );
  });

  it.each([
    ["browser", false, "workspaces"],
    ["browser", true, "browser"],
    ["ai-coding", true, "workspaces"],
    ["git", false, "git"],
  ])("shows %s (browser flag %s) as %s", (panel, flag, shown) => {
    expect(effectiveLeftPanel(panel, flag)).toBe(shown);
  });

  it.each([
    [true, false, false, ["workspaces", "search", "git"]],
    [true, true, true, ["workspaces", "search", "git"]],
    [false, true, false, ["workspaces", "search", "git", "ssh"]],
    [false, true, true, ["workspaces", "search", "git", "ssh", "cross-ai"]],
  ])(
    "offers quick switches in the panel head (drawer %s, tablet %s, control panel %s): %j",
    (drawer, tablet, cp, expected) => {
      expect(quickSwitches(drawer, tablet, cp).map((p) => p.id)).toEqual(expected);
    },
  );

  it.each([
    [480, false, true],
    [960, false, true],
    [961, false, false],
    [1024, true, true],
    [1025, true, false],
    [1280, false, false],
  ])("at %i px (mobile %s) shows the left panel as a drawer: %s", (width, isMobile, drawer) => {
    expect(leftPanelIsDrawer({ width, isMobile })).toBe(drawer);
  });

  it("offers cross-ai in the tablet bottom bar only with the control panel", () => {
    expect(bottomBarItems(false, true).map((i) => i.id)).toEqual([
      "terminal",
      "ssh",
      "ssh-sessions",
      "settings",
      "agentic",
    ]);
    expect(bottomBarItems(true, false).map((i) => i.id)).not.toContain("cross-ai");
    expect(bottomBarItems(true, true).map((i) => i.id)).toEqual([
      "terminal",
      "ssh",
      "ssh-sessions",
      "ftp",
      "git",
      "cross-ai",
      "settings",
      "agentic",
    ]);
  });
});

describe("palette filter", () => {
  const entries = [
    { label: "Show Terminal", category: "View" },
    { label: "New Terminal", category: "Terminal" },
    { label: "Toggle Dark/Light Theme", category: "Settings" },
  ];
  it.each([
    ["", 3],
    ["TERM", 2],
    ["settings", 1],
    ["view", 1],
    ["nothing", 0],
  ])("%j matches %i entries by label or category", (q, n) => {
    expect(filterEntries(entries, q)).toHaveLength(n);
  });
});

describe("start folders and new windows", () => {
  beforeEach(() => {
    resetUiStoreForTests();
    useTabStore.setState({ tabs: [] });
    useWorkspaceTarget.setState({ target: LOCAL_TARGET });
  });
  afterEach(() => {
    installBridge(null);
    vi.useRealTimers();
  });

  it.each([
    ["/srv/app", "?cwd=%2Ftmp", "/srv/app"],
    ["relative", "?cwd=%2Ftmp", "/tmp"],
    [undefined, "?cwd=%2Fhome%2Fa%20b", "/home/a b"],
    [42, "", null],
    ["", "?cwd=", null],
  ])("global %j with %j opens %j", (global, search, folder) => {
    expect(startFolder(global, search)).toBe(folder);
  });

  it("encodes the folder of a new window's address", () => {
    expect(newWindowUrl("/a b/c&d")).toBe("/?cwd=%2Fa%20b%2Fc%26d");
    expect(newWindowUrl("")).toBe("/?cwd=~");
  });

  function withCore(responder: Responder) {
    const { transport, client } = fakeBridge(responder);
    installBridge(client);
    return transport;
  }

  it("creates a 900 × 600 window for the folder, or opens a local tab when that fails", async () => {
    vi.useFakeTimers({ now: 1700000000123, toFake: ["Date"] });
    const t = withCore((c) => (c.cmd === "plugin:webview|create_webview_window" ? { value: null } : { value: null }));
    await openNewWindow("/srv/my app");
    expect(t.calls("plugin:webview|create_webview_window")[0].args).toEqual({
      label: "velkor-1700000000123",
      url: "/?cwd=%2Fsrv%2Fmy%20app",
      title: "Tarnix",
      width: 900,
      height: 600,
    });
    expect(useTabStore.getState().tabs).toEqual([]);

    withCore((c) =>
      c.cmd === "plugin:webview|create_webview_window" ? { error: "no windows here" } : { value: null },
    );
    useUiStore.setState({ activePanel: "settings", viewMode: "agentic" });
    await openNewWindow("/srv/my app");
    expect(useTabStore.getState().tabs.map((tab) => [tab.id, tab.title, tab.cwd, tab.type])).toEqual([
      ["local-1700000000123", "my app", "/srv/my app", "local"],
    ]);
    expect(useUiStore.getState()).toMatchObject({ activePanel: "terminal", viewMode: "terminal" });
  });

  it.each([
    [["tab", "/srv/proj"], "Explorer: proj", 1],
    [["window", "/srv/proj"], "Local", 0],
    [["tab", ""], "Local", 0],
    [null, "Local", 0],
  ])("acts on the pending open %j", async (pending, label, tabs) => {
    useWorkspaceTarget.setState({ openChoice: "local" });
    withCore((c) => (c.cmd === "take_pending_open" ? { value: pending } : { value: null }));
    await takePendingOpen();
    expect(useWorkspaceTarget.getState().target.label).toBe(label);
    expect(useTabStore.getState().tabs).toHaveLength(tabs);
  });

  it("ignores a failing pending open", async () => {
    withCore(() => ({ error: "Command take_pending_open not found" }));
    await expect(takePendingOpen()).resolves.toBeUndefined();
  });
});

describe("recent folders", () => {
  const entry = (path: string, kind: "folder" | "ws" = "folder", ts = 1): HistoryEntry => ({
    path,
    name: path.slice(1),
    kind,
    ts,
  });

  it("puts the newest first, keeps one entry per path and kind, and holds at most 15", () => {
    const list = [entry("/a"), entry("/b"), entry("/a", "ws")];
    expect(withHistoryEntry(list, "/a", undefined, "folder", 9)).toEqual([
      { path: "/a", name: "a", kind: "folder", ts: 9 },
      entry("/b"),
      entry("/a", "ws"),
    ]);
    expect(withHistoryEntry([], "/srv/proj/", "Project", "ws", 9)[0].name).toBe("Project");
    expect(withHistoryEntry([], "/", undefined, "folder", 9)[0].name).toBe("/");
    const full = Array.from({ length: 15 }, (_, i) => entry(`/d${i}`));
    const next = withHistoryEntry(full, "/new", undefined, "folder", 9);
    expect(next).toHaveLength(15);
    expect(next[0].path).toBe("/new");
    expect(next.map((e) => e.path)).not.toContain("/d14");
  });

  beforeEach(() => {
    resetHistoryForTests();
    resetUiStoreForTests();
    useTabStore.setState({ tabs: [] });
  });
  afterEach(() => installBridge(null));

  it("opens the folder of open-new-tab and adds it to the stored list; an empty payload opens ~ and adds nothing", async () => {
    const stored = [entry("/old")];
    const { transport, client } = fakeBridge((c) =>
      c.cmd === "get_setting" && c.args.key === "workspaceHistory"
        ? { value: JSON.stringify(stored) }
        : { value: null },
    );
    installBridge(client);
    useWorkspaceTarget.setState({ openChoice: "local" });
    await openNewTab("");
    expect(useTabStore.getState().tabs.map((t) => t.cwd)).toEqual(["~"]);
    expect(transport.calls("save_setting").filter((c) => c.args.key === "workspaceHistory")).toEqual([]);

    await Promise.all([openNewTab("/srv/one"), openNewTab("/srv/two")]);
    const saves = transport.calls("save_setting").filter((c) => c.args.key === "workspaceHistory");
    const last = JSON.parse(saves[saves.length - 1].args.value as string) as HistoryEntry[];
    expect(last.map((e) => [e.path, e.name, e.kind])).toEqual([
      ["/srv/two", "two", "folder"],
      ["/srv/one", "one", "folder"],
      ["/old", "old", "folder"],
    ]);
  });
});
