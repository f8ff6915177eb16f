// The "Git Changes" panel: every repository of the workspaces, the control panel and the SSH
// hosts as a card, with commit, push, sync, branches and commits written by an agent.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import "../explorer/explorer.css";
import "./git.css";
import { invoke } from "../../frame/bridge";
import { loadSetting, parseBool, parseJsonArray, saveSetting } from "../../frame/settings";
import { useUiStore } from "../../frame/uiStore";
import { currentDeviceInfo } from "../../frame/device";
import { useAgentVisibility } from "../../services/agentVisibility";
import { leftPanelIsDrawer } from "../../services/panels";
import { panDrelRequest, readPanDrelConnection } from "../../services/panDrel";
import { AGENT_CATALOG } from "../../services/agentCatalog";
import { openChange } from "../editorStore";
import type { SshConnection } from "../explorer/remote";
import { loadConnections } from "../../services/sshConnections";
import { onWorkspacesChanged, type WorkspaceEntry } from "../../services/workspaces";
import { useExplorerRoot } from "../../services/explorerRoot";
import { freshTabId, useTabStore } from "../../services/tabStore";
import { focusTerminal } from "../../services/terminalHosts";
import {
  agentLeadingArgs,
  changedFileCount,
  commitInstruction,
  cardStanding,
  isClean,
  lacksUpstream,
  localFolders,
  remoteAgentLine,
  type RepoCard,
  statusColor,
  visibleCards,
} from "./gitModel";
import { requestViewFocus } from "./gitRepoSource";
import { lastPathSegment } from "../../services/pathSegment";
import { type GitFile, useRemoteRepoStore } from "../../services/remoteRepoStore";

const TOAST_MS = 4000;
const REMOTE_AGENT_DELAY_MS = 3000;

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

type ToastKind = "info" | "success" | "error";
interface PanelToast {
  id: number;
  repo: string;
  message: string;
  kind: ToastKind;
}

let mounted = 0;

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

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

async function connectionOf(card: RepoCard): Promise<SshConnection> {
  const c = (await loadConnections()).find((x) => x.id === card.sshConnectionId);
  if (!c) throw new Error("SSH connection not found");
  return c;
}

async function connectSsh(c: SshConnection, cwd: string): Promise<string> {
  return invoke<string>("ssh_connect", {
    config: {
      host: c.host,
      port: c.port,
      username: c.username,
      authType: c.authType || "password",
      keyPath: c.keyPath ?? null,
      passphrase: c.passphrase ?? null,
    },
    cwd,
    cols: null,
    rows: null,
  });
}

function addSshTab(c: SshConnection, sessionId: string, id: string, title: string, cwd: string) {
  const tabs = useTabStore.getState();
  tabs.addTab({ id, type: "ssh", title, cwd, command: `ssh-${sessionId}`, sshConnectionId: c.id });
  tabs.setSSHConnectionInfo(id, {
    host: c.host,
    port: c.port,
    username: c.username,
    password: c.passphrase ?? null,
    keyPath: c.keyPath ?? null,
    name: c.name,
  });
  useUiStore.getState().setActivePanel("terminal");
  focusTerminal(id, true);
}

type FocusAfter = "message" | "push" | "branches";

