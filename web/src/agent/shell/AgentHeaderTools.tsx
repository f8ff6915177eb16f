// The agent mode's row in the application header: the quota badge, then buttons that ask the
// chat view to act.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useControlPanelConfigured } from "../../services/controlPanelConfigured";
import { agentHas } from "../../services/agentCatalog";
import { engineQuota } from "../history/quotaCache";
import { QUOTA_REFRESH_MS, quotaAgent, quotaBadge, type QuotaInfo } from "./quota";
import { useSessionFeed } from "./sessionFeed";

function QuotaBadge() {
  const { t } = useTranslation();
  const agent = useSessionFeed(quotaAgent);
  const [quota, setQuota] = useState<QuotaInfo | null>(null);
  useEffect(() => {
    if (!agentHas(agent, "quota")) return;
    let live = true;
    // A failed read shows no badge; the next round tries again.
    // The composer's gauge reads the same cached answer; each minute's round asks anew.
    const read = (force = false) =>
      engineQuota.read(agent, force).then(
        (q) => live && setQuota(q ?? null),
        () => live && setQuota(null),
      );
    void read();
    const timer = setInterval(() => void read(true), QUOTA_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [agent]);
  if (!agentHas(agent, "quota")) return null;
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
    <button
      type="button"
      className="vk-header-button"
      title={t(labelKey)}
      aria-label={t(labelKey)}
      onClick={() => dispatchWindowEvent(event)}
    >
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
