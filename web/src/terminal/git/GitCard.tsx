// One repository's card in the "Git Changes" panel: its branch and standing, the actions, the
// branch menu and the changed files with the commit line.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAgentVisibility } from "../../services/agentVisibility";
import { AGENT_CATALOG } from "../../services/agentCatalog";
import { openChange } from "../editorStore";
import { cardStanding, isClean, lacksUpstream, type RepoCard, statusColor } from "./gitModel";
import { lastPathSegment } from "../../services/pathSegment";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { type CardBusy, cardActions, type FocusAfter, focusTarget, type ToastKind } from "./gitCardActions";

// A button disabled while its action runs, or gone with the changes it acted on, drops the
// keyboard on the page's body. Once the card shows the outcome the keyboard comes back to the
// card, unless the user has meanwhile put it somewhere else.
function useFocusAfter() {
  const [focusAfter, setFocusAfter] = useState<FocusAfter | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const messageRef = useRef<HTMLInputElement>(null);
  const pushRef = useRef<HTMLButtonElement>(null);
  const branchesRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!focusAfter) return;
    setFocusAfter(null);
    const here = cardRef.current;
    const now = document.activeElement;
    if (!here || (now && now !== document.body && now.isConnected && !here.contains(now))) return;
    const want = focusTarget(focusAfter, {
      message: messageRef.current,
      push: pushRef.current,
      branches: branchesRef.current,
    });
    (want ?? here).focus();
  }, [focusAfter]);
  return { setFocusAfter, cardRef, messageRef, pushRef, branchesRef };
}

export function Card({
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
  const [busy, setBusy] = useState<CardBusy>("");
  const [branches, setBranches] = useState<string[] | null>(null);
  const headerAgents = useAgentVisibility((s) => s.header);
  const { setFocusAfter, cardRef, messageRef, pushRef, branchesRef } = useFocusAfter();
  const remote = card.kind === "remote";
  const store = useRemoteRepoStore.getState;
  const act = cardActions({
    card,
    t,
    message,
    busy,
    branches,
    setMessage,
    setBusy,
    setBranches,
    setFocusAfter,
    branchesRef,
    toast,
    refreshLocal,
  });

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
      <CardHead card={card} />
      {card.error && <div className="vk-git-error">{card.error}</div>}
      <div className="vk-git-actions">
        <button
          type="button"
          className="vk-icon-button"
          title={t("git:syncPullPush")}
          aria-label={t("git:syncPullPush")}
          onClick={() => void act.sync()}
          data-action="sync"
        >
          ⇅
        </button>
        <button
          ref={branchesRef}
          type="button"
          className="vk-button vk-small"
          onClick={() => void act.openBranches()}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || !branches) return;
            e.preventDefault();
            e.stopPropagation();
            act.closeBranches();
          }}
          aria-expanded={branches !== null}
        >
          {t("git:branches")}
        </button>
        <button type="button" className="vk-button vk-small" onClick={() => act.openView("git-history")}>
          {t("git:history")}
        </button>
        <button type="button" className="vk-button vk-small" onClick={() => act.openView("git-graph")}>
          {t("git:gitGraph")}
        </button>
        {remote && (
          <button type="button" className="vk-button vk-small" onClick={() => void act.remoteTerminal()}>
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
        <BranchMenu branches={branches} onClose={act.closeBranches} onSwitch={(b) => void act.switchTo(b)} />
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
              if (e.key === "Enter") void act.commit();
            }}
          />
          <div className="vk-git-actions">
            {agents.map((a) => (
              <button
                type="button"
                key={a.key}
                className="vk-button vk-small"
                disabled={busy !== ""}
                onClick={() => void act.commitVia(a.key, a.name)}
              >
                {t("git:commitVia", { agent: a.name })}
              </button>
            ))}
            <button
              type="button"
              className="vk-button vk-small"
              disabled={busy !== "" || !message.trim()}
              onClick={() => void act.commit()}
            >
              {t("git:commit")}
            </button>
            {card.ahead > 0 && (
              <button
                ref={pushRef}
                type="button"
                className="vk-button vk-small"
                disabled={busy !== ""}
                onClick={() => void act.push()}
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
            onClick={() => void act.push()}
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

// The repository's name and tags, its branch and how it stands against its upstream.
function CardHead({ card }: { card: RepoCard }) {
  const { t } = useTranslation();
  const remote = card.kind === "remote";
  const iconColour = remote ? "var(--info)" : card.kind === "pandrel" ? "var(--success)" : "var(--accent)";
  return (
    <>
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
    </>
  );
}

function BranchMenu({
  branches,
  onClose,
  onSwitch,
}: {
  branches: string[];
  onClose(): void;
  onSwitch(branch: string): void;
}) {
  const { t } = useTranslation();
  return (
    <div
      className="vk-git-menu"
      role="menu"
      aria-label={t("git:switchBranch")}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        // The menu's own Escape: nothing behind it (the agent's stop, a dialog) takes it too.
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }}
    >
      <div className="vk-git-menu-title">{t("git:switchBranch")}</div>
      {branches.map((b) => (
        <button type="button" role="menuitem" key={b} className="vk-git-menu-item" onClick={() => onSwitch(b)}>
          {b}
        </button>
      ))}
    </div>
  );
}
