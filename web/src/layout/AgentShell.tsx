// The body of agent mode. Its chat, sidebar and dialogs come with the agent views; until then
// the frame shows its empty state. It is created once and only hidden, like the terminal body.
import { useTranslation } from "react-i18next";

export function AgentShell({ hidden }: { hidden: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="vk-agent-shell" hidden={hidden} data-testid="agent-shell">
      <div className="vk-panel-title">{t("agentic:chat")}</div>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}
