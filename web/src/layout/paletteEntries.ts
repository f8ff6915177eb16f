// The command palette's entries and its filter.
import { useUiStore } from "../frame/uiStore";
import { useThemeStore } from "../theme/themeStore";

export interface PaletteEntry {
  id: string;
  labelKey: string;
  categoryKey: string;
  shortcut?: string;
  run(): void;
}

// "Show Explorer" and "Show SSH" open the left panel of that name: the desktop layout has no
// centre view for them. "New Terminal" opens the terminal with its new-terminal choice.
export function paletteEntries(actions: { newTerminal(): void }): PaletteEntry[] {
  const ui = () => useUiStore.getState();
  const showLeft = (panel: string) => {
    ui().setLeftPanel(panel);
    ui().setLeftPanelVisible(true);
  };
  return [
    {
      id: "terminal.new",
      labelKey: "keybindings:newTerminal",
      categoryKey: "keybindings:categoryTerminal",
      shortcut: "Ctrl+Shift+`",
      run: actions.newTerminal,
    },
    {
      id: "panel.terminal",
      labelKey: "keybindings:showTerminal",
      categoryKey: "keybindings:categoryView",
      run: () => ui().setActivePanel("terminal"),
    },
    {
      id: "panel.explorer",
      labelKey: "keybindings:showExplorer",
      categoryKey: "keybindings:categoryView",
      run: () => showLeft("explorer"),
    },
    {
      id: "panel.ssh",
      labelKey: "keybindings:showSsh",
      categoryKey: "keybindings:categoryView",
      run: () => showLeft("ssh"),
    },
    {
      id: "panel.settings",
      labelKey: "keybindings:openSettings",
      categoryKey: "keybindings:categoryView",
      shortcut: "Ctrl+,",
      run: () => ui().setActivePanel("settings"),
    },
    {
      id: "settings.theme",
      labelKey: "keybindings:toggleTheme",
      categoryKey: "keybindings:categorySettings",
      run: () => useThemeStore.getState().toggleDarkLight(),
    },
  ];
}

export function filterEntries<T extends { label: string; category: string }>(entries: T[], query: string): T[] {
  const q = query.toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => e.label.toLowerCase().includes(q) || e.category.toLowerCase().includes(q));
}
