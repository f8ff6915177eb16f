// What new terminals and the status bar work on. Only the local target and opening a folder
// exist so far; the other kinds arrive with the workspace menu.
import { create } from "zustand";
import { useTabStore } from "../terminal/tabStore";
import { useUiStore } from "./uiStore";

export type TargetKind = "local" | "explorer" | "ws" | "localRepo" | "pandrel" | "ssh" | "sshRepo";

export interface WorkspaceTarget {
  kind: TargetKind;
  label: string;
  path?: string;
  id?: number;
  repoPath?: string;
}

export const LOCAL_TARGET: WorkspaceTarget = { kind: "local", label: "Local" };

export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : "";
}

interface WorkspaceTargetState {
  target: WorkspaceTarget;
  setTarget(target: WorkspaceTarget): void;
}

export const useWorkspaceTarget = create<WorkspaceTargetState>()((set) => ({
  target: LOCAL_TARGET,
  setTarget(target) {
    set({ target });
  },
}));

// Opens a local terminal tab in the folder and shows the terminal. The terminal view picks the
// tab up from the tab store.
export function openLocalTerminal(path: string, idPrefix = "term"): void {
  useTabStore.getState().addTab({ id: `${idPrefix}-${Date.now()}`, title: lastSegment(path) || "Terminal", cwd: path, type: "local" });
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
}

export function openFolder(path: string): void {
  useWorkspaceTarget.getState().setTarget({ kind: "explorer", label: `Explorer: ${lastSegment(path)}`, path });
  openLocalTerminal(path);
}
