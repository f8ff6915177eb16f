// The page's theme: a family shown in its dark or light variant, chosen directly or following
// the system's preferred scheme. applyTheme writes the colours as style variables on the root.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { saveSetting } from "../frame/settings";
import { COLOR_KEYS, DEFAULT_FAMILY, lookupTheme, type Theme, type ThemeType } from "./themes";

export type ThemeMode = "dark" | "light" | "system";

export const FONT_FAMILIES = [
  { label: "JetBrains Mono", value: "JetBrains Mono, Menlo, Monaco, monospace" },
  { label: "Fira Code", value: "Fira Code, Menlo, Monaco, monospace" },
  { label: "Cascadia Code", value: "Cascadia Code, Menlo, Monaco, monospace" },
  { label: "Menlo", value: "Menlo, Monaco, monospace" },
] as const;

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia(DARK_QUERY)
      : null;
  } catch {
    return null;
  }
}

export function resolveMode(mode: ThemeMode): ThemeType {
  if (mode !== "system") return mode;
  const query = systemQuery();
  return query ? (query.matches ? "dark" : "light") : "dark";
}

export interface ThemeState {
  theme: Theme;
  themeName: string;
  mode: ThemeMode;
  loaded: boolean;
  setTheme(family: string, type?: ThemeType): void;
  setMode(mode: ThemeMode): void;
  toggleDarkLight(): void;
  loadTheme(): Promise<void>;
}

let loadStarted = false;
let stopFollowing: (() => void) | null = null;

// While the mode is "system" the variant follows the system's scheme; nothing is saved.
function followSystem(mode: ThemeMode): void {
  stopFollowing?.();
  stopFollowing = null;
  if (mode !== "system") return;
  const query = systemQuery();
  if (!query) return;
  const onChange = (ev: MediaQueryListEvent) => {
    const { themeName } = useThemeStore.getState();
    useThemeStore.setState({ theme: lookupTheme(themeName, ev.matches ? "dark" : "light") });
  };
  query.addEventListener("change", onChange);
  stopFollowing = () => query.removeEventListener("change", onChange);
}

export function initialThemeFields() {
  return {
    theme: lookupTheme(DEFAULT_FAMILY, "dark"),
    themeName: DEFAULT_FAMILY,
    mode: "dark" as ThemeMode,
    loaded: false,
  };
}

export function resetThemeStoreForTests(): void {
  loadStarted = false;
  followSystem("dark");
  useThemeStore.setState(initialThemeFields());
}

async function readRow(key: string): Promise<string | null> {
  const v = await invoke<string | null>("get_setting", { key });
  return typeof v === "string" && v !== "" ? v : null;
}

const isMode = (v: string | null): v is ThemeMode => v === "dark" || v === "light" || v === "system";

export const useThemeStore = create<ThemeState>()((set, get) => ({
  ...initialThemeFields(),

  setTheme(family, type) {
    set({ theme: lookupTheme(family, type ?? resolveMode(get().mode)), themeName: family });
    saveSetting("themeName", family);
    if (type) saveSetting("themeType", type);
  },
  setMode(mode) {
    set({ theme: lookupTheme(get().themeName, resolveMode(mode)), mode });
    followSystem(mode);
    saveSetting("themeMode", mode);
  },
  toggleDarkLight() {
    const next: ThemeType = get().theme.type === "dark" ? "light" : "dark";
    set({ theme: lookupTheme(get().themeName, next), mode: next });
    followSystem(next);
    saveSetting("themeMode", next);
  },
  async loadTheme() {
    if (loadStarted) return;
    loadStarted = true;
    try {
      const name = await readRow("themeName");
      const storedType = await readRow("themeType");
      const storedMode = await readRow("themeMode");
      const mode: ThemeMode = isMode(storedMode) ? storedMode : "dark";
      const type: ThemeType =
        mode === "system" ? resolveMode("system") : storedType === "dark" || storedType === "light" ? storedType : mode;
      const family = name ?? DEFAULT_FAMILY;
      set({ theme: lookupTheme(family, type), themeName: family, mode, loaded: true });
      followSystem(mode);
    } catch {
      set({ loaded: true });
    }
  },
}));

const FALLBACK = {
  dark: { background: "#1e1e2e", border: "#313244", accent: "#89b4fa", foreground: "#cdd6f4" },
  light: { background: "#eff1f5", border: "#ccd0da", accent: "#1e66f5", foreground: "#4c4f69" },
};

export function kebab(key: string): string {
  return key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

export function rgba(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  const n = m ? Number.parseInt(m[1], 16) : 0;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export function applyTheme(theme: Theme, doc: Document = document): void {
  const root = doc.documentElement.style;
  const colors = theme.colors as Partial<Record<string, string>>;
  for (const key of COLOR_KEYS) {
    const value = colors[key];
    if (value) root.setProperty(`--${kebab(key)}`, value);
  }
  const dark = theme.type === "dark";
  const base = FALLBACK[dark ? "dark" : "light"];
  // Derivations need a colour they can take apart; anything else counts as missing.
  const pick = (k: keyof typeof base) => {
    const v = colors[k];
    return v && /^#[0-9a-f]{6}$/i.test(v) ? v : base[k];
  };
  root.setProperty("--glass-bg", rgba(pick("background"), 0.75));
  root.setProperty("--glass-border", rgba(pick("border"), 0.5));
  const alphas = dark ? [0.2, 0.25, 0.35, 0.45] : [0.06, 0.08, 0.12, 0.15];
  const shapes = ["0 1px 2px", "0 4px 12px", "0 8px 32px", "0 16px 48px"];
  ["sm", "md", "lg", "xl"].forEach((size, i) =>
    root.setProperty(`--shadow-${size}`, `${shapes[i]} rgba(0, 0, 0, ${alphas[i]})`),
  );
  root.setProperty("--accent-glow", `0 0 20px ${rgba(pick("accent"), 0.15)}`);
  if (doc.body) {
    doc.body.style.background = pick("background");
    doc.body.style.color = pick("foreground");
  }
  doc.documentElement.dataset.themeType = theme.type;
}
