// Navigation operations shared by the whole interface.
import { useAgentLayoutStore } from "../agent/shell/agentLayoutStore";
import { useUiStore } from "../frame/uiStore";
import { focusActiveTerminal } from "../terminal/terminalHosts";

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
    useAgentLayoutStore.getState().setContentView("settings");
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
