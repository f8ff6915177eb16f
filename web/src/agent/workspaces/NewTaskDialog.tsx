// The new-task dialog: one button that hands the chat a fresh conversation.
import { useTranslation } from "react-i18next";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useAgentLayoutStore } from "../shell/agentLayoutStore";

export function NewTaskDialog() {
  const { t } = useTranslation();
  return (
    <div className="vk-ag-newtask" data-testid="agent-new-task">
      <p className="vk-ag-hint">{t("agentic:newTaskHint")}</p>
      <button
        type="button"
        className="vk-button primary"
        onClick={() => {
          useAgentLayoutStore.getState().closeDialog();
          dispatchWindowEvent(WINDOW_EVENTS.agenticNewTask);
        }}
      >
        {t("agentic:startTask")}
      </button>
    </div>
  );
}
