// The left panels in the order of the activity bar, and which of them a page may show.

export interface PanelDef {
  id: string;
  titleKey: string;
  icon: string;
  // "controlPanel": only while the control panel is configured
  needs?: "controlPanel" | "controlPanelBrowser" | "explorer" | "search";
}

export const LEFT_PANELS: readonly PanelDef[] = [
  { id: "workspaces", titleKey: "sidebar:workspaces", icon: "▦" },
  { id: "projects", titleKey: "sidebar:projects", icon: "☰", needs: "controlPanel" },
  { id: "explorer", titleKey: "sidebar:explorer", icon: "❏", needs: "explorer" },
  { id: "search", titleKey: "sidebar:search", icon: "⌕", needs: "search" },
  { id: "git", titleKey: "sidebar:git", icon: "⎇" },
  { id: "ci-pipelines", titleKey: "sidebar:ciPipelines", icon: "⟳" },
  { id: "run-debug", titleKey: "sidebar:runDebug", icon: "▷" },
  { id: "database", titleKey: "sidebar:database", icon: "⛁" },
  { id: "ssh", titleKey: "sidebar:ssh", icon: "⇄" },
  { id: "browser", titleKey: "sidebar:browser", icon: "◎", needs: "controlPanelBrowser" },
  { id: "cross-ai", titleKey: "sidebar:crossAi", icon: "✣", needs: "controlPanel" },
  { id: "mcp", titleKey: "sidebar:mcp", icon: "⧉", needs: "controlPanel" },
  { id: "simulator-preview", titleKey: "sidebar:simulatorPreview", icon: "▭" },
  { id: "remote-access", titleKey: "sidebar:remoteAccess", icon: "⌁", needs: "controlPanel" },
  { id: "ai-services-dashboard", titleKey: "sidebar:aiServices", icon: "✦", needs: "controlPanel" },
  { id: "scheduled-reports", titleKey: "sidebar:scheduledReports", icon: "◷", needs: "controlPanel" },
  { id: "scheduled-tasks", titleKey: "sidebar:scheduledTasks", icon: "⏲", needs: "controlPanel" },
];

export interface PanelConditions {
  controlPanel: boolean;
  browserFlag: boolean;
  showExplorer: boolean;
  showSearch: boolean;
}

export function panelShown(panel: PanelDef, c: PanelConditions): boolean {
  switch (panel.needs) {
    case "controlPanel":
      return c.controlPanel;
    case "controlPanelBrowser":
      return c.controlPanel && c.browserFlag;
    case "explorer":
      return c.showExplorer;
    case "search":
      return c.showSearch;
    default:
      return true;
  }
}

export function visiblePanels(c: PanelConditions): PanelDef[] {
  return LEFT_PANELS.filter((p) => panelShown(p, c));
}

// A browser panel without its flag, or a panel that no longer exists, falls back to workspaces.
export function effectiveLeftPanel(panel: string, browserFlag: boolean): string {
  if ((panel === "browser" && !browserFlag) || panel === "ai-coding") return "workspaces";
  return panel;
}

// Narrow windows, and phones and small tablets, show the left panel as a drawer over the centre.
export function leftPanelIsDrawer(device: { width: number; isMobile: boolean }): boolean {
  return device.width <= 960 || (device.isMobile && device.width <= 1024);
}

// The head of a drawer offers the few panels one reaches for most; a tablet, which keeps the
// panel beside the centre when wide enough, adds the remote ones.
export function quickSwitches(drawer: boolean, tablet: boolean, controlPanel: boolean): PanelDef[] {
  const ids = ["workspaces", "search", "git"];
  if (tablet && !drawer) ids.push("ssh", ...(controlPanel ? ["cross-ai"] : []));
  return ids.map((id) => LEFT_PANELS.find((p) => p.id === id)!);
}
