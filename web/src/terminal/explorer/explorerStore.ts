// What the explorer panel and the workspace folders' trees share: the selection, the clipboard
// of cut or copied paths, and the refresh counter that makes every local tree reload.
import { create } from "zustand";

// A row of a tree: the entry it shows, for the actions on it.
export interface TreeTarget {
  path: string;
  isDir: boolean;
  name: string;
}

export interface ExplorerClipboard {
  paths: string[];
  action: "copy" | "cut";
}

interface ExplorerState {
  selectedPath: string | null;
  clipboard: ExplorerClipboard | null;
  refreshVersion: number;
  select(path: string | null): void;
  setClipboard(clipboard: ExplorerClipboard | null): void;
  refresh(): void;
}

export const useExplorerStore = create<ExplorerState>()((set) => ({
  selectedPath: null,
  clipboard: null,
  refreshVersion: 0,
  select: (path) => set({ selectedPath: path }),
  setClipboard: (clipboard) => set({ clipboard }),
  refresh: () => set((s) => ({ refreshVersion: s.refreshVersion + 1 })),
}));

export const REFRESH_INTERVAL_MS = 30000;

// The main window's one timer: every 30 s, while the page is seen and a root is open, every local
// tree reloads what it shows, so files made outside the application appear.
export function startExplorerRefresh(hasRoot: () => boolean): () => void {
  const timer = setInterval(() => {
    if (document.visibilityState === "visible" && hasRoot()) useExplorerStore.getState().refresh();
  }, REFRESH_INTERVAL_MS);
  return () => clearInterval(timer);
}

export function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "/" : trimmed.slice(0, at);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

// The part of a name a rename dialog selects: up to the last dot, or all of it when the dot is
// first (".env") or absent.
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, name.length];
}

export interface PastePlan {
  source: string;
  destination: string;
}

// Paste puts each path into the root under its own name. A destination equal to or inside its
// source is skipped: copying a file onto itself would truncate it, and a folder into itself never
// ends.
export function planPaste(paths: readonly string[], root: string): { plan: PastePlan[]; skipped: PastePlan[] } {
  const plan: PastePlan[] = [];
  const skipped: PastePlan[] = [];
  for (const source of paths) {
    const name = source.replace(/\/+$/, "").split("/").pop() ?? "";
    const destination = joinPath(root, name);
    const src = source.replace(/\/+$/, "");
    if (destination === src || destination.startsWith(`${src}/`)) skipped.push({ source, destination });
    else plan.push({ source, destination });
  }
  return { plan, skipped };
}

export function isZipName(name: string): boolean {
  return name.toLowerCase().endsWith(".zip");
}
