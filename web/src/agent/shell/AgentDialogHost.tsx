// The agent mode's dialogs, driven by the layout store's dialog field. Their views come with
// their own work; until then each shows its frame with an empty state.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { RemoteAccessPanel } from "../../panel/RemoteAccessPanel";
import { McpPanel } from "../../mcp/McpPanel";
import { SettingsView } from "../../settings/SettingsView";
import { ScheduledTasksPanel } from "../../panel/scheduling/ScheduledTasksPanel";
import { type AgentDialog, useAgentLayoutStore } from "./agentLayoutStore";
// Where agents work: workspaces and hosts, the CLIs' state, a new task.
import { NewTaskDialog } from "../workspaces/NewTaskDialog";
import { PluginsDialog } from "../workspaces/PluginsDialog";
import { WorkspacesDialog } from "../workspaces/WorkspacesDialog";

const WORK_DIALOGS: Partial<Record<AgentDialog, () => ReactNode>> = {
  workspaces: () => <WorkspacesDialog />,
  plugins: () => <PluginsDialog />,
  "new-task": () => <NewTaskDialog />,
};

export const DIALOG_TITLES: Record<Exclude<AgentDialog, "none" | "settings">, string> = {
  plugins: "agentic:plugins",
  mcp: "agentic:mcp",
  "remote-access": "agentic:remoteAccess",
  workspaces: "agentic:workspaces",
  "new-task": "agentic:newTask",
  "scheduled-tasks": "agentic:scheduledTasks",
};

const WIDE: readonly AgentDialog[] = ["mcp", "remote-access", "workspaces", "scheduled-tasks"];

export function AgentDialogHost() {
  const { t } = useTranslation();
  const dialog = useAgentLayoutStore((s) => s.dialog);
  const close = useAgentLayoutStore((s) => s.closeDialog);
  if (dialog === "none") return null;
  if (dialog === "settings") {
    return (
      <div
        className="vk-modal-overlay"
        data-testid="agent-settings-dialog"
        onMouseDown={(e) => e.target === e.currentTarget && close()}
      >
        <div className="vk-agent-settings-dialog" role="dialog" aria-modal="true" aria-label={t("settings:title")}>
          <SettingsView onClose={close} />
        </div>
      </div>
    );
  }
  return (
    <Modal
      open
      title={t(DIALOG_TITLES[dialog])}
      width={WIDE.includes(dialog) ? 780 : 440}
      onClose={close}
      testId={`agent-dialog-${dialog}`}
    >
      {dialog === "remote-access" ? (
        <div className="vk-agent-dialog-panel" style={{ height: 420 }}>
          <RemoteAccessPanel />
        </div>
      ) : dialog === "scheduled-tasks" ? (
        <div className="vk-agent-dialog-panel" style={{ height: 420 }}>
          <ScheduledTasksPanel />
        </div>
      ) : WORK_DIALOGS[dialog] ? (
        WORK_DIALOGS[dialog]()
      ) : dialog === "mcp" ? (
        <div className="vk-agent-dialog-panel" style={{ height: 520 }}>
          <McpPanel />
        </div>
      ) : (
        <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
      )}
    </Modal>
  );
}
