// What new terminals and the status bar work on. Only the local target, opening a folder and
// the recent folders exist so far; the other kinds arrive with the workspace menu.
import { create } from "zustand";
import { useTabStore } from "../terminal/tabStore";
import { invoke } from "./bridge";
import { saveSetting } from "./settings";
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

// Recently opened folders and workspace files, newest first, kept in `workspaceHistory`.
export type HistoryKind = "folder" | "ws";

export interface HistoryEntry {
  path: string;
  name: string;
  kind: HistoryKind;
  ts: number;
}

export const HISTORY_LIMIT = 15;

export function withHistoryEntry(list: readonly HistoryEntry[], path: string, name: string | undefined, kind: HistoryKind, ts: number): HistoryEntry[] {
  const entry: HistoryEntry = { path, name: name || lastSegment(path) || path, kind, ts };
  return [entry, ...list.filter((e) => !(e.path === path && e.kind === kind))].slice(0, HISTORY_LIMIT);
}

function isHistoryEntry(v: unknown): v is HistoryEntry {
  const e = v as Partial<HistoryEntry> | null;
  return typeof e === "object" && e !== null && typeof e.path === "string" && (e.kind === "folder" || e.kind === "ws");
}

let history: Promise<HistoryEntry[]> | null = null;

// The stored list is read before the first addition so that an addition never drops it; an
// unreadable or unparsable list counts as empty.
function storedHistory(): Promise<HistoryEntry[]> {
  history ??= invoke<string | null>("get_setting", { key: "workspaceHistory" })
    .then((text) => {
      const parsed: unknown = typeof text === "string" ? JSON.parse(text) : [];
      return Array.isArray(parsed) ? parsed.filter(isHistoryEntry) : [];
    })
    .catch(() => []);
  return history;
}

export function resetHistoryForTests(): void {
  history = null;
}

// Additions chain on one another, so two quick ones both end up in the list.
export async function addToHistory(path: string, name: string | undefined, kind: HistoryKind): Promise<void> {
  const next = storedHistory().then((list) => withHistoryEntry(list, path, name, kind, Date.now()));
  history = next;
  saveSetting("workspaceHistory", await next);
}
