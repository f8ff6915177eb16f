// The page's interface state: font, panels, the centre view and the view mode. Setters of
// persisted fields save the new value as text at once; a failed save changes nothing here.
import { create } from "zustand";
import { invoke } from "./bridge";
import { saveSetting } from "./settings";
import { NARROW_WINDOW_WIDTH, SETTINGS } from "./settingsKeys";

export type ViewMode = "terminal" | "agentic";

export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 36;
export const FONT_SIZE_DEFAULT = 14;
export const LEFT_PANEL_MIN_WIDTH = 300;
export const LEFT_PANEL_MAX_WIDTH = 550;

export interface UiState {
  fontSize: number;
  fontFamily: string;
  cursorBlink: boolean;
  leftPanelWidth: number;
  agenticSidebarWidth: number;
  activePanel: string;
  leftPanel: string;
  leftPanelVisible: boolean;
  showExplorer: boolean;
  showSearch: boolean;
  showReasoning: boolean;
  reasoningExpanded: boolean;
  autoCloseTerminal: boolean;
  autoCloseTerminalDelay: number;
  startWithLeftPanelClosed: boolean;
  gitRepoPath: string;
  gitSshConnId: number;
  settingsTab: string;
  viewMode: ViewMode;
  loaded: boolean;

  setViewMode(mode: ViewMode): void;
  toggleViewMode(): void;
  setFontSize(size: number): void;
  setFontFamily(family: string): void;
  setCursorBlink(on: boolean): void;
  setLeftPanelWidth(width: number): void;
  setAgenticSidebarWidth(width: number): void;
  setActivePanel(panel: string): void;
  setLeftPanel(panel: string): void;
  toggleLeftPanel(): void;
  setLeftPanelVisible(visible: boolean): void;
  setShowExplorer(on: boolean): void;
  setShowSearch(on: boolean): void;
  setShowReasoning(on: boolean): void;
  setReasoningExpanded(on: boolean): void;
  setAutoCloseTerminal(on: boolean): void;
  setAutoCloseTerminalDelay(seconds: number): void;
  setStartWithLeftPanelClosed(on: boolean): void;
  setGitRepoPath(path: string): void;
  setGitSshConnId(id: number): void;
  setSettingsTab(tab: string): void;
  loadSettings(windowWidth?: number): Promise<void>;
}

export function initialUiFields() {
  return {
    fontSize: FONT_SIZE_DEFAULT,
    fontFamily: SETTINGS.fontFamily.default,
    cursorBlink: true,
    leftPanelWidth: SETTINGS.leftPanelWidth.default,
    agenticSidebarWidth: SETTINGS.agenticSidebarWidth.default,
    activePanel: "terminal",
    leftPanel: "workspaces",
    leftPanelVisible: true,
    showExplorer: true,
    showSearch: true,
    showReasoning: true,
    reasoningExpanded: true,
    autoCloseTerminal: true,
    autoCloseTerminalDelay: 15,
    startWithLeftPanelClosed: false,
    gitRepoPath: "",
    gitSshConnId: 0,
    settingsTab: "general",
    viewMode: "terminal" as ViewMode,
    loaded: false,
  };
}

// The integer at the start of the text, as the stored sizes were always written; none or 0
// keeps the default.
export function leadingInteger(text: string, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export function clampFontSize(size: number): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size)));
}

// The settings field's own bounds; the keyboard shortcuts reach further (FONT_SIZE_MAX).
export const FONT_SIZE_FIELD_MIN = 10;
export const FONT_SIZE_FIELD_MAX = 24;

// A size typed into the settings field, once the field is committed: read like a stored size
// (text that is not a number, or 0, gives 14), then held to the field's bounds, so that a typo
// can never make the whole interface unreadable.
export function fontSizeFromField(text: string): number {
  const n = leadingInteger(text, FONT_SIZE_DEFAULT);
  return Math.min(FONT_SIZE_FIELD_MAX, Math.max(FONT_SIZE_FIELD_MIN, n));
}

// Reads one row; a failed read stops the loading (the caller catches it), an absent row is null.
async function readRow(key: string): Promise<string | null> {
  const value = await invoke<string | null>("get_setting", { key });
  return typeof value === "string" ? value : null;
}

let loadStarted = false;

// Tests start each case from a fresh store.
export function resetUiStoreForTests(): void {
  loadStarted = false;
  useUiStore.setState(initialUiFields());
}

