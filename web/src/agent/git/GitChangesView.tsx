// Agent mode's git panel: the repository the chat works in (or any other the workspaces and the
// SSH hosts hold), its changed files, staging, commit, push, pull, sync and the "AI commit".
import { useEffect, useMemo, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { invoke } from "../../frame/bridge";
import { currentFeatureFlags } from "../../frame/device";
import { openDialog } from "../../frame/platform";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useAgentVisibility } from "../../services/agentVisibility";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { loadConnections, remoteCredentials } from "../../services/sshConnections";
import { agentDisplayName } from "../../services/agentCatalog";
import { readWorkspaces } from "../chat/repositories";
import { DiffView } from "../render/DiffView";
import {
  aiCommitPrompt,
  browsedRepo,
  changeTotals,
  commitAgents,
  isAgentGitRepo,
  panelRepos,
  pathParts,
  railGroups,
  repoFromContext,
  statusColor,
  statusLabel,
  workspaceFolderPaths,
  type ChatContext,
  type PanelChange,
  type PanelFile,
} from "./gitPanelModel";
import { createGitPanel, STATUS_INTERVAL_MS, type GitPanel } from "./gitPanelStore";
import { useRepoMenu } from "./repoMenu";
import "./gitChanges.css";

export const AGENTIC_GIT_REPO_EVENT = "agentic-git-repo";
export const AGENTIC_SEND_PROMPT_EVENT = "agentic-send-prompt";

// The last repository the chat announced, and one asked for by another view, kept for a panel
// drawn after the event: the dialogs ask for the panel and name the repository in one step.
let lastContext: unknown = null;
let requested: unknown = null;
if (typeof window !== "undefined") {
  window.addEventListener(WINDOW_EVENTS.agenticContext, (e) => {
    lastContext = (e as CustomEvent).detail;
  });
  window.addEventListener("agentic-git-repo", (e) => {
    requested = (e as CustomEvent).detail;
  });
}

function makePanel(): GitPanel {
  return createGitPanel({
    invoke: (cmd, args) => invoke(cmd, args),
    loadConnections,
    remoteCredentials,
    async loadRepos(connections) {
      const folders = workspaceFolderPaths(await readWorkspaces());
      const answered = await Promise.all(
        folders.map((dir) =>
          invoke<{ repo_path?: string } | null>("git_status", { dir })
            .then((st) => (st ? dir : null))
            .catch(() => null),
        ),
      );
      const remote = useRemoteRepoStore.getState();
      return panelRepos(
        answered.filter((d): d is string => d !== null),
        [remote.remoteRepos, remote.detectedRepos],
        connections,
        currentFeatureFlags().gitChanges,
      );
    },
  });
}

