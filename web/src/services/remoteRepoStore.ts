// Repositories on SSH hosts that the views have come across, and their status. The detected list
// is not saved: the git panel's scan finds it again each session.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import {
  loadConnections,
  loadConnectionsOrNull,
  remoteCredentials,
  type SavedConnection as SshConnection,
} from "./sshConnections";
import { lastPathSegment } from "./pathSegment";

export interface DetectedRepo {
  sshConnectionId: number;
  remotePath: string;
  repoName: string;
}

export interface GitFile {
  path: string;
  status: string;
  staged: boolean;
}

export interface RemoteRepoStatus {
  sshConnectionId: number;
  sshConnectionName: string;
  remotePath: string;
  repoName: string;
  branch: string;
  files: GitFile[];
  ahead: number;
  behind: number;
  isRemote: true;
  error?: string | null;
}

const AUTO_REFRESH_MS = 60_000;

export const repoKey = (sshConnectionId: number, remotePath: string) => `${sshConnectionId}:${remotePath}`;

// The fields every remote git command takes for one connection and repository.
function remoteArgs(c: SshConnection, repoPath: string): Record<string, unknown> {
  return { host: c.host, port: c.port, username: c.username, repoPath, ...remoteCredentials(c) };
}

// Answers replace the status with the same connection and path, so a late answer wins.
export function mergeStatus(list: RemoteRepoStatus[], next: RemoteRepoStatus): RemoteRepoStatus[] {
  const i = list.findIndex((r) => r.sshConnectionId === next.sshConnectionId && r.remotePath === next.remotePath);
  if (i < 0) return [...list, next];
  const copy = list.slice();
  copy[i] = next;
  return copy;
}

async function connectionById(id: number): Promise<SshConnection> {
  const c = (await loadConnections()).find((x) => x.id === id);
  if (!c) throw new Error("SSH connection not found");
  return c;
}

// A remote git command for the saved connection `id`, with its login fields.
export async function remoteGitCall<T>(id: number, cmd: string, args: Record<string, unknown>): Promise<T> {
  const c = await connectionById(id);
  return invoke<T>(cmd, { host: c.host, port: c.port, username: c.username, ...remoteCredentials(c), ...args });
}

interface RemoteRepoState {
  remoteRepos: RemoteRepoStatus[];
  detectedRepos: DetectedRepo[];
  loading: Record<string, boolean>;
  errors: Record<string, string>;
  addDetectedRepo(repo: DetectedRepo): void;
  removeDetectedRepo(sshConnectionId: number, remotePath: string): void;
  keepConnections(sshConnectionIds: number[]): void;
  fetchStatus(sshConnectionId: number, remotePath: string): Promise<void>;
  fetchStatusBatch(requests: { connection: SshConnection; remotePath: string }[]): Promise<void>;
  refreshAll(): Promise<void>;
  commit(sshConnectionId: number, remotePath: string, message: string): Promise<string>;
  push(sshConnectionId: number, remotePath: string): Promise<string>;
  pull(sshConnectionId: number, remotePath: string): Promise<string>;
  sync(sshConnectionId: number, remotePath: string): Promise<string>;
  switchBranch(sshConnectionId: number, remotePath: string, branch: string): Promise<string>;
  getBranches(sshConnectionId: number, remotePath: string): Promise<string[]>;
  getLog(sshConnectionId: number, remotePath: string, maxCount?: number): Promise<string>;
  getDiff(sshConnectionId: number, remotePath: string, filePath: string): Promise<string>;
  readFile(sshConnectionId: number, filePath: string): Promise<string>;
  showFile(sshConnectionId: number, remotePath: string, filePath: string): Promise<string>;
  scanAllSshConnections(): Promise<void>;
  startAutoRefresh(): void;
  stopAutoRefresh(): void;
}

let timer: ReturnType<typeof setInterval> | null = null;

