// The user's workspaces as kept in the setting "workspaces", and where their folders are.
import { invoke } from "../frame/bridge";
import { loadSetting, parseJsonArray, saveSetting } from "../frame/settings";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";
import { lastSegment } from "./workspaceTarget";

export interface WorkspaceFolderEntry {
  name?: string | null;
  path: string;
  resolved_path?: string | null;
}

export interface WorkspaceEntry {
  path: string;
  name: string;
  mainDirectory: string;
  folders: WorkspaceFolderEntry[];
}

export function folderOfFile(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

// "." and empty segments are skipped, ".." drops one; the result starts with "/".
export function resolveAgainst(base: string, relative: string): string {
  const out: string[] = [];
  for (const seg of `${base}/${relative}`.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return `/${out.join("/")}`;
}

export function folderPath(folder: WorkspaceFolderEntry, mainDirectory: string): string {
  if (folder.resolved_path) return folder.resolved_path;
  if (folder.path.startsWith("/")) return folder.path;
  return resolveAgainst(mainDirectory, folder.path);
}

export function folderLabel(folder: WorkspaceFolderEntry, workspaceName: string): string {
  const p = folder.path.replace(/\\/g, "/");
  if (p === "." || p === "./" || p === "") return workspaceName;
  const parts = p.split("/").filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : p;
}

function isEntry(v: unknown): v is WorkspaceEntry {
  const e = v as Partial<WorkspaceEntry> | null;
  return typeof e === "object" && e !== null && typeof e.path === "string";
}

interface ParsedWorkspace {
  folders: { name?: string | null; path: string; resolved_path?: string | null }[];
}

// Each stored entry is read again from its file; one that cannot be read stays as stored.
export async function loadWorkspaces(): Promise<WorkspaceEntry[]> {
  const stored = (await loadSetting("workspaces", parseJsonArray, [])).filter(isEntry);
  return Promise.all(
    stored.map(async (w) => {
      try {
        const parsed = await invoke<ParsedWorkspace>("parse_workspace", { path: w.path });
        return {
          ...w,
          mainDirectory: folderOfFile(w.path),
          folders: parsed.folders.map((f) => ({ ...f, name: f.name || f.path })),
        };
      } catch {
        return w;
      }
    }),
  );
}

// Views that list the workspaces' folders follow the list in the event, not a read of the
// setting, which could come back before the save has landed.
export function saveWorkspaces(list: WorkspaceEntry[]): void {
  saveSetting("workspaces", list);
  dispatchWindowEvent(WINDOW_EVENTS.workspacesChanged, list);
}

export function workspacesOf(detail: unknown): WorkspaceEntry[] | null {
  return Array.isArray(detail) ? detail.filter(isEntry) : null;
}

// Calls `fn` with each list saved from now on; answers the function that stops it.
export function onWorkspacesChanged(fn: (list: WorkspaceEntry[]) => void, target: Window = window): () => void {
  const on = (e: Event) => {
    const list = workspacesOf((e as CustomEvent).detail);
    if (list) fn(list);
  };
  target.addEventListener(WINDOW_EVENTS.workspacesChanged, on);
  return () => target.removeEventListener(WINDOW_EVENTS.workspacesChanged, on);
}

export interface LocalRepo {
  name: string;
  path: string;
}

// Each workspace file's folder, then its folders, then the `extra` folders, each once; every one
// that git calls a repository becomes a local repository.
export async function rescanLocalRepos(
  workspaces: WorkspaceEntry[],
  extra: readonly string[] = [],
): Promise<LocalRepo[]> {
  const folders: string[] = [];
  const add = (p: string) => !folders.includes(p) && folders.push(p);
  for (const ws of workspaces) {
    const main = folderOfFile(ws.path);
    add(main);
    for (const f of ws.folders ?? []) add(folderPath(f, main));
  }
  extra.forEach(add);
  const repos: LocalRepo[] = [];
  for (const dir of folders) {
    try {
      const st = await invoke<{ repo_path?: string; repo_name?: string } | null>("git_status", { dir });
      if (st?.repo_path)
        repos.push({ name: st.repo_name || lastSegment(st.repo_path) || lastSegment(dir), path: st.repo_path });
    } catch {
      // not a repository, or git failed: left out
    }
  }
  return repos;
}