export function GitChangesView() {
  const { t } = useTranslation();
  const panel = useMemo(makePanel, []);
  const s = useStore(panel.store);
  // The open menu takes the keyboard on its first item; closing gives it back to its button.
  const { menuOpen, setMenuOpen, menuButton, menuRef, closeMenu, onMenuKey } = useRepoMenu();
  const commit = useAgentVisibility((v) => v.commit);
  const agents = useMemo(() => commitAgents(commit), [commit]);

  useEffect(() => {
    let live = true;
    const asked = requested;
    requested = null;
    if (isAgentGitRepo(asked)) panel.choose(asked, true);
    void panel.loadRepos().then(() => {
      if (!live || isAgentGitRepo(asked)) return;
      const repo = repoFromContext(lastContext as ChatContext | null, panel.store.getState().repo?.key ?? null);
      if (repo) panel.choose(repo);
    });
    const onContext = (e: Event) => {
      const repo = repoFromContext((e as CustomEvent).detail, panel.store.getState().repo?.key ?? null);
      if (repo) panel.choose(repo);
    };
    const onGitRepo = (e: Event) => {
      const d = (e as CustomEvent).detail;
      requested = null;
      if (isAgentGitRepo(d)) panel.choose(d, true);
    };
    window.addEventListener(WINDOW_EVENTS.agenticContext, onContext);
    window.addEventListener(AGENTIC_GIT_REPO_EVENT, onGitRepo);
    const timer = setInterval(() => void panel.refresh(), STATUS_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener(WINDOW_EVENTS.agenticContext, onContext);
      window.removeEventListener(AGENTIC_GIT_REPO_EVENT, onGitRepo);
    };
  }, [panel]);

  const files = s.status?.files ?? [];
  const groups = railGroups(files, s.filter);
  const stagedCount = files.filter((f) => f.staged).length;
  const totals = changeTotals(s.changes);
  const selected = s.selectedPath ? s.changes.find((c) => c.path === s.selectedPath) : undefined;
  const selectedFile = s.selectedPath ? files.find((f) => f.path === s.selectedPath) : undefined;
  const canCommit = !s.busy && s.message.trim().length > 0;

  const browse = async () => {
    setMenuOpen(false);
    const picked = await openDialog({ directory: true }).catch(() => null);
    if (typeof picked === "string" && picked) panel.choose(browsedRepo(picked, currentFeatureFlags().gitChanges), true);
  };
  const aiCommit = (agent: string) => {
    if (!s.repo) return;
    const prompt = aiCommitPrompt(
      s.status?.repo_path || s.repo.path,
      s.status?.repo_name || s.repo.name,
      s.status?.branch,
      files,
      t,
    );
    dispatchWindowEvent(AGENTIC_SEND_PROMPT_EVENT, { agent, prompt });
  };
  const onMessageKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      if (canCommit) void panel.run("commitPush");
    }
  };

  const row = (f: PanelFile) => (
    <FileRow
      key={`${f.staged ? "s" : "c"}:${f.path}`}
      f={f}
      chosen={f.path === s.selectedPath}
      busy={s.busy}
      onSelect={() => panel.select(f.path)}
      onStage={() => void panel.run(f.staged ? "unstage" : "stage", [f.path])}
    />
  );

  return (
    <div className="vk-ag-git" data-testid="agent-git-changes" aria-busy={s.busy || s.loading}>
      <div className="vk-ag-toolbar">
        <div className="vk-ag-repo-menu" onKeyDown={onMenuKey}>
          <button
            ref={menuButton}
            type="button"
            className="vk-button"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            data-testid="ag-git-repo-button"
            onClick={() => setMenuOpen((o) => !o)}
          >
            <span>{s.repo?.name || t("agentWork:noRepository")}</span>
            {s.repo && (
              <span className="vk-ag-tag">
                {s.repo.mode === "ssh" ? t("agentWork:tagSsh") : t("agentWork:tagLocal")}
              </span>
            )}
          </button>
          {menuOpen && (
            <div ref={menuRef} className="vk-ag-menu" role="menu" aria-label={t("agentWork:repositories")}>
              <div className="vk-ag-menu-head">{t("agentWork:repositories")}</div>
              {s.repos.length === 0 && <div className="vk-ag-menu-empty">{t("agentWork:noRepos")}</div>}
              {s.repos.map((r) => (
                <button
                  key={r.key}
                  type="button"
                  role="menuitem"
                  data-key={r.key}
                  className={r.key === s.repo?.key ? "vk-ag-menu-on" : ""}
                  onClick={() => {
                    closeMenu();
                    panel.choose(r, true);
                  }}
                >
                  <span>{r.name}</span>
                  <span className="vk-ag-menu-path">{r.sshHostName ? `${r.sshHostName}:${r.path}` : r.path}</span>
                </button>
              ))}
              <button type="button" role="menuitem" onClick={() => void browse()}>
                {t("agentWork:browseFolder")}
              </button>
            </div>
          )}
        </div>
        {s.status && (
          <span className="vk-ag-branch" title={t("agentWork:currentBranch")} data-testid="ag-git-branch">
            {s.status.branch}
            {s.status.ahead > 0 && ` ↑${s.status.ahead}`}
            {s.status.behind > 0 && ` ↓${s.status.behind}`}
          </span>
        )}
        <span className="vk-ag-summary" data-testid="ag-git-summary">
          {t("agentWork:summary", { staged: stagedCount, changed: files.length - stagedCount })}
          <span className="vk-r-add"> +{totals.additions}</span>
          <span className="vk-r-del"> -{totals.deletions}</span>
        </span>
        <span className="vk-header-fill" />
        <button
          type="button"
          className={`vk-icon-button${s.busy || s.loading ? " vk-spin" : ""}`}
          aria-label={t("agentWork:refresh")}
          title={t("agentWork:refresh")}
          onClick={() => void panel.refresh()}
        >
          ⟳
        </button>
        <button type="button" className="vk-button" disabled={s.busy || !s.repo} onClick={() => void panel.run("pull")}>
          {t("agentWork:pull")}
        </button>
        <button type="button" className="vk-button" disabled={s.busy || !s.repo} onClick={() => void panel.run("push")}>
          {t("agentWork:push")}
        </button>
        <button
          type="button"
          className="vk-button"
          disabled={s.busy || !s.repo}
          title={t("agentWork:syncTooltip")}
          onClick={() => void panel.run("sync")}
        >
          {t("agentWork:sync")}
        </button>
      </div>
      {s.error && (
        <div className="vk-ag-error" role="alert" data-testid="ag-git-error">
          {s.error}
        </div>
      )}
      <div className="vk-ag-commit">
        <textarea
          rows={2}
          aria-label={t("agentWork:commitPlaceholder")}
          placeholder={
            stagedCount > 0
              ? t("agentWork:commitPlaceholderStaged", { n: stagedCount })
              : t("agentWork:commitPlaceholder")
          }
          value={s.message}
          onChange={(e) => panel.store.setState({ message: e.target.value })}
          onKeyDown={onMessageKey}
        />
        <div className="vk-ag-commit-actions">
          {agents.length > 0 && (
            <span
              className="vk-ag-ai"
              role="group"
              title={t("agentWork:commitWithAi")}
              aria-label={t("agentWork:commitWithAi")}
            >
              {agents.map((a) => (
                <button
                  key={a}
                  type="button"
                  className="vk-button"
                  data-agent={a}
                  disabled={!s.repo}
                  onClick={() => aiCommit(a)}
                >
                  {t("agentWork:aiCommitWith", { agent: agentDisplayName(a) })}
                </button>
              ))}
            </span>
          )}
          <button type="button" className="vk-button" disabled={!canCommit} onClick={() => void panel.run("commit")}>
            {t("agentWork:commit")}
          </button>
          <button
            type="button"
            className="vk-button primary"
            disabled={!canCommit}
            onClick={() => void panel.run("commitPush")}
          >
            {t("agentWork:commitPush")}
          </button>
        </div>
      </div>
      <div className="vk-ag-main">
        <div className="vk-ag-rail">
          <div className="vk-ag-rail-head">
            <input
              type="search"
              className="vk-input"
              placeholder={t("agentWork:filterFiles")}
              aria-label={t("agentWork:filterFiles")}
              value={s.filter}
              onChange={(e) => panel.store.setState({ filter: e.target.value })}
            />
            {files.length > 0 && (
              <button
                type="button"
                className="vk-button"
                disabled={s.busy}
                onClick={() => void panel.run(stagedCount > 0 ? "unstageAll" : "stageAll")}
              >
                {stagedCount > 0 ? t("agentWork:unstageAll") : t("agentWork:stageAll")}
              </button>
            )}
          </div>
          {s.repo && s.status && files.length === 0 ? (
            <div className="vk-empty-state">
              <strong>{t("agentWork:treeClean")}</strong>
              <span>{t("agentWork:noChangesToCommit")}</span>
            </div>
          ) : (
            <>
              {groups.staged.length > 0 && (
                <section aria-label={t("agentWork:stagedGroup", { n: groups.staged.length })}>
                  <h3 className="vk-ag-group">{t("agentWork:stagedGroup", { n: groups.staged.length })}</h3>
                  <ul className="vk-ag-list">{groups.staged.map(row)}</ul>
                </section>
              )}
              {groups.changed.length > 0 && (
                <section aria-label={t("agentWork:changesGroup", { n: groups.changed.length })}>
                  <h3 className="vk-ag-group">{t("agentWork:changesGroup", { n: groups.changed.length })}</h3>
                  <ul className="vk-ag-list">{groups.changed.map(row)}</ul>
                </section>
              )}
            </>
          )}
        </div>
        <DiffPane hasRepo={!!s.repo} file={selectedFile} change={selected} />
      </div>
    </div>
  );
}

