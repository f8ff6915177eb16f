// The agent mode's row in the application header: the quota badge, then buttons that ask the
// chat view to act.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useControlPanelConfigured } from "../../settings/controlPanelConfigured";
import { QUOTA_AGENT, QUOTA_REFRESH_MS, quotaAgent, quotaBadge, type QuotaInfo } from "./quota";
import { useSessionFeed } from "./sessionFeed";

function QuotaBadge() {
  const { t } = useTranslation();
  const agent = useSessionFeed(quotaAgent);
  const [quota, setQuota] = useState<QuotaInfo | null>(null);
  useEffect(() => {
    if (agent !== QUOTA_AGENT) return;
    let live = true;
    // A failed read shows no badge; the next round tries again.
    const read = () =>
      invoke<QuotaInfo | null>("cli_engine_quota", { agent }).then(
        (q) => live && setQuota(q ?? null),
        () => live && setQuota(null),
      );
    void read();
    const timer = setInterval(() => void read(), QUOTA_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [agent]);
  if (agent !== QUOTA_AGENT) return null;
  const badge = quotaBadge(quota, Date.now(), {
    fiveHour: t("agentic:quotaFiveHour"),
    weekly: t("agentic:quotaWeekly"),
    resetsIn: (time) => t("agentic:resetsIn", { time }),
    resetSoon: t("agentic:quotaResetSoon"),
  });
  if (!badge) return null;
  return (
    <span className="vk-quota-badge" style={{ color: badge.color }} title={badge.tooltip} data-testid="quota-badge">
      {badge.label}
    </span>
  );
}

export function AgentHeaderTools() {
  const { t } = useTranslation();
  const configured = useControlPanelConfigured();
  const button = (labelKey: string, event: string, glyph: string) => (
    <button type="button" className="vk-header-button" title={t(labelKey)} aria-label={t(labelKey)} onClick={() => dispatchWindowEvent(event)}>
      {glyph}
    </button>
  );
  return (
    <div className="vk-header-tools" data-testid="agent-header-tools">
      <QuotaBadge />
      {button("ai:newConversation", WINDOW_EVENTS.agenticNewTask, "+")}
      {button("agentic:cliSessions", WINDOW_EVENTS.agenticToggleCliSessions, "☷")}
      {configured && button("ai:gitChanges", WINDOW_EVENTS.agenticToggleGitChanges, "⎇")}
      {button("agentic:refreshSession", WINDOW_EVENTS.agenticRefreshSession, "⟳")}
      {button("ai:openTerminal", WINDOW_EVENTS.agenticOpenAiTerminal, ">_")}
      {button("agentic:mcp", WINDOW_EVENTS.agenticOpenMcp, t("agentic:mcp"))}
    </div>
  );
}
