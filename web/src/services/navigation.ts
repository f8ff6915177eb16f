// Navigation operations shared by the whole interface.
import { useUiStore } from "../frame/uiStore";
import { focusActiveTerminal } from "./terminalHosts";

// Agent mode shows the settings in its own frame, which says how when its state is made
// (agent/shell/agentLayoutStore.ts, loaded with the page).
let showAgentSettings: () => void = () => {};

export function setAgentSettingsView(show: () => void): void {
  showAgentSettings = show;
}

export function openAbout(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  ui.setActivePanel("about");
}

// In agent mode the settings open over the chat as the agent shell's content view, so the mode
// is not left; in terminal mode they are the centre view.
export function openSettings(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode === "agentic") {
    showAgentSettings();
    return;
  }
  ui.setActivePanel("settings");
}

// The terminal view hands the keyboard to its terminal when it comes to the front; when it was in
// front already, asking for it again does the same.
export function showTerminal(): void {
  const ui = useUiStore.getState();
  const shown = ui.viewMode === "terminal" && ui.activePanel === "terminal";
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
  if (shown) focusActiveTerminal();
}

export function showAgentChat(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "agentic") ui.setViewMode("agentic");
}
