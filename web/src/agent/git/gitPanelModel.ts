// The rules of agent mode's git panel, apart from the view: which repositories it offers, what a
// status answer becomes, the file rail's groups, and the prompt an "AI commit" hands to an agent.
import {
  folderOfFile,
  resolveAgainst,
  type WorkspaceEntry,
  type WorkspaceFolderEntry,
} from "../../services/workspaces";
import { DEFAULT_AGENTS } from "../../services/agentCatalog";
import { lastPathSegment } from "../../services/pathSegment";

export type GitRepoMode = "local" | "ssh";

export interface AgentGitRepo {
  key: string;
  name: string;
  path: string;
  mode: GitRepoMode;
  sshConnId?: number;
  sshHostName?: string;
}

export interface PanelFile {
  path: string;
  status: string;
  staged: boolean;
}

export interface PanelChange {
  path: string;
  status: string;
  additions?: number;
  deletions?: number;
  diff?: string;
}

export interface PanelStatus {
  repo_path: string;
  repo_name: string;
  branch: string;
  files: PanelFile[];
  ahead: number;
  behind: number;
}

// A workspace folder's place on disk: its resolved path, else its path, a relative one taken
// from the workspace file's folder.
export function workspaceFolderPath(workspaceFile: string, folder: WorkspaceFolderEntry): string {
  if (folder.resolved_path) return folder.resolved_path;
  if (folder.path.startsWith("/")) return folder.path;
  return resolveAgainst(folderOfFile(workspaceFile), folder.path);
}

export function workspaceFolderPaths(workspaces: readonly WorkspaceEntry[]): string[] {
  const out: string[] = [];
  for (const ws of workspaces) {
    for (const f of ws.folders ?? []) {
      if (!f || typeof f.path !== "string") continue;
      const p = workspaceFolderPath(ws.path, f);
      if (p && !out.includes(p)) out.push(p);
    }
  }
  return out;
}

export interface SshRepoSource {
  sshConnectionId: number;
  remotePath: string;
  repoName?: string;
}

// The panel's list: the workspace folders git answered for, then the SSH repositories the
// remote-repository store knows. A key is offered once; an entry without a path is skipped.
export function panelRepos(
  localFolders: readonly string[],
  ssh: readonly (readonly SshRepoSource[])[],
  connections: readonly { id: number; name?: string; host?: string }[],
  gitChanges: "all" | "ssh-only",
): AgentGitRepo[] {
  const out: AgentGitRepo[] = [];
  const seen = new Set<string>();
  const add = (r: AgentGitRepo) => {
    if (!r.path || seen.has(r.key)) return;
    seen.add(r.key);
    out.push(r);
  };
  for (const path of localFolders) {
    add({ key: `local:${path}`, name: lastPathSegment(path), path, mode: gitChanges === "all" ? "local" : "ssh" });
  }
  for (const list of ssh) {
    for (const r of list) {
      const conn = connections.find((c) => c.id === r.sshConnectionId);
      add({
        key: `ssh:${r.sshConnectionId}:${r.remotePath}`,
        name: r.repoName || lastPathSegment(r.remotePath),
        path: r.remotePath,
        mode: "ssh",
        sshConnId: r.sshConnectionId,
        ...(conn ? { sshHostName: conn.name || conn.host || "" } : {}),
      });
    }
  }
  return out;
}

// A folder chosen with "Browse folder…".
export function browsedRepo(path: string, gitChanges: "all" | "ssh-only"): AgentGitRepo {
  return { key: `local:${path}`, name: lastPathSegment(path), path, mode: gitChanges === "all" ? "local" : "ssh" };
}

export interface ChatContext {
  repoName?: string;
  repoMode?: string;
  repoPath?: string;
  repoKey?: string;
  sshConnId?: number | null;
}

// The repository the chat announced, unless it is a control-panel one or already chosen.
export function repoFromContext(ctx: ChatContext | null | undefined, current: string | null): AgentGitRepo | null {
  if (!ctx || !ctx.repoPath) return null;
  const mode = ctx.repoMode;
  if (mode !== "local" && mode !== "ssh") return null;
  const key = ctx.repoKey || `${mode}:${ctx.repoPath}`;
  if (key.startsWith("pdl:") || key === current) return null;
  const repo: AgentGitRepo = { key, name: ctx.repoName || lastPathSegment(ctx.repoPath), path: ctx.repoPath, mode };
  if (mode === "ssh" && typeof ctx.sshConnId === "number") repo.sshConnId = ctx.sshConnId;
  return repo;
}

export function isAgentGitRepo(v: unknown): v is AgentGitRepo {
  const r = v as Partial<AgentGitRepo> | null;
  return (
    typeof r === "object" &&
    r !== null &&
    typeof r.key === "string" &&
    typeof r.path === "string" &&
    (r.mode === "local" || r.mode === "ssh")
  );
}

