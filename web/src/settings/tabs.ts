// The tabs of the settings view in their groups, and which of them a page shows.

export type SettingsGroup = "General" | "Integrations" | "AI" | "System";

export interface SettingsTabDef {
  id: string;
  labelKey: string;
  group: SettingsGroup;
  icon: string;
  desktopOnly?: boolean;
  controlPanel?: boolean;
}

export const SETTINGS_GROUPS: readonly { group: SettingsGroup; headingKey: string }[] = [
  { group: "General", headingKey: "settings:groupGeneral" },
  { group: "Integrations", headingKey: "settings:groupIntegrations" },
  { group: "AI", headingKey: "settings:groupAi" },
  { group: "System", headingKey: "settings:groupSystem" },
];

export const SETTINGS_TABS: readonly SettingsTabDef[] = [
  { id: "general", labelKey: "settings:general", group: "General", icon: "⚙" },
  { id: "cli-tools", labelKey: "settings:cliTools", group: "Integrations", icon: ">_", desktopOnly: true },
  { id: "control-plane", labelKey: "settings:controlPlane", group: "Integrations", icon: "☁" },
  { id: "ostra-account", labelKey: "settings:ostraAccount", group: "Integrations", icon: "☺" },
  { id: "ai-agents", labelKey: "settings:aiAgents", group: "AI", icon: "✦" },
  { id: "ai-settings", labelKey: "agentic:aiSettings", group: "AI", icon: "✧", controlPanel: true },
  // Named apart from the local "AI Agents" tab, which is listed with it.
  { id: "ai-pandrel-agents", labelKey: "settings:pandrelAiAgents", group: "AI", icon: "✶", controlPanel: true },
  { id: "ai-agent-config", labelKey: "agentic:agentConfig", group: "AI", icon: "⚒", controlPanel: true },
  { id: "advanced", labelKey: "settings:advanced", group: "System", icon: "⚑" },
  { id: "about", labelKey: "about:about", group: "System", icon: "ℹ" },
];

export interface TabConditions {
  desktop: boolean;
  controlPanel: boolean;
}

export function availableTabs(c: TabConditions): SettingsTabDef[] {
  return SETTINGS_TABS.filter((tab) => (!tab.desktopOnly || c.desktop) && (!tab.controlPanel || c.controlPanel));
}

// The trimmed text against the translated label (any case) or the id (lower case).
export function searchTabs(
  tabs: SettingsTabDef[],
  query: string,
  label: (tab: SettingsTabDef) => string,
): SettingsTabDef[] {
  const q = query.trim().toLowerCase();
  if (!q) return tabs;
  return tabs.filter((tab) => label(tab).toLowerCase().includes(q) || tab.id.includes(q));
}

// A stored id that is no tab, or a control-panel tab without the control panel, shows General.
export function effectiveTab(id: string, controlPanel: boolean): string {
  const tab = SETTINGS_TABS.find((t) => t.id === id);
  if (!tab || (tab.controlPanel && !controlPanel)) return "general";
  return id;
}
