// What the git panel decides without the core: which folders to ask, which cards to show, the
// colours of a file status, and the line that starts an agent on a commit from the words the
// core answers for it.
import { folderOfFile, folderPath, type WorkspaceEntry } from "../../services/workspaces";
import type { GitFile } from "../../services/remoteRepoStore";

export type RepoKind = "local" | "remote" | "pandrel";

export interface RepoCard {
  kind: RepoKind;
  key: string;
  name: string;
  path: string;
  branch: string;
  files: GitFile[];
  ahead: number;
  behind: number;
  // 0 for repositories on this machine.
  sshConnectionId: number;
  label?: string;
  error?: string | null;
  isWorktree?: boolean;
  worktreeOf?: string | null;
  // The branch's upstream as this machine's status names it; null when the branch has none,
  // absent where the status does not say (an SSH host's).
  upstream?: string | null;
}

// Each workspace file's folder, then its folders (a relative one joined to that folder), once each.
export function workspaceFolders(workspaces: WorkspaceEntry[]): string[] {
  const out: string[] = [];
  const add = (p: string) => {
    if (p && !out.includes(p)) out.push(p);
  };
  for (const ws of workspaces) {
    const main = folderOfFile(ws.path);
    add(main);
    for (const f of ws.folders ?? []) add(folderPath(f, main));
  }
  return out;
}

// The folders whose repositories the panel shows: the workspaces' folders, then the folder
// open in the explorer.
export function localFolders(workspaces: WorkspaceEntry[], explorerRoot: string | null): string[] {
  const out = workspaceFolders(workspaces);
  if (explorerRoot && !out.includes(explorerRoot)) out.push(explorerRoot);
  return out;
}

export const hasWork = (c: RepoCard) => c.files.length > 0 || c.ahead > 0;

export const visibleCards = (cards: RepoCard[], hideUpToDate: boolean) =>
  hideUpToDate ? cards.filter(hasWork) : cards;

export const changedFileCount = (cards: RepoCard[]) => cards.reduce((n, c) => n + c.files.length, 0);

export const isClean = (c: RepoCard) => c.files.length === 0 && c.ahead === 0 && c.behind === 0 && !c.error;

// A branch without an upstream has nothing to be level with: its commits may be only here.
export const lacksUpstream = (c: RepoCard) => c.upstream === null && !c.error;

// What the card's foot says when nothing is to be committed: its commits to push, that it has
// no upstream, or that it is up to date.
export function cardStanding(c: RepoCard): "push" | "noUpstream" | "upToDate" {
  if (c.ahead > 0) return "push";
  return lacksUpstream(c) ? "noUpstream" : "upToDate";
}

export function statusColor(status: string): string {
  const s = status.trim().charAt(0);
  if (s === "U" || s === "?") return "#ffc107";
  if (s === "M" || s === "A") return "#4caf50";
  if (s === "D") return "#f44336";
  if (s === "R") return "#2196f3";
  if (s === "C") return "#9c27b0";
  return "#6b7280";
}

export function commitInstruction(message: string): string {
  const m = message.trim();
  return m
    ? `Stage all changes, commit with message "${m}", and push to remote.`
    : "Stage all changes, generate a commit message based on the changes, commit, and push to remote.";
}

// The words the core puts before a prompt the agent is to work on at once (`cli_capabilities`
// asked with `promptArgs`); an answer without them gives none.
export function promptArgsOf(answer: unknown): string[] {
  const words = (answer as { promptArgs?: unknown } | null)?.promptArgs;
  return Array.isArray(words) ? words.filter((w): w is string => typeof w === "string") : [];
}

// One shell word whatever the text holds: single quotes, each embedded one written as '\''.
export const shellWord = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

// The line typed into a host's shell to start an agent on the commit.
export function remoteAgentLine(agentKey: string, promptArgs: readonly string[], instruction: string): string {
  return [agentKey, ...promptArgs, shellWord(instruction)].join(" ") + "\n";
}