export interface RemoteStatusAnswer {
  remotePath?: string;
  repoName?: string;
  branch?: string;
  files?: PanelFile[];
  ahead?: number;
  behind?: number;
}

export function statusFromRemote(
  a: RemoteStatusAnswer,
  repo: AgentGitRepo,
): { status: PanelStatus; changes: PanelChange[] } {
  const files = (a.files ?? []).map((f) => ({ path: f.path, status: f.status, staged: !!f.staged }));
  return {
    status: {
      repo_path: a.remotePath || repo.path,
      repo_name: a.repoName || repo.name,
      branch: a.branch || "HEAD",
      files,
      ahead: a.ahead || 0,
      behind: a.behind || 0,
    },
    changes: files.map((f) => ({ path: f.path, status: f.status })),
  };
}

// Ignored files are no change to commit.
export function withoutIgnored<T extends { status: string }>(list: readonly T[]): T[] {
  return list.filter((f) => f.status !== "I");
}

export function keptSelection(current: string | null, files: readonly { path: string }[]): string | null {
  if (current && files.some((f) => f.path === current)) return current;
  return files[0]?.path ?? null;
}

export const STATUS_STYLES: Readonly<Record<string, { color: string; label: string }>> = {
  M: { color: "#f59e0b", label: "agentic:stateModified" },
  A: { color: "#22c55e", label: "agentic:stateAdded" },
  D: { color: "#ef4444", label: "agentic:stateDeleted" },
  R: { color: "#8b5cf6", label: "agentic:stateRenamed" },
  C: { color: "#06b6d4", label: "agentic:stateCopied" },
  U: { color: "#6b7280", label: "agentic:stateUntracked" },
  I: { color: "#6b7280", label: "agentic:stateIgnored" },
  "??": { color: "#6b7280", label: "agentic:stateUntracked" },
  "!!": { color: "#6b7280", label: "agentic:stateIgnored" },
};

export const MUTED_STATUS_COLOR = "#6b7280";

export function statusColor(letter: string): string {
  return STATUS_STYLES[letter]?.color ?? MUTED_STATUS_COLOR;
}

// The label of a state, translated by `t`; a letter the table does not know is shown as it is.
export function statusLabel(letter: string, t: (key: string) => string): string {
  const s = STATUS_STYLES[letter];
  return s ? t(s.label) : letter;
}

export interface RailGroups<T> {
  staged: T[];
  changed: T[];
}

export function railGroups<T extends PanelFile>(files: readonly T[], filter: string): RailGroups<T> {
  const q = filter.trim().toLowerCase();
  const shown = q ? files.filter((f) => f.path.toLowerCase().includes(q)) : files;
  return { staged: shown.filter((f) => f.staged), changed: shown.filter((f) => !f.staged) };
}

export function changeTotals(changes: readonly PanelChange[]): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const c of changes) {
    additions += c.additions ?? 0;
    deletions += c.deletions ?? 0;
  }
  return { additions, deletions };
}

// "name", the two folders before it, for a rail row.
export function pathParts(path: string): { name: string; dirs: string } {
  const parts = path.split("/").filter(Boolean);
  const name = parts.pop() ?? path;
  return { name, dirs: parts.slice(-2).join("/") };
}

// The agents that get an "AI commit" button, from a visibility map (the setting or an event).
export function commitAgents(map: Readonly<Record<string, unknown>> | null | undefined): string[] {
  if (!map || typeof map !== "object" || Array.isArray(map)) return [...DEFAULT_AGENTS];
  return Object.entries(map)
    .filter(([, on]) => on === true)
    .map(([k]) => k);
}

export function aiCommitPrompt(
  repoPath: string,
  repoName: string,
  branch: string | null | undefined,
  files: readonly { path: string; status: string }[],
  t: (key: string) => string,
): string {
  const lines = [
    `Review the git changes in ${repoPath} and create a meaningful commit message, then commit and push all changes.`,
    `Repository: ${repoName}`,
    `Branch: ${branch ?? ""}`,
    "",
    "Git changes:",
    ...(files.length > 0 ? files.map((f) => `  ${statusLabel(f.status, t)}: ${f.path}`) : ["No changes"]),
    "",
    `Please: 1) analyze the changes, 2) write a concise conventional commit message, 3) stage all changed files, 4) commit, 5) push to origin/${branch || "main"}.`,
  ];
  return lines.join("\n");
}

// The local commit takes the index alone when the user staged something: the rail shows what
// is left out, and a commit that added it anyway would publish it with the next push.
export function localCommitArgs(dir: string, message: string, files: readonly PanelFile[]): Record<string, unknown> {
  return files.some((f) => f.staged) ? { dir, message, stagedOnly: true } : { dir, message };
}