function FileRow({
  f,
  chosen,
  busy,
  onSelect,
  onStage,
}: {
  f: PanelFile;
  chosen: boolean;
  busy: boolean;
  onSelect(): void;
  onStage(): void;
}) {
  const { t } = useTranslation();
  const { name, dirs } = pathParts(f.path);
  return (
    <li
      className={`vk-ag-row${chosen ? " vk-ag-row-on" : ""}`}
      data-testid="ag-git-file"
      data-path={f.path}
      data-staged={f.staged}
    >
      <button type="button" className="vk-ag-row-main" aria-pressed={chosen} title={f.path} onClick={onSelect}>
        <span className="vk-ag-row-name">{name}</span>
        {dirs && <span className="vk-ag-row-dirs">{dirs}</span>}
        <span className="vk-ag-letter" style={{ color: statusColor(f.status) }} title={statusLabel(f.status, t)}>
          {f.status}
        </span>
      </button>
      <button
        type="button"
        className="vk-icon-button vk-ag-row-act"
        disabled={busy}
        aria-label={`${f.staged ? t("agentWork:unstage") : t("agentWork:stage")} ${f.path}`}
        title={f.staged ? t("agentWork:unstage") : t("agentWork:stage")}
        onClick={onStage}
      >
        {f.staged ? "−" : "+"}
      </button>
    </li>
  );
}