export const useRemoteRepoStore = create<RemoteRepoState>()((set, get) => {
  // One of the five actions: the command, then that repository's status again.
  const action = async (id: number, path: string, cmd: string, extra: Record<string, unknown> = {}) => {
    const c = await connectionById(id);
    const out = await invoke<string>(cmd, { ...remoteArgs(c, path), ...extra });
    await get().fetchStatus(id, path);
    return typeof out === "string" ? out : JSON.stringify(out);
  };
  const read = remoteGitCall;
  return {
    remoteRepos: [],
    detectedRepos: [],
    loading: {},
    errors: {},
    addDetectedRepo(repo) {
      if (
        get().detectedRepos.some((r) => r.sshConnectionId === repo.sshConnectionId && r.remotePath === repo.remotePath)
      )
        return;
      set((s) => ({ detectedRepos: [...s.detectedRepos, repo] }));
    },
    removeDetectedRepo(sshConnectionId, remotePath) {
      const other = (r: { sshConnectionId: number; remotePath: string }) =>
        !(r.sshConnectionId === sshConnectionId && r.remotePath === remotePath);
      set((s) => ({ detectedRepos: s.detectedRepos.filter(other), remoteRepos: s.remoteRepos.filter(other) }));
    },
    // After a connection is deleted its repositories can be neither refreshed nor opened, and the
    // header menu would offer them as targets with an id that no longer resolves.
    keepConnections(sshConnectionIds) {
      const live = new Set(sshConnectionIds);
      const s = get();
      const detected = s.detectedRepos.filter((r) => live.has(r.sshConnectionId));
      const repos = s.remoteRepos.filter((r) => live.has(r.sshConnectionId));
      if (detected.length !== s.detectedRepos.length || repos.length !== s.remoteRepos.length) {
        set({ detectedRepos: detected, remoteRepos: repos });
      }
    },
    async fetchStatus(sshConnectionId, remotePath) {
      const key = repoKey(sshConnectionId, remotePath);
      set((s) => ({ loading: { ...s.loading, [key]: true } }));
      try {
        const c = await connectionById(sshConnectionId);
        const st = await invoke<RemoteRepoStatus>("remote_git_status", {
          host: c.host,
          port: c.port,
          username: c.username,
          sshConnectionId,
          sshConnectionName: c.name ?? "",
          repoPath: remotePath,
          ...remoteCredentials(c),
        });
        set((s) => {
          const errors = { ...s.errors };
          delete errors[key];
          return { remoteRepos: mergeStatus(s.remoteRepos, st), errors };
        });
      } catch (err) {
        const text = err instanceof Error ? err.message : String(err ?? "");
        set((s) => ({ errors: { ...s.errors, [key]: text || "Failed to fetch status" } }));
      } finally {
        set((s) => ({ loading: { ...s.loading, [key]: false } }));
      }
    },
    async fetchStatusBatch(requests) {
      if (requests.length === 0) return;
      try {
        const answers = await invoke<RemoteRepoStatus[]>("remote_git_status_batch", {
          repos: requests.map(({ connection: c, remotePath }) => ({
            sshConnectionId: c.id,
            sshConnectionName: c.name ?? "",
            host: c.host,
            port: c.port,
            username: c.username,
            ...remoteCredentials(c),
            remotePath,
          })),
        });
        set((s) => {
          let list = s.remoteRepos;
          for (const a of answers ?? []) list = mergeStatus(list, a);
          return { remoteRepos: list };
        });
      } catch (err) {
        console.warn("remote_git_status_batch failed", err);
      }
    },
    async refreshAll() {
      const connections = await loadConnectionsOrNull();
      if (!connections) return;
      // A scan still running when its connection was deleted adds that connection's repositories
      // after the delete dropped them; they go here.
      get().keepConnections(connections.map((c) => c.id));
      const requests = get().detectedRepos.flatMap((d) => {
        const connection = connections.find((c) => c.id === d.sshConnectionId);
        return connection ? [{ connection, remotePath: d.remotePath }] : [];
      });
      await get().fetchStatusBatch(requests);
    },
    commit: (id, path, message) => action(id, path, "remote_git_commit", { message }),
    push: (id, path) => action(id, path, "remote_git_push"),
    pull: (id, path) => action(id, path, "remote_git_pull"),
    sync: (id, path) => action(id, path, "remote_git_sync"),
    switchBranch: (id, path, branch) => action(id, path, "remote_git_switch_branch", { branch }),
    getBranches: (id, path) => read<string[]>(id, "remote_git_branch_list", { repoPath: path }),
    getLog: (id, path, maxCount = 20) => read<string>(id, "remote_git_log", { repoPath: path, maxCount }),
    getDiff: (id, path, filePath) => read<string>(id, "remote_git_diff", { repoPath: path, filePath }),
    readFile: (id, filePath) => read<string>(id, "remote_git_read_file", { filePath }),
    showFile: (id, path, filePath) => read<string>(id, "remote_git_show", { repoPath: path, filePath }),
    async scanAllSshConnections() {
      const connections = await loadConnectionsOrNull();
      if (!connections) return;
      await Promise.all(
        connections.map(async (c) => {
          try {
            const paths = await invoke<string[]>("remote_scan_repos", {
              host: c.host,
              port: c.port,
              username: c.username,
              ...remoteCredentials(c),
              basePath: c.defaultPath || "/",
            });
            for (const p of paths ?? [])
              get().addDetectedRepo({ sshConnectionId: c.id, remotePath: p, repoName: lastPathSegment(p) });
          } catch (err) {
            console.warn(`remote_scan_repos failed for ${c.name || c.host}`, err);
          }
        }),
      );
      if (get().detectedRepos.length > 0) await get().refreshAll();
    },
    startAutoRefresh() {
      if (timer) clearInterval(timer);
      timer = setInterval(() => {
        if (document.visibilityState === "visible") void get().refreshAll();
      }, AUTO_REFRESH_MS);
    },
    stopAutoRefresh() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
});