export const useUiStore = create<UiState>()((set, get) => ({
  ...initialUiFields(),

  setViewMode(mode) {
    set({ viewMode: mode });
    saveSetting("viewMode", mode);
  },
  toggleViewMode() {
    const next: ViewMode = get().viewMode === "agentic" ? "terminal" : "agentic";
    if (next === "terminal" && get().activePanel !== "terminal") set({ activePanel: "terminal" });
    set({ viewMode: next });
    saveSetting("viewMode", next);
  },
  setFontSize(size) {
    set({ fontSize: size });
    saveSetting("fontSize", size);
  },
  setFontFamily(family) {
    set({ fontFamily: family });
    saveSetting("fontFamily", family);
  },
  setCursorBlink(on) {
    set({ cursorBlink: on });
    saveSetting("cursorBlink", on);
  },
  setLeftPanelWidth(width) {
    set({ leftPanelWidth: width });
    saveSetting("leftPanelWidth", width);
  },
  setAgenticSidebarWidth(width) {
    set({ agenticSidebarWidth: width });
    saveSetting("agenticSidebarWidth", width);
  },
  setActivePanel(panel) {
    set({ activePanel: panel });
    saveSetting("activePanel", panel);
  },
  setLeftPanel(panel) {
    set({ leftPanel: panel });
  },
  toggleLeftPanel() {
    set({ leftPanelVisible: !get().leftPanelVisible });
  },
  setLeftPanelVisible(visible) {
    set({ leftPanelVisible: visible });
  },
  setShowExplorer(on) {
    set({ showExplorer: on });
    saveSetting("showExplorer", on);
  },
  setShowSearch(on) {
    set({ showSearch: on });
    saveSetting("showSearch", on);
  },
  setShowReasoning(on) {
    set({ showReasoning: on });
    saveSetting("showReasoning", on);
  },
  setReasoningExpanded(on) {
    set({ reasoningExpanded: on });
    saveSetting("reasoningExpanded", on);
  },
  setAutoCloseTerminal(on) {
    set({ autoCloseTerminal: on });
    saveSetting("autoCloseTerminal", on);
  },
  setAutoCloseTerminalDelay(seconds) {
    set({ autoCloseTerminalDelay: seconds });
    saveSetting("autoCloseTerminalDelay", seconds);
  },
  setStartWithLeftPanelClosed(on) {
    set({ startWithLeftPanelClosed: on });
    saveSetting("startWithLeftPanelClosed", on);
  },
  setGitRepoPath(path) {
    set({ gitRepoPath: path });
    saveSetting("gitRepoPath", path);
  },
  setGitSshConnId(id) {
    set({ gitSshConnId: id });
  },
  setSettingsTab(tab) {
    set({ settingsTab: tab });
    saveSetting("settingsTab", tab);
  },

  async loadSettings(windowWidth = typeof window !== "undefined" ? window.innerWidth : 1280) {
    if (loadStarted) return;
    loadStarted = true;
    const narrow = windowWidth < NARROW_WINDOW_WIDTH;
    const nonEmpty = (v: string | null) => (v === null || v === "" ? null : v);
    try {
      const fontSize = nonEmpty(await readRow("fontSize"));
      if (fontSize !== null) set({ fontSize: leadingInteger(fontSize, FONT_SIZE_DEFAULT) });
      const fontFamily = nonEmpty(await readRow("fontFamily"));
      if (fontFamily !== null) set({ fontFamily });
      const cursorBlink = nonEmpty(await readRow("cursorBlink"));
      if (cursorBlink !== null) set({ cursorBlink: cursorBlink === "true" });
      const width = nonEmpty(await readRow("leftPanelWidth"));
      if (width !== null) set({ leftPanelWidth: leadingInteger(width, SETTINGS.leftPanelWidth.default) });
      const activePanel = nonEmpty(await readRow("activePanel"));
      set({ activePanel: activePanel ?? (narrow ? "ssh" : "terminal") });
      const sidebar = nonEmpty(await readRow("agenticSidebarWidth"));
      if (sidebar !== null) set({ agenticSidebarWidth: leadingInteger(sidebar, SETTINGS.agenticSidebarWidth.default) });

      const flag = async (
        key: "showExplorer" | "showSearch" | "showReasoning" | "reasoningExpanded" | "autoCloseTerminal",
      ) => {
        const v = await readRow(key);
        if (v !== null) set({ [key]: v === "true" } as Partial<UiState>);
      };
      await flag("showExplorer");
      await flag("showSearch");
      await flag("showReasoning");
      await flag("reasoningExpanded");
      await flag("autoCloseTerminal");
      const delay = await readRow("autoCloseTerminalDelay");
      if (delay !== null) set({ autoCloseTerminalDelay: leadingInteger(delay, 15) });
      const startClosed = await readRow("startWithLeftPanelClosed");
      if (startClosed !== null) set({ startWithLeftPanelClosed: startClosed === "true" });
      if (narrow || startClosed === "true") set({ leftPanelVisible: false });
      const tab = await readRow("settingsTab");
      if (tab !== null && tab !== "") set({ settingsTab: tab });
      const mode = await readRow("viewMode");
      if (mode === "agentic") set({ viewMode: "agentic" });
    } catch {
      // a failed read ends the loading with what was read so far
    } finally {
      set({ loaded: true });
    }
  },
}));
