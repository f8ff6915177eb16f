// Where the history and graph views get their repositories and commits: local ones through the
// core's git commands, ones on SSH hosts through the remote commands with the connection's login.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { invoke } from "../../frame/bridge";
import { useUiStore } from "../../frame/uiStore";
import type { CommitDetail, CommitEntry } from "./historyModel";
import { lastPathSegment } from "../../services/pathSegment";
import { remoteGitCall, useRemoteRepoStore } from "../../services/remoteRepoStore";

export interface PickerEntry {
  path: string;
  name: string;
  sshConnId: number;
}

export const entryValue = (e: Pick<PickerEntry, "path" | "sshConnId">) => `${e.sshConnId}:${e.path}`;

const remoteCall = remoteGitCall;

export function logDetail(repo: PickerEntry, maxCount: number): Promise<CommitEntry[]> {
  return repo.sshConnId > 0
    ? remoteCall(repo.sshConnId, "remote_git_log_detail", { repoPath: repo.path, maxCount })
    : invoke("git_log_detail", { dir: repo.path, maxCount });
}

export function commitDetail(repo: PickerEntry, hash: string): Promise<CommitDetail> {
  return repo.sshConnId > 0
    ? remoteCall(repo.sshConnId, "remote_git_commit_detail", { repoPath: repo.path, hash })
    : invoke("git_commit_detail", { dir: repo.path, hash });
}

export function commitDiff(repo: PickerEntry, hash: string, filePath: string): Promise<string> {
  return repo.sshConnId > 0
    ? remoteCall(repo.sshConnId, "remote_git_commit_diff", { repoPath: repo.path, hash, filePath })
    : invoke("git_commit_diff", { dir: repo.path, hash, filePath });
}

async function localEntries(): Promise<PickerEntry[]> {
  let recent: { name?: string; path: string }[] = [];
  try {
    recent = (await invoke<{ name?: string; path: string }[]>("get_recent_workspaces", {})) ?? [];
  } catch (err) {
    console.warn("get_recent_workspaces failed", err);
  }
  const out: PickerEntry[] = [];
  for (const w of recent) {
    try {
      await invoke("git_log_detail", { dir: w.path, maxCount: 1 });
      if (!out.some((e) => e.path === w.path))
        out.push({ path: w.path, name: w.name || lastPathSegment(w.path), sshConnId: 0 });
    } catch {
      // not a repository
    }
  }
  return out;
}

// The picker: recent local repositories, then every repository the remote store knows as
// "<name> (SSH)"; the repository the git panel handed over is chosen (and added when missing).
export function useRepoPicker() {
  const repoPath = useUiStore((s) => s.gitRepoPath);
  const connId = useUiStore((s) => s.gitSshConnId);
  const detected = useRemoteRepoStore((s) => s.detectedRepos);
  const [local, setLocal] = useState<PickerEntry[]>([]);
  useEffect(() => {
    let live = true;
    void localEntries().then((l) => live && setLocal(l));
    return () => {
      live = false;
    };
  }, [repoPath]);
  const entries: PickerEntry[] = [
    ...local,
    ...detected.map((d) => ({
      path: d.remotePath,
      name: `${d.repoName || lastPathSegment(d.remotePath)} (SSH)`,
      sshConnId: d.sshConnectionId,
    })),
  ];
  if (repoPath && !entries.some((e) => e.path === repoPath && e.sshConnId === connId)) {
    entries.unshift({
      path: repoPath,
      name: connId > 0 ? `${lastPathSegment(repoPath)} (SSH)` : lastPathSegment(repoPath),
      sshConnId: connId,
    });
  }
  const current = repoPath
    ? (entries.find((e) => e.path === repoPath && e.sshConnId === connId) ?? null)
    : (entries[0] ?? null);
  useEffect(() => {
    if (!repoPath && entries[0]) useUiStore.getState().setGitRepoPath(entries[0].path);
  }, [repoPath, entries[0]?.path]);
  const choose = useCallback(
    (value: string) => {
      const e = entries.find((x) => entryValue(x) === value);
      if (!e) return;
      const ui = useUiStore.getState();
      ui.setGitSshConnId(e.sshConnId);
      ui.setGitRepoPath(e.path);
    },
    [entries],
  );
  return { entries, current, choose };
}

// The git panel's History and Git Graph buttons give the keyboard to the view they open. That view
// may mount later, or be on the screen already (another repository in the same view); the one
// named takes the request.
type GitView = "git-history" | "git-graph";
let focusWanted: GitView | null = null;
const focusTakers = new Set<() => void>();

export function requestViewFocus(view: GitView): void {
  focusWanted = view;
  focusTakers.forEach((take) => take());
}

export function useViewFocus(view: GitView, target: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const take = () => {
      if (focusWanted !== view || !target.current) return;
      focusWanted = null;
      target.current.focus();
    };
    take();
    focusTakers.add(take);
    return () => {
      focusTakers.delete(take);
    };
  }, [view, target]);
}
