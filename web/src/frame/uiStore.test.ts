import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, type FakeTransport } from "../testSupport/fakeTransport";
import { handleShortcut, shortcutFor } from "./shortcuts";
import { installBridge } from "./bridge";
import { fontSizeFromField, leadingInteger, resetUiStoreForTests, useUiStore } from "./uiStore";

// Settings rows as the core holds them; a key in `failing` makes its read fail.
function withRows(rows: Record<string, string>, failing: string[] = []): FakeTransport {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") {
      const key = call.args.key as string;
      if (failing.includes(key)) return { error: "database is locked" };
      return { value: rows[key] ?? null };
    }
    if (call.cmd === "save_setting") return { value: null };
    return undefined;
  });
  installBridge(client);
  return transport;
}

const key = (k: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; shiftKey: boolean }> = { ctrlKey: true }) =>
  new KeyboardEvent("keydown", { key: k, cancelable: true, ...mods });

const saved = (t: FakeTransport, k: string) =>
  t
    .calls("save_setting")
    .filter((c) => c.args.key === k)
    .map((c) => c.args.value);

describe("font size shortcuts", () => {
  beforeEach(() => resetUiStoreForTests());
  afterEach(() => installBridge(null));

  it("stops at 36 and 10, resets to 14, and saves only real changes", () => {
    const t = withRows({});
    const handlers = { openPalette() {}, openSettings() {}, save() {}, newTerminal() {} };
    useUiStore.getState().setFontSize(35);
    for (let i = 0; i < 3; i++) handleShortcut(key("="), handlers);
    expect(useUiStore.getState().fontSize).toBe(36);
    handleShortcut(key("+", { metaKey: true, shiftKey: true }), handlers);
    expect(useUiStore.getState().fontSize).toBe(36);

    useUiStore.getState().setFontSize(11);
    for (let i = 0; i < 3; i++) handleShortcut(key("-", { metaKey: true }), handlers);
    expect(useUiStore.getState().fontSize).toBe(10);

    const reset = key("0");
    expect(handleShortcut(reset, handlers)).toBe(true);
    expect(useUiStore.getState().fontSize).toBe(14);
    expect(reset.defaultPrevented).toBe(true);
    expect(saved(t, "fontSize")).toEqual(["35", "36", "11", "10", "14"]);
  });

  it.each([
    [{ key: "P", ctrlKey: true, shiftKey: true }, "palette"],
    [{ key: ",", metaKey: true }, "settings"],
    [{ key: "s", ctrlKey: true }, "save"],
    [{ key: ">", ctrlKey: true, shiftKey: true }, "toggleMode"],
    [{ key: ".", metaKey: true, shiftKey: true }, "toggleMode"],
    [{ key: "~", code: "Backquote", ctrlKey: true, shiftKey: true }, "newTerminal"],
    [{ key: "`", metaKey: true, shiftKey: true }, "newTerminal"],
    [{ key: "`", ctrlKey: true }, null],
    [{ key: "=", ctrlKey: false, metaKey: false }, null],
    [{ key: "p", ctrlKey: true }, null],
  ])("maps %o to %s", (e, action) => {
    expect(shortcutFor({ metaKey: false, ctrlKey: false, shiftKey: false, ...e })).toBe(action);
  });

  it("toggles the mode and returns the centre to the terminal when leaving agent mode", () => {
    const t = withRows({});
    useUiStore.setState({ viewMode: "agentic", activePanel: "settings" });
    useUiStore.getState().toggleViewMode();
    expect(useUiStore.getState()).toMatchObject({ viewMode: "terminal", activePanel: "terminal" });
    expect(saved(t, "activePanel")).toEqual([]);
    expect(saved(t, "viewMode")).toEqual(["terminal"]);
  });
});

describe("loading the UI store", () => {
  beforeEach(() => resetUiStoreForTests());
  afterEach(() => installBridge(null));

  it.each([
    ["abc", 14],
    ["", 14],
    ["0", 14],
    ["18px", 18],
    ["  20", 20],
  ])("reads fontSize %j as %i", async (text, size) => {
    withRows({ fontSize: text });
    await useUiStore.getState().loadSettings(1280);
    expect(useUiStore.getState().fontSize).toBe(size);
  });

  it("restores the stored values and the agent mode", async () => {
    withRows({
      activePanel: "about",
      leftPanelWidth: "420",
      cursorBlink: "false",
      showExplorer: "no",
      autoCloseTerminalDelay: "30",
      settingsTab: "advanced",
      viewMode: "agentic",
      startWithLeftPanelClosed: "true",
    });
    await useUiStore.getState().loadSettings(1280);
    expect(useUiStore.getState()).toMatchObject({
      activePanel: "about",
      leftPanelWidth: 420,
      cursorBlink: false,
      showExplorer: false,
      showSearch: true,
      autoCloseTerminalDelay: 30,
      settingsTab: "advanced",
      viewMode: "agentic",
      leftPanelVisible: false,
      loaded: true,
    });
  });

  it("starts a narrow window on ssh with the left panel closed", async () => {
    withRows({});
    await useUiStore.getState().loadSettings(700);
    expect(useUiStore.getState()).toMatchObject({ activePanel: "ssh", leftPanelVisible: false, loaded: true });
  });

  it("stops at a failed read, still sets loaded, and loads only once", async () => {
    const t = withRows({ fontSize: "20", viewMode: "agentic", activePanel: "git" }, ["cursorBlink"]);
    await useUiStore.getState().loadSettings(1280);
    expect(useUiStore.getState()).toMatchObject({
      fontSize: 20,
      activePanel: "terminal",
      viewMode: "terminal",
      loaded: true,
    });
    const reads = t.calls("get_setting").length;
    await useUiStore.getState().loadSettings(1280);
    expect(t.calls("get_setting").length).toBe(reads);
  });

  it("takes the integer at the start of the text", () => {
    expect([
      leadingInteger("12.5", 1),
      leadingInteger("-3", 1),
      leadingInteger("x1", 7),
      leadingInteger("0", 7),
    ]).toEqual([12, -3, 7, 7]);
  });
});

describe("the font size typed into the settings field", () => {
  it.each([
    ["18", 18],
    ["18px", 18],
    ["1", 10],
    ["99", 24],
    ["24", 24],
    ["-3", 10],
    ["abc", 14],
    ["", 14],
    ["0", 14],
  ])("%j gives %i", (text, size) => {
    expect(fontSizeFromField(text)).toBe(size);
  });
});
