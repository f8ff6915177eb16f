// Navigation operations shared by the whole interface.
import { useUiStore } from "../frame/uiStore";

export function openAbout(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  ui.setActivePanel("about");
}

// In agent mode the agent shell shows the settings as its own content view; until that shell
// exists the terminal-mode centre view is used in both modes.
export function openSettings(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  ui.setActivePanel("settings");
}

export function showTerminal(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
}

export function showAgentChat(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "agentic") ui.setViewMode("agentic");
}