// The chosen file's diff, or what to do to see one.
function DiffPane({ hasRepo, file, change }: { hasRepo: boolean; file?: PanelFile; change?: PanelChange }) {
  const { t } = useTranslation();
  return (
    <div className="vk-ag-diff" data-testid="ag-git-diff">
      {!hasRepo ? (
        <div className="vk-empty-state">
          <strong>{t("agentWork:noRepoSelected")}</strong>
          <span>{t("agentWork:pickRepoHint")}</span>
        </div>
      ) : !file ? (
        <div className="vk-empty-state">
          <strong>{t("agentWork:noFileSelected")}</strong>
          <span>{t("agentWork:selectFileHint")}</span>
        </div>
      ) : (
        <>
          <div className="vk-ag-diff-head">
            <span className="vk-ag-diff-path" data-testid="ag-git-diff-path">
              {file.path}
            </span>
            <span className="vk-ag-badge" style={{ color: statusColor(file.status) }}>
              {statusLabel(file.status, t) || t("agentWork:changed")}
            </span>
            {change?.additions !== undefined && <span className="vk-r-add">+{change.additions}</span>}
            {change?.deletions !== undefined && <span className="vk-r-del">-{change.deletions}</span>}
          </div>
          {change?.diff ? (
            <DiffView key={file.path} text={change.diff} initialMode="split" toolbar={false} maxHeight={null} />
          ) : (
            <div className="vk-empty-state">{t("agentWork:loadingDiff")}</div>
          )}
        </>
      )}
    </div>
  );
}
