// The rules of agent mode's workspaces dialog: the folders a workspace file lists, the list
// after Add, the agents offered as buttons, and the tabs a folder or SSH host opens.
import { AGENT_CATALOG, agentInfo, DEFAULT_AGENTS } from "../../services/agentCatalog";
import { folderOfFile, resolveAgainst, type WorkspaceEntry } from "../../services/workspaces";
import type { NewTab, SshConnectionInfo } from "../../services/tabStore";

// The last segment of a path; none for "/" or "", where the caller's fallback applies.
function lastSegment(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? "";
}

export interface ParsedFolder {
  name?: string | null;
  path: string;
  resolved_path?: string | null;
}

export interface ShownFolder {
  name: string;
  path: string;
}

// A folder's place: its resolved path, else its path, a relative one joined to the folder of
// the workspace file; its name, else that path.
export function shownFolder(workspaceFile: string, f: ParsedFolder): ShownFolder {
  const path =
    f.resolved_path || (f.path.startsWith("/") ? f.path : resolveAgainst(folderOfFile(workspaceFile), f.path));
  return { name: f.name || path, path };
}

export function withFiles(list: readonly WorkspaceEntry[], files: readonly string[]): WorkspaceEntry[] {
  const out = [...list];
  for (const path of files) {
    if (!path || out.some((w) => w.path === path)) continue;
    const name = lastSegment(path).replace(/\.code-workspace$/, "") || "Workspace";
    out.push({ path, name, mainDirectory: folderOfFile(path), folders: [] });
  }
  return out;
}

// The name a picked folder gives an empty name field.
export function nameForFolder(folder: string): string {
  return lastSegment(folder) || "Workspace";
}

export const DEFAULT_QUICK_AGENTS = DEFAULT_AGENTS;

// The catalogue's agents with a true flag, in the catalogue's order; none: the defaults.
export function quickAgents(visibility: Readonly<Record<string, unknown>> | null | undefined): string[] {
  const on = AGENT_CATALOG.filter((a) => visibility && visibility[a.key] === true).map((a) => a.key);
  return on.length > 0 ? on : [...DEFAULT_QUICK_AGENTS];
}

export function localTerminalTab(folder: ShownFolder, now: number): NewTab {
  return {
    id: `t${now}`,
    title: folder.name || lastSegment(folder.path) || "Terminal",
    cwd: folder.path,
    type: "local",
  };
}

export function localAgentTab(folder: ShownFolder, agent: string, now: number): NewTab {
  return { id: `a${now}`, title: agentInfo(agent)?.name ?? agent, cwd: folder.path, type: "agent", command: agent };
}

export interface HostConnection {
  id: number;
  name?: string | null;
  host: string;
  port: number;
  username: string;
  authType?: string | null;
  keyPath?: string | null;
  passphrase?: string | null;
  defaultPath?: string | null;
}

export function hostLine(c: HostConnection): string {
  return `${c.username}@${c.host}:${c.port || 22}`;
}

export function sshConnectArgs(c: HostConnection, path?: string | null) {
  return {
    config: {
      host: c.host,
      port: c.port || 22,
      username: c.username,
      authType: c.authType || "password",
      ...(c.keyPath ? { keyPath: c.keyPath } : {}),
      ...(c.passphrase ? { passphrase: c.passphrase } : {}),
    },
    cwd: path || c.defaultPath || "~",
  };
}

// The tab a connection opens, with the login the terminal needs kept beside it in memory.
export function sshTab(
  c: HostConnection,
  sessionId: string,
  now: number,
  agent?: string,
): { tab: NewTab; info: SshConnectionInfo } {
  const name = c.name || c.host;
  const command = agent ? (agentInfo(agent)?.command ?? agent) : "";
  const tab: NewTab = agent
    ? {
        id: `agent-${now}`,
        title: `${command} - ${name}`,
        type: "agent",
        command: `ssh-${sessionId}|${command}`,
        sshConnectionId: c.id,
      }
    : { id: `ssh-${now}`, title: name, type: "ssh", command: `ssh-${sessionId}`, sshConnectionId: c.id };
  return {
    tab,
    info: {
      host: c.host,
      port: c.port || 22,
      username: c.username,
      password: c.passphrase ?? null,
      keyPath: c.keyPath ?? null,
      name,
    },
  };
}

export function hostGitRepo(c: HostConnection) {
  const path = c.defaultPath ?? "";
  return {
    key: `ssh:${c.id}:${path}`,
    name: lastSegment(path) || c.name || c.host,
    path,
    mode: "ssh" as const,
    sshConnId: c.id,
    sshHostName: c.name || c.host,
  };
}
