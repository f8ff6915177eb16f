// The "Open as:" dialog: how a folder handed to the page opens when no choice is saved.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { answerFolderChoice, lastSegment, useWorkspaceTarget } from "../services/workspaceTarget";
import { AGENT_CATALOG } from "../services/agentCatalog";
import { AgentLogo } from "../ui/AgentLogo";
import { Modal } from "../ui/Modal";

export function OpenFolderDialog() {
  const { t } = useTranslation();
  const path = useWorkspaceTarget((s) => s.askingFor);
  const [always, setAlways] = useState(false);
  // Unchecked each time the dialog opens.
  useEffect(() => {
    if (path !== null) setAlways(false);
  }, [path]);
  const close = () => useWorkspaceTarget.getState().ask(null);
  return (
    <Modal
      open={path !== null}
      title={`${t("workspace:openFolderAs")} ${lastSegment(path ?? "")}`}
      onClose={close}
      width={480}
      testId="open-folder-dialog"
    >
      <div className="vk-open-as">
        <button
          type="button"
          className="vk-button vk-open-as-choice"
          onClick={() => answerFolderChoice("local", always)}
        >
          <span className="vk-agent-logo vk-plain-logo" aria-hidden="true">
            {">_"}
          </span>
          {t("terminal:plainTerminal")}
        </button>
        {AGENT_CATALOG.map((a) => (
          <button
            key={a.key}
            type="button"
            className="vk-button vk-open-as-choice"
            data-agent={a.key}
            onClick={() => answerFolderChoice(a.key, always)}
          >
            <AgentLogo agent={a.key} />
            {a.name}
          </button>
        ))}
      </div>
      <label className="vk-check">
        <input type="checkbox" checked={always} onChange={(e) => setAlways(e.target.checked)} />
        {t("workspace:alwaysUseThis")}
      </label>
    </Modal>
  );
}
