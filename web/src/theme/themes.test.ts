import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge, type FakeTransport } from "../testSupport/fakeTransport";
import { applyTheme, resetThemeStoreForTests, useThemeStore } from "./themeStore";
import { COLOR_KEYS, lookupTheme, THEME_FAMILIES } from "./themes";

function withRows(rows: Record<string, string>): FakeTransport {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    return undefined;
  });
  installBridge(client);
  return transport;
}

// A system colour scheme the test can switch.
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      query.matches = next;
      listeners.forEach((fn) => fn({ matches: next } as MediaQueryListEvent));
    },
  };
}

describe("theme families", () => {
  it("has 17 families with complete, well-formed colour sets of the right type", () => {
    expect(THEME_FAMILIES).toHaveLength(17);
    const names = new Set<string>();
    for (const f of THEME_FAMILIES) {
      for (const [type, theme] of [
        ["dark", f.dark],
        ["light", f.light],
      ] as const) {
        expect(theme.type).toBe(type);
        expect(Object.keys(theme.colors).sort()).toEqual([...COLOR_KEYS].sort());
        for (const k of COLOR_KEYS) expect(theme.colors[k], `${theme.name} ${k}`).toMatch(/^#[0-9a-f]{6}$/);
        names.add(theme.name);
      }
    }
    expect(names.size).toBe(34);
  });

  it.each([
    ["GitHub Dark", "dark", "GitHub Dark"],
    ["GitHub Dark", "light", "GitHub Light"],
    ["GitHub", "light", "GitHub Light"],
    ["No Such Theme", "dark", "Pitch Black"],
    ["No Such Theme", "light", "Pure White"],
    ["", "light", "Pure White"],
  ] as const)("looks up %j %s as %s", (family, type, name) => {
    expect(lookupTheme(family, type).name).toBe(name);
  });
});

describe("theme store", () => {
  beforeEach(() => resetThemeStoreForTests());
  afterEach(() => {
    installBridge(null);
    vi.unstubAllGlobals();
    resetThemeStoreForTests();
  });

  it("toggles from system mode to a fixed mode, never system", () => {
    fakeSystemScheme(true);
    const t = withRows({});
    useThemeStore.getState().setMode("system");
    expect(useThemeStore.getState().theme.name).toBe("Pitch Black");
    useThemeStore.getState().toggleDarkLight();
    expect(useThemeStore.getState()).toMatchObject({ mode: "light" });
    expect(useThemeStore.getState().theme.name).toBe("Pure White");
    useThemeStore.getState().toggleDarkLight();
    expect(useThemeStore.getState().mode).toBe("dark");
    expect(t.calls("save_setting").map((c) => c.args.value)).toEqual(["system", "light", "dark"]);
  });

  it("follows the system scheme at once in system mode and writes nothing", async () => {
    const scheme = fakeSystemScheme(true);
    const t = withRows({ themeName: "Nord", themeMode: "system" });
    await useThemeStore.getState().loadTheme();
    expect(useThemeStore.getState().theme.name).toBe("Nord");
    scheme.set(false);
    expect(useThemeStore.getState().theme.name).toBe("Nord Light");
    expect(t.calls("save_setting")).toHaveLength(0);
    // Leaving system mode stops following.
    useThemeStore.getState().setMode("dark");
    scheme.set(false);
    expect(useThemeStore.getState().theme.name).toBe("Nord");
  });

  it.each([
    [{ themeMode: "light" }, "Pure White", "light"],
    [{ themeName: "GitHub Dark" }, "GitHub Dark", "dark"],
    [{ themeName: "Dracula", themeType: "light", themeMode: "dark" }, "Dracula Light", "dark"],
    [{ themeName: "Gone", themeMode: "light" }, "Pure White", "light"],
    [{ themeMode: "sepia" }, "Pitch Black", "dark"],
  ])("loads %o as %s", async (rows, name, mode) => {
    withRows(rows as Record<string, string>);
    await useThemeStore.getState().loadTheme();
    expect(useThemeStore.getState()).toMatchObject({ mode, loaded: true });
    expect(useThemeStore.getState().theme.name).toBe(name);
  });

  it("saves the type only when one is given", () => {
    const t = withRows({});
    useThemeStore.getState().setTheme("Solarized");
    useThemeStore.getState().setTheme("Monokai", "light");
    expect(t.calls("save_setting").map((c) => [c.args.key, c.args.value])).toEqual([
      ["themeName", "Solarized"],
      ["themeName", "Monokai"],
      ["themeType", "light"],
    ]);
    expect(useThemeStore.getState().theme.name).toBe("Monokai Light");
  });
});

describe("applyTheme", () => {
  it("writes every colour in kebab case and the derived variables", () => {
    const theme = lookupTheme("Pitch Black", "light");
    applyTheme(theme);
    const style = document.documentElement.style;
    expect(style.getPropertyValue("--terminal-background")).toBe("#ffffff");
    expect(style.getPropertyValue("--terminal-bright-white")).toBe("#000000");
    expect(style.getPropertyValue("--glass-border")).toBe("rgba(224, 224, 224, 0.5)");
    expect(style.getPropertyValue("--shadow-xl")).toBe("0 16px 48px rgba(0, 0, 0, 0.15)");
    expect(style.getPropertyValue("--accent-glow")).toBe("0 0 20px rgba(97, 175, 239, 0.15)");
  });

  it("falls back to the Catppuccin colours for derivations when a colour is missing", () => {
    const theme = lookupTheme("Pitch Black", "dark");
    const partial = { ...theme, colors: { ...theme.colors, background: "" } };
    applyTheme(partial);
    expect(document.documentElement.style.getPropertyValue("--glass-bg")).toBe("rgba(30, 30, 46, 0.75)");
    expect(document.documentElement.style.getPropertyValue("--shadow-sm")).toBe("0 1px 2px rgba(0, 0, 0, 0.2)");
  });
});
