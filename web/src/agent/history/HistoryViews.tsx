// What the session history draws in the chat: the loading line, the bar of an open child
// session, the children rail and running chip, and the local sessions panel.
import { useEffect, useReducer } from "react";
import { useTranslation } from "react-i18next";
import { agentDisplayName } from "../../services/agentCatalog";
import { useChatSelection } from "../chat/selection";
import { useChatView } from "../chat/chatController";
import { lastSegment } from "../../services/workspaceTarget";
import { chatController } from "../chat/chatController";
import { useChatSessions } from "../chat/chatSessionStore";
import { childChip, childRail } from "./children";
import { useHistoryStore } from "./historyStore";
import { sessionHistory, toggleSessionsPanel } from "./index";

export function HistoryLoadingLine() {
  const { t } = useTranslation();
  const activeKey = useChatSessions((s) => s.activeKey);
  const loading = useHistoryStore((s) => s.loadingFirst !== null && s.loadingFirst === activeKey);
  if (!loading) return null;
  return (
    <div className="vk-history-loading" role="status" data-testid="history-loading">
      {t("agentic:loadingHistory")}
    </div>
  );
}

export function ChildBar() {
  const { t } = useTranslation();
  const child = useHistoryStore((s) => s.openChild);
  if (!child) return null;
  return (
    <div className="vk-history-childbar" data-testid="history-child-bar">
      <button type="button" className="vk-button vk-small" onClick={() => void sessionHistory?.backToParent()}>
        {t("agentic:backToParent")}
      </button>
      <span className="vk-history-child-agent">{child.agent ? agentDisplayName(child.agent) : "subagent"}</span>
      <span className="vk-history-child-title">{child.title}</span>
      <span className="vk-history-readonly">{t("agentic:subagentLabel")}</span>
    </div>
  );
}

const CHIP_TICK_MS = 5_000;

// The rail of finished children and the chip of the running one; time moves their states.
export function ChildrenDisplays() {
  const { t } = useTranslation();
  const children = useHistoryStore((s) => s.children);
  const open = useHistoryStore((s) => s.openChild?.id ?? null);
  const root = useHistoryStore((s) => s.rootParent);
  const parentRunning = useChatSessions((s) => (root ? s.isCliIdRunning(root) : false));
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (children.length === 0) return;
    const id = setInterval(tick, CHIP_TICK_MS);
    return () => clearInterval(id);
  }, [children.length]);
  if (children.length === 0) return null;
  const now = Date.now();
  const rail = childRail(children, open, now);
  const chip = childChip(children, open, parentRunning, now);
  const openIt = (id: string, agent: string, title: string) => void sessionHistory?.openChild(id, agent, title);
  return (
    <div className="vk-history-children">
      {chip ? (
        <button
          type="button"
          className="vk-history-chip"
          data-testid="history-running-child"
          onClick={() => openIt(chip.id, chip.agent, chip.title)}
        >
          <span className="vk-spinner" aria-hidden="true" />
          <span>{chip.agent}</span>
          <span className="vk-history-child-title">{chip.title}</span>
          <span>{t("agentic:childRunning")}</span>
        </button>
      ) : null}
      {rail.length > 0 ? (
        <div className="vk-history-rail" data-testid="history-children-rail">
          <div className="vk-history-rail-head">{t("agentic:subagentSessions", { count: rail.length })}</div>
          {rail.map((c) => (
            <button
              key={c.id}
              type="button"
              className="vk-history-rail-row"
              onClick={() => openIt(c.id, c.agent, c.title)}
            >
              <span>{c.agent}</span>
              <span className="vk-history-child-title">{c.title}</span>
              <span className="vk-history-status">{t(`agentic:childStatus_${c.status}`)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function LocalSessionsPanel() {
  const { t } = useTranslation();
  const open = useHistoryStore((s) => s.panelOpen);
  const listed = useHistoryStore((s) => s.listed);
  const loading = useHistoryStore((s) => s.listLoading);
  const agent = useChatSelection((s) => s.agent);
  const repoKey = useChatSelection((s) => s.repoKey);
  const repos = useChatView((s) => s.repos);
  if (!open) return null;
  const repo = repos.find((r) => r.key === repoKey) ?? chatController.repoByKey(repoKey);
  const name = agentDisplayName(agent);
  return (
    <section
      className="vk-history-panel"
      data-testid="history-sessions-panel"
      aria-label={t("agentic:localSessionsHead", { agent: name, repo: "" })}
    >
      <header className="vk-history-panel-head">
        <span>
          {t("agentic:localSessionsHead", { agent: name, repo: lastSegment(repo?.name ?? "") || repo?.name || "" })}
        </span>
        <button
          type="button"
          className="vk-button vk-small"
          title={t("common:refresh")}
          aria-label={t("common:refresh")}
          onClick={() => sessionHistory?.reloadSessionList()}
        >
          ⟳
        </button>
        <button
          type="button"
          className="vk-button vk-small"
          title={t("common:close")}
          aria-label={t("common:close")}
          onClick={() => toggleSessionsPanel()}
        >
          ×
        </button>
      </header>
      {loading ? (
        <div className="vk-history-panel-empty">
          <span className="vk-spinner" aria-hidden="true" />
        </div>
      ) : listed.length === 0 ? (
        <div className="vk-history-panel-empty">{t("agentic:noLocalSessions", { agent: name })}</div>
      ) : (
        <ul className="vk-history-panel-list">
          {listed.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className="vk-history-panel-row"
                title={t("agentic:resumeSession", { id: s.id })}
                onClick={() => chatController.open(`cli:${s.id}`, s.agent ?? undefined)}
              >
                <span className="vk-history-panel-title">{s.title || t("agentic:cliSession")}</span>
                <span className="vk-history-panel-meta">
                  {s.id.slice(0, 13)}… · {new Date((s.updated_at ?? 0) * 1000).toLocaleString()}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
