import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../frame/bridge";
import { resetUiStoreForTests, useUiStore } from "../frame/uiStore";
import { fakeBridge, type FakeTransport } from "../testSupport/fakeTransport";
import { resetThemeStoreForTests, useThemeStore } from "../theme/themeStore";
import { SettingsView } from "./SettingsView";
import { effectiveTab } from "./tabs";

function withCore(rows: Record<string, string>, apiKey: string | null = null): FakeTransport {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    if (call.cmd === "pandrel_api_key_get") return { value: apiKey };
    return undefined;
  });
  installBridge(client);
  return transport;
}

function setWindow(width: number, userAgent = "Mozilla/5.0 (X11; Linux x86_64)") {
  vi.stubGlobal("innerWidth", width);
  vi.spyOn(window.navigator, "userAgent", "get").mockReturnValue(userAgent);
}

const tabIds = () => [...document.querySelectorAll("[data-tab]")].map((b) => b.getAttribute("data-tab"));
const groups = () => [...document.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group"));

describe("settings view", () => {
  beforeEach(() => {
    resetUiStoreForTests();
    setWindow(1280);
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("searches labels and ids; a text that matches nothing shows no group", async () => {
    withCore({});
    render(<SettingsView />);
    await act(async () => {});
    const search = screen.getByTestId("settings-search");
    fireEvent.change(search, { target: { value: "  CLI " } });
    expect(tabIds()).toEqual(["cli-tools"]);
    expect(groups()).toEqual(["Integrations"]);
    fireEvent.change(search, { target: { value: "ostra" } });
    expect(tabIds()).toEqual(["ostra-account"]);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(groups()).toEqual([]);
  });

  it("shows the control-panel tabs only with both its address and key", async () => {
    withCore({ panDrelUrl: "https://cp.example" }, null);
    const { unmount } = render(<SettingsView />);
    await act(async () => {});
    expect(tabIds()).not.toContain("ai-settings");
    unmount();
    withCore({ panDrelUrl: "https://cp.example" }, "secret");
    render(<SettingsView />);
    await act(async () => {});
    expect(tabIds()).toEqual(expect.arrayContaining(["ai-settings", "ai-pandrel-agents", "ai-agent-config"]));
    // Every tab listed has a name of its own: the local agents and the panel's are told apart.
    const names = [...document.querySelectorAll("[data-tab]")].map((b) => b.textContent?.trim());
    expect(new Set(names).size).toBe(names.length);
    expect(document.querySelector('[data-tab="ai-pandrel-agents"]')?.textContent).toContain("Pandrel AI Agents");
  });

  it("opens general for an unknown or unavailable stored tab", () => {
    expect(effectiveTab("ai-settings", false)).toBe("general");
    expect(effectiveTab("ai-settings", true)).toBe("ai-settings");
    expect(effectiveTab("nonsense", true)).toBe("general");
    expect(effectiveTab("about", false)).toBe("about");
  });

  it("saves the chosen tab and the General controls at once", async () => {
    const t = withCore({});
    render(<SettingsView />);
    await act(async () => {});
    const general = screen.getByTestId("general-tab");
    const fontSize = within(general).getByRole("spinbutton", { name: "Font size" });
    // Typed text applies when the field is committed, held to the field's bounds.
    const type = (value: string) => fireEvent.input(fontSize, { target: { value }, inputType: "insertText" });
    type("1");
    type("18");
    expect(useUiStore.getState().fontSize).toBe(14);
    fireEvent.keyDown(fontSize, { key: "Enter" });
    expect(useUiStore.getState().fontSize).toBe(18);
    type("0");
    fireEvent.blur(fontSize);
    expect(useUiStore.getState().fontSize).toBe(14);
    type("99");
    fireEvent.blur(fontSize);
    expect(useUiStore.getState().fontSize).toBe(24);
    expect((fontSize as HTMLInputElement).value).toBe("24");
    // The field's own stepping applies at once.
    fireEvent.change(fontSize, { target: { value: "22" } });
    expect(useUiStore.getState().fontSize).toBe(22);
    fireEvent.click(screen.getByRole("button", { name: /Advanced/ }));
    expect(useUiStore.getState().settingsTab).toBe("advanced");
    expect(t.calls("save_setting").map((c) => [c.args.key, c.args.value])).toEqual([
      ["fontSize", "18"],
      ["fontSize", "14"],
      ["fontSize", "24"],
      ["fontSize", "22"],
      ["settingsTab", "advanced"],
    ]);
  });

  it.each([
    ["GitHub Dark", "GitHub", "GitHub Dark"],
    ["No Such Theme", "Pitch Black", "Pitch Black"],
    ["Nord", "Nord", "Nord"],
  ])("shows a stored family %j as %j in the theme choice", async (stored, shown, themeName) => {
    resetThemeStoreForTests();
    withCore({ themeName: stored });
    await useThemeStore.getState().loadTheme();
    render(<SettingsView />);
    await act(async () => {});
    expect((screen.getByRole("combobox", { name: "Color theme" }) as HTMLSelectElement).value).toBe(shown);
    expect(useThemeStore.getState().theme.name).toBe(themeName);
  });

  it("shows a phone only the language, the theme and the font size", async () => {
    setWindow(390, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)");
    withCore({});
    render(<SettingsView />);
    await act(async () => {});
    expect(tabIds()).not.toContain("cli-tools");
    const general = screen.getByTestId("general-tab");
    const names = [...general.querySelectorAll("[name]")].map((e) => e.getAttribute("name"));
    expect(names).toEqual(["language", "theme", "fontSize"]);
  });
});
