// The user's workspaces as kept in the setting "workspaces", and where their folders are.
import { invoke } from "../../frame/bridge";
import { loadSetting, parseJsonArray, saveSetting } from "../../frame/settings";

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

export function saveWorkspaces(list: WorkspaceEntry[]): void {
  saveSetting("workspaces", list);
}