function Card({
  card,
  toast,
  refreshLocal,
}: {
  card: RepoCard;
  toast: (r: string, m: string, k: ToastKind) => void;
  refreshLocal: () => Promise<void>;
}) {
  const { t } = useTranslation();
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState<"" | "commit" | "push">("");
  const [branches, setBranches] = useState<string[] | null>(null);
  const [focusAfter, setFocusAfter] = useState<FocusAfter | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const messageRef = useRef<HTMLInputElement>(null);
  const pushRef = useRef<HTMLButtonElement>(null);
  const branchesRef = useRef<HTMLButtonElement>(null);
  const headerAgents = useAgentVisibility((s) => s.header);
  const remote = card.kind === "remote";
  const store = useRemoteRepoStore.getState;
  const say = (m: string, k: ToastKind) => toast(card.name, m, k);
  const refresh = () => (remote ? store().fetchStatus(card.sshConnectionId, card.path) : refreshLocal());

  // A button disabled while its action runs, or gone with the changes it acted on, drops the
  // keyboard on the page's body. Once the card shows the outcome the keyboard comes back to the
  // card, unless the user has meanwhile put it somewhere else.
  useEffect(() => {
    if (!focusAfter) return;
    setFocusAfter(null);
    const here = cardRef.current;
    const now = document.activeElement;
    if (!here || (now && now !== document.body && now.isConnected && !here.contains(now))) return;
    // After a commit whose push failed the field is gone with the files; the push button is next.
    const order = { message: [messageRef, pushRef], push: [pushRef], branches: [branchesRef] }[focusAfter];
    const want = order.map((r) => r.current).find((el) => el && !el.disabled);
    (want ?? here).focus();
  }, [focusAfter]);

  const sync = async () => {
    say("Syncing...", "info");
    try {
      if (remote) await store().sync(card.sshConnectionId, card.path);
      else await invoke("git_sync", { dir: card.path });
      say("Sync completed.", "success");
    } catch (err) {
      say(`Sync failed: ${errText(err)}`, "error");
    }
    await refresh();
  };

  const push = async () => {
    setBusy("push");
    say("Pushing...", "info");
    try {
      if (remote) await store().push(card.sshConnectionId, card.path);
      else await invoke("git_push", { dir: card.path });
      say("Push completed.", "success");
    } catch (err) {
      say(`Push failed: ${errText(err)}`, "error");
    }
    setBusy("");
    await refresh();
    setFocusAfter("push");
  };

  const commit = async () => {
    const text = message.trim();
    if (!text || busy) return;
    setBusy("commit");
    say("Committing...", "info");
    try {
      if (remote) {
        await store().commit(card.sshConnectionId, card.path, text);
      } else {
        const res = await invoke<{ success: boolean; output: string }>("git_commit", { dir: card.path, message: text });
        if (!res?.success) {
          say(`Commit failed: ${res?.output ?? ""}`, "error");
          setBusy("");
          setFocusAfter("message");
          return;
        }
      }
      setMessage("");
      await refresh();
      say("Commit successful! Pushing...", "info");
      try {
        if (remote) await store().push(card.sshConnectionId, card.path);
        else await invoke("git_push", { dir: card.path });
        say("Pushed to remote.", "success");
      } catch (err) {
        say(`Push failed: ${errText(err)}`, "error");
      }
    } catch (err) {
      say(`Error: ${errText(err)}`, "error");
    }
    setBusy("");
    await refresh();
    setFocusAfter("message");
  };

  const openBranches = async () => {
    if (branches) {
      setBranches(null);
      return;
    }
    try {
      setBranches(
        remote
          ? await store().getBranches(card.sshConnectionId, card.path)
          : await invoke<string[]>("git_branch_list", { dir: card.path }),
      );
    } catch (err) {
      say(`Switch failed: ${errText(err)}`, "error");
    }
  };
  const closeBranches = () => {
    setBranches(null);
    branchesRef.current?.focus();
  };
  // The card's own kind decides: a local repository may sit at a path a host also has.
  const switchTo = async (branch: string) => {
    setBranches(null);
    setFocusAfter("branches");
    try {
      if (remote) await store().switchBranch(card.sshConnectionId, card.path, branch);
      else await invoke("git_switch_branch", { dir: card.path, branch });
    } catch (err) {
      say(`Switch failed: ${errText(err)}`, "error");
    }
    await refreshLocal();
    await store().refreshAll();
  };

  const openView = (view: "git-history" | "git-graph") => {
    const ui = useUiStore.getState();
    ui.setGitRepoPath(card.path);
    ui.setGitSshConnId(card.sshConnectionId);
    ui.setActivePanel(view);
    // A drawer would go on covering the view the user asked to see.
    if (leftPanelIsDrawer(currentDeviceInfo())) ui.setLeftPanelVisible(false);
    requestViewFocus(view);
  };

  const remoteTerminal = async () => {
    try {
      const c = await connectionOf(card);
      const session = await connectSsh(c, card.path);
      addSshTab(c, session, freshTabId("ssh-"), `${card.name} (git)`, card.path);
    } catch (err) {
      say(`${t("ssh:remoteTerminal")}: ${errText(err)}`, "error");
    }
  };

  const commitVia = async (agentKey: string, agentName: string) => {
    const instruction = commitInstruction(message);
    if (!remote) {
      say(`Starting ${agentKey}...`, "info");
      const tabId = freshTabId("agent-");
      useTabStore.getState().addTab({
        id: tabId,
        type: "agent",
        title: `${agentKey} Commit`,
        cwd: card.path,
        command: agentKey,
        commandArgs: [...agentLeadingArgs(agentKey), instruction],
        onExit: () => {
          say("Process completed, refreshing...", "info");
          void refreshLocal();
        },
      });
      useUiStore.getState().setActivePanel("terminal");
      focusTerminal(tabId, true);
      say(`${agentKey} opened with commit instructions`, "success");
      setMessage("");
      return;
    }
    say(`Starting ${agentName}...`, "info");
    try {
      const c = await connectionOf(card);
      const session = await connectSsh(c, card.path);
      addSshTab(c, session, freshTabId("ssh-"), `${agentName} - ${card.name}`, card.path);
      setTimeout(() => {
        void invoke("ssh_send_input", { sessionId: session, data: remoteAgentLine(agentKey, instruction) }).catch(
          (err) => say(`Error: ${errText(err)}`, "error"),
        );
      }, REMOTE_AGENT_DELAY_MS);
      say(`${agentName} opened with commit instructions`, "success");
      setMessage("");
    } catch (err) {
      say(`Error: ${errText(err)}`, "error");
    }
  };

  const iconColour = remote ? "var(--info)" : card.kind === "pandrel" ? "var(--success)" : "var(--accent)";
  const agents = AGENT_CATALOG.filter((a) => headerAgents[a.key]);
  return (
    <div
      ref={cardRef}
      tabIndex={-1}
      role="group"
      aria-label={card.name}
      className="vk-git-card"
      data-testid="git-card"
      data-repo={card.name}
      data-path={card.path}
      data-kind={card.kind}
    >
      <div className="vk-git-card-head">
        <span aria-hidden="true" style={{ color: iconColour }}>
          ⎇
        </span>
        <span className="vk-git-name" dir="auto">
          {card.name}
        </span>
        {remote && <span className="vk-git-tag">{t("sidebar:ssh")}</span>}
        {card.kind === "pandrel" && <span className="vk-git-tag">{t("statusbar:pandrel")}</span>}
        {card.isWorktree && (
          <span className="vk-git-tag" title={card.worktreeOf ?? ""}>
            worktree{card.worktreeOf ? ` · ${lastPathSegment(card.worktreeOf)}` : ""}
          </span>
        )}
      </div>
      <div className="vk-git-meta">
        <span className="vk-git-branch" dir="auto" data-testid="git-branch">
          {card.branch}
        </span>
        {card.ahead > 0 && <span data-testid="git-ahead">↑{card.ahead}</span>}
        {card.behind > 0 && <span data-testid="git-behind">↓{card.behind}</span>}
        {isClean(card) && !lacksUpstream(card) && <span className="vk-git-ok">✓</span>}
        {lacksUpstream(card) && (
          <span className="vk-git-tag vk-git-no-upstream" data-testid="git-no-upstream">
            {t("git:noUpstream")}
          </span>
        )}
        {card.label && <span className="vk-git-label">{card.label}</span>}
      </div>
      {card.error && <div className="vk-git-error">{card.error}</div>}
      <div className="vk-git-actions">
        <button
          type="button"
          className="vk-icon-button"
          title={t("git:syncPullPush")}
          aria-label={t("git:syncPullPush")}
          onClick={() => void sync()}
          data-action="sync"
        >
          ⇅
        </button>
        <button
          ref={branchesRef}
          type="button"
          className="vk-button vk-small"
          onClick={() => void openBranches()}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || !branches) return;
            e.preventDefault();
            e.stopPropagation();
            closeBranches();
          }}
          aria-expanded={branches !== null}
        >
          {t("git:branches")}
        </button>
        <button type="button" className="vk-button vk-small" onClick={() => openView("git-history")}>
          {t("git:history")}
        </button>
        <button type="button" className="vk-button vk-small" onClick={() => openView("git-graph")}>
          {t("git:gitGraph")}
        </button>
        {remote && (
          <button type="button" className="vk-button vk-small" onClick={() => void remoteTerminal()}>
            {t("ssh:remoteTerminal")}
          </button>
        )}
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("common:refresh")}
          data-action="refresh"
          onClick={() => void (remote ? store().refreshAll() : refreshLocal())}
        >
          ↻
        </button>
      </div>
      {branches && (
        <div
          className="vk-git-menu"
          role="menu"
          aria-label={t("git:switchBranch")}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            // The menu's own Escape: nothing behind it (the agent's stop, a dialog) takes it too.
            e.preventDefault();
            e.stopPropagation();
            closeBranches();
          }}
        >
          <div className="vk-git-menu-title">{t("git:switchBranch")}</div>
          {branches.map((b) => (
            <button type="button" role="menuitem" key={b} className="vk-git-menu-item" onClick={() => void switchTo(b)}>
              {b}
            </button>
          ))}
        </div>
      )}
      {card.files.length > 0 ? (
        <>
          <ul className="vk-git-files">
            {card.files.map((f) => (
              <li key={`${f.path}:${f.staged}`}>
                <button
                  type="button"
                  className="vk-git-file"
                  onClick={() => void openChange(f.path, f.status, card.path, card.sshConnectionId)}
                >
                  <span aria-hidden="true" style={{ color: statusColor(f.status) }}>
                    ●
                  </span>
                  <span className={f.staged ? "vk-git-status staged" : "vk-git-status"}>{f.status}</span>
                  <span className="vk-git-path" dir="auto">
                    {f.path}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <input
            ref={messageRef}
            className="vk-input vk-git-message"
            dir="auto"
            placeholder={t("git:commitMessage")}
            aria-label={t("git:commitMessage")}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void commit();
            }}
          />
          <div className="vk-git-actions">
            {agents.map((a) => (
              <button
                type="button"
                key={a.key}
                className="vk-button vk-small"
                disabled={busy !== ""}
                onClick={() => void commitVia(a.key, a.name)}
              >
                {t("git:commitVia", { agent: a.name })}
              </button>
            ))}
            <button
              type="button"
              className="vk-button vk-small"
              disabled={busy !== "" || !message.trim()}
              onClick={() => void commit()}
            >
              {t("git:commit")}
            </button>
            {card.ahead > 0 && (
              <button
                ref={pushRef}
                type="button"
                className="vk-button vk-small"
                disabled={busy !== ""}
                onClick={() => void push()}
              >
                {t("git:push", { n: card.ahead })}
              </button>
            )}
          </div>
        </>
      ) : cardStanding(card) === "push" ? (
        <div className="vk-git-actions">
          <span>{t("git:allChangesCommitted")}</span>
          <button
            ref={pushRef}
            type="button"
            className="vk-button vk-small"
            disabled={busy !== ""}
            onClick={() => void push()}
          >
            {t("git:push", { n: card.ahead })}
          </button>
        </div>
      ) : cardStanding(card) === "noUpstream" ? (
        <div className="vk-git-uptodate vk-git-not-pushed">{t("git:notPushedNoUpstream", { branch: card.branch })}</div>
      ) : (
        <div className="vk-git-uptodate">{t("git:upToDate")}</div>
      )}
    </div>
  );
}
