// The "Git Changes" panel: every repository of the workspaces, the control panel and the SSH
// hosts as a card, with commit, push, sync, branches and commits written by an agent.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import "../explorer/explorer.css";
import "./git.css";
import { invoke } from "../../frame/bridge";
import { loadSetting, parseBool, parseJsonArray, saveSetting } from "../../frame/settings";
import { useUiStore } from "../../frame/uiStore";
import { panDrelRequest, readPanDrelConnection } from "../../services/panDrel";
import { onWorkspacesChanged, type WorkspaceEntry } from "../../services/workspaces";
import { useExplorerRoot } from "../../services/explorerRoot";
import { changedFileCount, localFolders, type RepoCard, visibleCards } from "./gitModel";
import { lastPathSegment } from "../../services/pathSegment";
import { type GitFile, useRemoteRepoStore } from "../../services/remoteRepoStore";
import { Card } from "./GitCard";
import type { ToastKind } from "./gitCardActions";

const TOAST_MS = 4000;

interface LocalStatus {
  repo_path: string;
  repo_name: string;
  branch: string;
  files: GitFile[];
  ahead: number;
  behind: number;
  upstream?: string | null;
  is_worktree?: boolean;
  worktree_of?: string | null;
}

interface PanelToast {
  id: number;
  repo: string;
  message: string;
  kind: ToastKind;
}

let mounted = 0;

function localCard(st: LocalStatus, kind: "local" | "pandrel", name?: string, label?: string): RepoCard {
  return {
    kind,
    key: `${kind}:${st.repo_path}`,
    name: name || st.repo_name || lastPathSegment(st.repo_path),
    path: st.repo_path,
    branch: st.branch,
    files: st.files ?? [],
    ahead: st.ahead ?? 0,
    behind: st.behind ?? 0,
    sshConnectionId: 0,
    label,
    isWorktree: st.is_worktree,
    worktreeOf: st.worktree_of,
    upstream: st.upstream,
  };
}

async function readWorkspaceList(): Promise<WorkspaceEntry[]> {
  const list = await loadSetting<unknown[]>("workspaces", parseJsonArray, []);
  return list.filter((w): w is WorkspaceEntry => typeof (w as WorkspaceEntry)?.path === "string");
}

async function collectLocal(workspaces: WorkspaceEntry[], explorerRoot: string | null): Promise<RepoCard[]> {
  const folders = localFolders(workspaces, explorerRoot);
  const cards: RepoCard[] = [];
  for (const dir of folders) {
    try {
      const st = await invoke<LocalStatus>("git_status", { dir });
      if (st?.repo_path && !cards.some((c) => c.path === st.repo_path)) cards.push(localCard(st, "local"));
    } catch {
      // not a repository
    }
  }
  return cards;
}

async function collectPandrel(): Promise<RepoCard[]> {
  const { url, apiKey } = await readPanDrelConnection();
  if (!url || !apiKey) return [];
  try {
    const items = await panDrelRequest<{ path?: string; name?: string; provider?: string }[]>(
      url,
      apiKey,
      "/api/v2/AICodingChat/GetAvailableRepositories",
    );
    const cards: RepoCard[] = [];
    for (const it of Array.isArray(items) ? items : []) {
      if (!it.path) continue;
      try {
        const st = await invoke<LocalStatus>("git_status", { dir: it.path });
        if (st?.repo_path) cards.push(localCard(st, "pandrel", it.name, it.provider || "GitHub"));
      } catch {
        // not a repository here
      }
    }
    return cards;
  } catch (err) {
    console.warn("control panel repositories failed", err);
    return [];
  }
}

