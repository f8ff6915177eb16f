// The body of agent mode: the agent shell with the chat in its main area. Until the chat view
// comes, the chat's place shows the frame's empty state.
import { useTranslation } from "react-i18next";
import { AgentShell as Shell } from "../agent/shell/AgentShell";

function ChatPlaceholder() {
  const { t } = useTranslation();
  return (
    <div className="vk-agent-chat-placeholder" data-testid="agent-chat-placeholder">
      <div className="vk-panel-title">{t("agentic:chat")}</div>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}

export function AgentShell({ hidden }: { hidden: boolean }) {
  return <Shell hidden={hidden} chat={<ChatPlaceholder />} />;
}
