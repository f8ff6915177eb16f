// Where the panel's repositories come from: the saved workspaces' git folders, the control
// panel's repositories and the SSH hosts' repositories of the git views.
import { invoke } from "../../frame/bridge";
import { loadSetting, parseJsonArray } from "../../frame/settings";
import type { DetectedRepo, RemoteRepoStatus } from "../../services/remoteRepoStore";
import type { SavedConnection } from "../../services/sshConnections";
import {
  type CiRepo,
  lastSegment,
  ownerRepoFromUrl,
  panelRepoEntry,
  providerFromUrl,
  splitOwnerRepo,
  branchList,
  workspaceFolders,
} from "./ciRepos";
import type { PanelRequest } from "./ciClient";
import type { SshTarget } from "./ciTypes";

interface LocalStatus {
  repo_path?: string;
  repo_name?: string;
  branch?: string;
}

interface CommandOutput {
  stdout: string;
  code: number | null;
}

export async function localRepos(): Promise<CiRepo[]> {
  const folders = workspaceFolders(await loadSetting("workspaces", parseJsonArray, []));
  const found = await Promise.all(
    folders.map(async (dir): Promise<CiRepo | null> => {
      let st: LocalStatus | null;
      try {
        st = await invoke<LocalStatus>("git_status", { dir });
      } catch {
        return null;
      }
      if (!st?.repo_path) return null;
      let url = "";
      try {
        const out = await invoke<CommandOutput>("run_command", {
          cmd: "git",
          args: ["remote", "get-url", "origin"],
          cwd: dir,
        });
        if (out.code === 0) url = out.stdout.trim();
      } catch {
        url = "";
      }
      const name = st.repo_name || lastSegment(dir);
      const { owner, repo } = splitOwnerRepo(st.repo_name ?? "");
      return {
        key: `local:${dir}`,
        name,
        owner,
        repo,
        provider: url ? providerFromUrl(url) : null,
        mode: "local",
        localPath: dir,
        defaultBranch: st.branch || "main",
      };
    }),
  );
  return found.filter((r): r is CiRepo => r !== null);
}

export async function panelRepos(panel: PanelRequest): Promise<CiRepo[]> {
  const answer = (await panel("/api/v2/AICodingChat/GetAvailableRepositories")) as {
    returnObject?: unknown;
    data?: unknown;
  } | null;
  const list = Array.isArray(answer?.returnObject)
    ? answer.returnObject
    : Array.isArray(answer?.data)
      ? answer.data
      : [];
  return list.map(panelRepoEntry).filter((r): r is CiRepo => r !== null);
}

export function sshRepos(
  saved: RemoteRepoStatus[],
  detected: DetectedRepo[],
  connections: SavedConnection[],
): CiRepo[] {
  const seen = new Set<string>();
  const out: CiRepo[] = [];
  const add = (connId: number, path: string, repoName: string, branch: string) => {
    const conn = connections.find((c) => c.id === connId);
    const host = conn?.host || String(connId);
    const id = `${host}:${path}`;
    if (seen.has(id)) return;
    seen.add(id);
    const name = repoName || lastSegment(path);
    const { owner, repo } = splitOwnerRepo(name);
    out.push({
      key: `ssh:${id}`,
      name,
      owner,
      repo,
      provider: null,
      mode: "ssh",
      sshConnId: connId,
      remotePath: path,
      defaultBranch: branch || "main",
    });
  };
  for (const r of saved) add(r.sshConnectionId, r.remotePath, r.repoName, r.branch);
  for (const r of detected) add(r.sshConnectionId, r.remotePath, r.repoName, "");
  return out;
}

export const RESOLVE_CACHE_MS = 60_000;
const resolved = new Map<string, { at: number; url: string | null }>();

// The origin of a repository on an SSH host gives its provider, owner and name; answers and
// failures alike are kept for a minute.
export async function resolveSshRepo(r: CiRepo, conn: SavedConnection | undefined, now = Date.now()): Promise<CiRepo> {
  if (!conn || !r.remotePath) return r;
  const key = `${conn.id}:${r.remotePath}`;
  let hit = resolved.get(key);
  if (!hit || now - hit.at >= RESOLVE_CACHE_MS) {
    let url: string | null = null;
    try {
      url = await invoke<string>("remote_git_remote_url", {
        host: conn.host,
        port: conn.port,
        username: conn.username,
        password: conn.authType === "password" ? conn.passphrase : null,
        keyPath: conn.authType === "key" ? conn.keyPath : null,
        repoPath: r.remotePath,
      });
    } catch {
      url = null;
    }
    hit = { at: now, url: typeof url === "string" && url.trim() ? url.trim() : null };
    resolved.set(key, hit);
  }
  if (!hit.url) return r;
  const or = ownerRepoFromUrl(hit.url);
  return {
    ...r,
    provider: r.provider ?? providerFromUrl(hit.url),
    owner: or?.owner ?? r.owner,
    repo: or?.repo ?? r.repo,
    name: or ? `${or.owner}/${or.repo}` : r.name,
  };
}

// A repository's local branches (git in its folder, or over SSH on its host); none on failure.
export async function repoBranches(repo: CiRepo, sshTarget: SshTarget | null): Promise<string[]> {
  let list: string[] = [];
  try {
    if (repo.mode === "local" && repo.localPath) {
      const out = await invoke<CommandOutput>("run_command", {
        cmd: "git",
        args: ["branch", "--list", "--format=%(refname:short)"],
        cwd: repo.localPath,
      });
      list = branchList(out);
    } else if (repo.mode === "ssh" && sshTarget && repo.remotePath) {
      list = await invoke<string[]>("remote_git_branch_list", {
        ...sshTarget,
        password: sshTarget.password ?? null,
        keyPath: sshTarget.keyPath ?? null,
        repoPath: repo.remotePath,
      });
    }
  } catch {
    list = [];
  }
  return list;
}
