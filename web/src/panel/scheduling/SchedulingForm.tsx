// What the scheduling dialogs share: the frame with Cancel and one action, the save that keeps
// the dialog open with everything typed and a failure line when the panel refuses, a labelled
// field and the agent choice.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { panelMessage, panelSucceeded } from "../../services/panDrel";
import { AGENT_CHOICES } from "./scheduling";

// One save at a time: `send` is null while the form is not ready. A taken save closes the dialog;
// a refusal or an error leaves its text in `failure` and the action usable again.
export function usePanelSave(failedText: string, onSaved: () => void) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const save = async (send: (() => Promise<unknown>) | null) => {
    if (!send || busy) return;
    setBusy(true);
    setFailure("");
    try {
      const answer = await send();
      if (panelSucceeded(answer)) return onSaved();
      setFailure(panelMessage(answer) || failedText);
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, failure, save };
}

export function SchedulingDialog({
  title,
  testId,
  action,
  actionLabel,
  busy,
  failure,
  onAction,
  onClose,
  children,
}: {
  title: string;
  testId: string;
  action: string;
  actionLabel: string;
  busy: boolean;
  failure: string;
  onAction(): void;
  onClose(): void;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <Modal
      open
      title={title}
      width={480}
      onClose={onClose}
      testId={testId}
      actions={
        <>
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:cancel")}
          </button>
          <button type="button" className="vk-button primary" data-action={action} disabled={busy} onClick={onAction}>
            {actionLabel}
          </button>
        </>
      }
    >
      <div className="vk-sched-form">
        {children}
        {failure && (
          <div className="vk-sched-failure" role="alert">
            {failure}
          </div>
        )}
      </div>
    </Modal>
  );
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="vk-field">
      <span className="vk-sched-label">{label}</span>
      {children}
    </label>
  );
}

export function AgentSelect({ name, value, onChange }: { name: string; value: string; onChange(value: string): void }) {
  return (
    <select className="vk-select" name={name} value={value} onChange={(e) => onChange(e.target.value)}>
      {AGENT_CHOICES.map((a) => (
        <option key={a.value} value={a.value}>
          {a.label}
        </option>
      ))}
    </select>
  );
}
