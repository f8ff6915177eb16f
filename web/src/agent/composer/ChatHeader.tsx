// The chat's header row in agent mode: the sidebar button (given by the shell), the agent's chip,
// the chosen model's chip on wide windows, and the conversation's title.
import { type ReactNode, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo } from "../../frame/device";
import { agentInfo } from "../../services/agentCatalog";
import { useChatSessions } from "../chat/chatSessionStore";
import { useChatSelection } from "../chat/selection";
import { useHistoryStore } from "../history/historyStore";
import { panelChat } from "../panel/panelChat";
import { AgentIcon } from "../shell/AgentIcon";
import { useSessionFeed } from "../shell/sessionFeed";
import { headerModelChip, headerTitle } from "./composerLayout";
import { modelGroups, shownModelLabel } from "./models";
import "./composer.css";

const NO_MODELS: never[] = [];

export function ChatHeader({ sidebarButton }: { sidebarButton: ReactNode }) {
  const { t } = useTranslation();
  const device = useDeviceInfo();
  const activeKey = useChatSessions((s) => s.activeKey);
  const sessionAgent = useChatSessions((s) =>
    activeKey ? (s.sessions[activeKey]?.context?.agent ?? s.sessions[activeKey]?.agent ?? null) : null,
  );
  const cliSessionId = useChatSessions((s) => (activeKey ? (s.sessions[activeKey]?.cliSessionId ?? null) : null));
  const sel = useChatSelection();
  const entries = useSessionFeed((s) => s.sessions);
  const listed = useHistoryStore((s) => s.listed);
  const cliModels = useHistoryStore((s) => s.models);
  const providers = panelChat.store((s) => s.providers);
  const models = sel.repoKey?.startsWith("pdl:") === true ? NO_MODELS : cliModels;
  const groups = useMemo(() => modelGroups(models, providers, sel.freeFirst), [models, providers, sel.freeFirst]);
  const agent = sessionAgent ?? sel.agent;
  const name = agentInfo(agent)?.name ?? t("ai:aiCodingAgent");
  // The sidebar's active entry: a control-panel conversation's too, when no chat key is active.
  const activeEntry = useSessionFeed((s) => s.activeId);
  const title = headerTitle(entries, activeEntry ? { key: activeEntry, cliSessionId } : null, listed);
  const showModel = headerModelChip({ windowWidth: device.width, model: sel.model });
  return (
    <div className="vk-agent-chat-bar vk-chat-header" data-testid="chat-header">
      {sidebarButton}
      <span className="vk-chat-header-chip" title={name} data-testid="header-agent-chip">
        <AgentIcon agent={agent} />
        <span>{name}</span>
      </span>
      {showModel ? (
        <span className="vk-chat-header-chip" data-testid="header-model-chip">
          {shownModelLabel(sel.model, groups, t("common:model"))}
        </span>
      ) : null}
      {title ? (
        <span className="vk-chat-header-title" dir="auto" title={title} data-testid="header-title">
          {title}
        </span>
      ) : null}
    </div>
  );
}
