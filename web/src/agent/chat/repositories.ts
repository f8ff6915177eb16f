// The repositories a turn can run in: SSH repositories the git views know, and the local ones
// found in the user's workspaces.
import { loadSetting, parseJsonArray } from "../../frame/settings";
import { repoKey as targetRepoKey, type WorkspaceTarget } from "../../services/workspaceTarget";
import type { WorkspaceEntry } from "../../services/workspaces";
import { lastPathSegment } from "../../services/pathSegment";
import type { RepoTarget } from "./chatTypes";

export type ParsedRepoKey =
  { mode: "local"; path: string } | { mode: "ssh"; connId: number; path: string } | { mode: "pandrel"; path: string };

export const localRepoKey = (path: string) => `local:${path}`;
export const sshRepoKey = (connId: number, path: string) => `ssh:${connId}:${path}`;

// A stored key comes back only in one of its three forms; anything else is no repository.
export function parseRepoKey(key: string | null | undefined): ParsedRepoKey | null {
  if (!key) return null;
  if (key.startsWith("local:")) {
    const path = key.slice(6);
    return path.startsWith("/") ? { mode: "local", path } : null;
  }
  const ssh = /^ssh:(\d+):(\/.*)$/.exec(key);
  if (ssh) {
    const connId = Number(ssh[1]);
    return Number.isSafeInteger(connId) && connId > 0 ? { mode: "ssh", connId, path: ssh[2] } : null;
  }
  if (key.startsWith("pdl:") && key.length > 4) return { mode: "pandrel", path: key.slice(4) };
  return null;
}

// The target a stored key stands for before the lists know it.
export function targetFromKey(key: string, hostName?: (connId: number) => string | undefined): RepoTarget | null {
  const p = parseRepoKey(key);
  if (!p || p.mode === "pandrel") return null;
  const name = lastPathSegment(p.path);
  if (p.mode === "local") return { key, name, path: p.path, mode: "local" };
  const host = hostName?.(p.connId);
  return {
    key,
    name,
    path: p.path,
    mode: "ssh",
    sshConnId: p.connId,
    ...(host !== undefined ? { sshHostName: host } : {}),
  };
}

interface SshRepoEntry {
  sshConnectionId: number;
  remotePath: string;
  repoName?: string;
}

export function sshTargets(
  lists: readonly (readonly SshRepoEntry[])[],
  connections: readonly { id: number; name: string }[],
): RepoTarget[] {
  const seen = new Set<string>();
  const out: RepoTarget[] = [];
  for (const list of lists) {
    for (const r of list) {
      const id = `${r.sshConnectionId}:${r.remotePath}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const conn = connections.find((c) => c.id === r.sshConnectionId);
      out.push({
        key: sshRepoKey(r.sshConnectionId, r.remotePath),
        name: r.repoName || lastPathSegment(r.remotePath),
        path: r.remotePath,
        mode: "ssh",
        sshConnId: r.sshConnectionId,
        ...(conn ? { sshHostName: conn.name } : {}),
      });
    }
  }
  return out;
}

export function localTargets(repos: readonly { name: string; path: string }[]): RepoTarget[] {
  const seen = new Set<string>();
  const out: RepoTarget[] = [];
  for (const r of repos) {
    if (seen.has(r.path)) continue;
    seen.add(r.path);
    out.push({ key: localRepoKey(r.path), name: r.name || lastPathSegment(r.path), path: r.path, mode: "local" });
  }
  return out;
}

// The choosable list: control-panel, SSH, then local; a restored repository the lists do not
// know yet stands first while nothing else is chosen.
export function repoChoices(
  panel: RepoTarget[],
  ssh: RepoTarget[],
  local: RepoTarget[],
  restored: RepoTarget | null,
): RepoTarget[] {
  const list = [...panel, ...ssh, ...local];
  if (restored && !list.some((r) => r.key === restored.key)) return [restored, ...list];
  return list;
}

const inside = (path: string, folder: string) =>
  path === folder || path.startsWith(folder.endsWith("/") ? folder : `${folder}/`);

// The chat's repository for the workspace target the header shows. A target that names a
// repository gives it; a host gives one of its own repositories; the local targets give a local
// one (the repository of the target's folder, else the local one already chosen, which may be a
// stored one the lists do not know yet, else the first), so the chat never runs on a host the
// user did not choose. Null: nothing fits.
export function followTarget(
  target: WorkspaceTarget,
  local: readonly RepoTarget[],
  ssh: readonly RepoTarget[],
  current: string | null,
): string | null {
  const named = targetRepoKey(target);
  if (named) return named;
  if (target.kind === "ssh") {
    const own = ssh.filter((r) => r.sshConnId === target.id);
    return (own.find((r) => r.key === current) ?? own[0])?.key ?? null;
  }
  if ((target.kind === "explorer" || target.kind === "ws") && target.path) {
    const path = target.path;
    const holding = local.filter((r) => inside(path, r.path)).sort((a, b) => b.path.length - a.path.length)[0];
    const held = holding ?? local.find((r) => inside(r.path, path));
    if (held) return held.key;
  }
  if (parseRepoKey(current)?.mode === "local") return current;
  return local[0]?.key ?? null;
}

export const LOCAL_PROBE_CACHE_MS = 20_000;

function isWorkspace(v: unknown): v is WorkspaceEntry {
  return typeof v === "object" && v !== null && typeof (v as WorkspaceEntry).path === "string";
}

export async function readWorkspaces(): Promise<WorkspaceEntry[]> {
  return (await loadSetting("workspaces", parseJsonArray, [])).filter(isWorkspace);
}

// The probe of the workspaces' folders is a git call per folder; within 20 s its last answer
// serves again.
export function cachedProbe<T>(
  probe: () => Promise<T>,
  now: () => number = Date.now,
  maxAgeMs = LOCAL_PROBE_CACHE_MS,
): () => Promise<T> {
  let last: { at: number; value: T } | null = null;
  let inFlight: Promise<T> | null = null;
  return () => {
    if (last && now() - last.at < maxAgeMs) return Promise.resolve(last.value);
    if (inFlight) return inFlight;
    inFlight = probe()
      .then((value) => {
        last = { at: now(), value };
        return value;
      })
      .finally(() => {
        inFlight = null;
      });
    return inFlight;
  };
}