export function GitPanel() {
  const { t } = useTranslation();
  const [local, setLocal] = useState<RepoCard[]>([]);
  const [pandrel, setPandrel] = useState<RepoCard[]>([]);
  const [hide, setHide] = useState(false);
  const [toasts, setToasts] = useState<PanelToast[]>([]);
  const toastId = useRef(0);
  const remoteRepos = useRemoteRepoStore((s) => s.remoteRepos);
  const remoteErrors = useRemoteRepoStore((s) => s.errors);

  const toast = useCallback((repo: string, message: string, kind: ToastKind) => {
    const id = ++toastId.current;
    setToasts((l) => [...l, { id, repo, message, kind }]);
    setTimeout(() => setToasts((l) => l.filter((x) => x.id !== id)), TOAST_MS);
  }, []);

  // A newer refresh (a workspace saved, another folder opened) wins over one still asking git.
  // A saved list comes with its event: a read of the setting could overtake the save.
  const localRun = useRef(0);
  const refreshLocal = useCallback(async (workspaces?: WorkspaceEntry[]) => {
    const run = ++localRun.current;
    const list = workspaces ?? (await readWorkspaceList());
    const cards = await collectLocal(list, useExplorerRoot.getState().root);
    if (run !== localRun.current) return;
    setLocal(cards);
    setPandrel(await collectPandrel());
  }, []);

  useEffect(() => {
    const offWorkspaces = onWorkspacesChanged((list) => void refreshLocal(list));
    const offRoot = useExplorerRoot.subscribe((s, prev) => {
      if (s.root !== prev.root) void refreshLocal();
    });
    // The left panel stays mounted while hidden: shown again, it reads git again, so a file
    // made meanwhile (in a terminal, by an agent) is on its card.
    const gitShown = (s: { leftPanel: string; leftPanelVisible: boolean }) =>
      s.leftPanelVisible && s.leftPanel === "git";
    const offShown = useUiStore.subscribe((s, prev) => {
      if (gitShown(s) && !gitShown(prev)) void refreshLocal();
    });
    return () => {
      offWorkspaces();
      offRoot();
      offShown();
    };
  }, [refreshLocal]);

  useEffect(() => {
    void loadSetting("gitHideUpToDate", parseBool, false).then(setHide);
    void refreshLocal();
    const store = useRemoteRepoStore.getState();
    mounted += 1;
    void store.scanAllSshConnections().then(() => {
      if (mounted > 0) useRemoteRepoStore.getState().startAutoRefresh();
    });
    // The panel may be both the left panel and the centre view: the last one gone stops the timer.
    return () => {
      mounted -= 1;
      if (mounted === 0) useRemoteRepoStore.getState().stopAutoRefresh();
    };
  }, [refreshLocal]);

  const remote: RepoCard[] = remoteRepos.map((r) => ({
    kind: "remote",
    key: `remote:${r.sshConnectionId}:${r.remotePath}`,
    name: r.repoName || lastPathSegment(r.remotePath),
    path: r.remotePath,
    branch: r.branch,
    files: r.files ?? [],
    ahead: r.ahead ?? 0,
    behind: r.behind ?? 0,
    sshConnectionId: r.sshConnectionId,
    label: r.sshConnectionName,
    error: r.error || remoteErrors[`${r.sshConnectionId}:${r.remotePath}`] || null,
  }));
  const all = [...local, ...pandrel, ...remote];
  const shown = visibleCards(all, hide);
  const total = changedFileCount(all);

  const toggleHide = () => {
    setHide(!hide);
    saveSetting("gitHideUpToDate", !hide ? "true" : "false");
  };
  const refreshEverything = () => {
    void refreshLocal();
    void useRemoteRepoStore.getState().refreshAll();
  };

  return (
    <div className="vk-panel-frame vk-git" data-testid="git-panel">
      <div className="vk-panel-head">
        <div className="vk-panel-title">
          {t("git:gitChanges")}
          {total > 0 && (
            <span className="vk-git-badge" data-testid="git-badge">
              {total}
            </span>
          )}
        </div>
        <button type="button" className="vk-button vk-small" onClick={refreshEverything}>
          {t("common:refresh")}
        </button>
        <button
          type="button"
          className="vk-button vk-small"
          aria-pressed={hide}
          onClick={toggleHide}
          data-testid="git-hide-toggle"
        >
          {hide ? t("git:showAll") : t("git:hideUpToDate")}
        </button>
      </div>
      <div className="vk-panel-scroll">
        {shown.length === 0 ? (
          <div className="vk-empty-state">
            <div>{t("git:noRepos")}</div>
            <div className="vk-git-hint">{t("git:noReposHint")}</div>
          </div>
        ) : (
          shown.map((c) => <Card key={c.key} card={c} toast={toast} refreshLocal={refreshLocal} />)
        )}
      </div>
      <div className="vk-git-toasts" aria-live="polite">
        {toasts.map((x) => (
          <div key={x.id} className={`vk-git-toast ${x.kind}`} role="status">
            <b>{x.repo}</b> {x.message}
          </div>
        ))}
      </div>
    </div>
  );
}
