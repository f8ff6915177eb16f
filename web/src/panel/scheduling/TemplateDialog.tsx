// The template dialog: a new template, or an edit of one (a system template too; the panel
// decides whether it takes the change). A refused save keeps the dialog open.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { AGENT_CHOICES, panelMessage, panelSucceeded, templateBody, type ScheduledTasksClient, type TaskTemplate, type TemplateForm } from "./scheduling";

export function TemplateDialog({ client, template, onClose }: { client: ScheduledTasksClient; template: TaskTemplate | null; onClose(): void }) {
  const { t } = useTranslation();
  const [form, setForm] = useState<TemplateForm>({
    title: template?.title ?? "",
    description: template?.description ?? "",
    defaultAgentType: template?.defaultAgentType || "opencode",
    systemPrompt: template?.systemPrompt ?? "",
  });
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const set = (patch: Partial<TemplateForm>) => setForm((f) => ({ ...f, ...patch }));

  const save = async () => {
    const body = templateBody(form);
    if (!body || busy) return;
    setBusy(true);
    setFailure("");
    try {
      const answer = template ? await client.updateTemplate(template.id, body) : await client.createTemplate(body);
      if (panelSucceeded(answer)) return onClose();
      setFailure(panelMessage(answer) || t("scheduled:saveFailed"));
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      title={template ? t("scheduled:editTemplate") : t("scheduled:newTemplate")}
      width={480}
      onClose={onClose}
      testId="template-dialog"
      actions={
        <>
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:cancel")}
          </button>
          <button type="button" className="vk-button primary" data-action="save" disabled={busy} onClick={() => void save()}>
            {busy ? t("scheduled:saving") : template ? t("scheduled:update") : t("scheduled:create")}
          </button>
        </>
      }
    >
      <div className="vk-sched-form">
        <label className="vk-field">
          <span className="vk-sched-label">{t("common:title")}</span>
          <input className="vk-input" name="title" placeholder="My Custom Task" value={form.title} onChange={(e) => set({ title: e.target.value })} />
        </label>
        <label className="vk-field">
          <span className="vk-sched-label">{t("common:description")}</span>
          <input className="vk-input" name="description" placeholder="What this template does" value={form.description} onChange={(e) => set({ description: e.target.value })} />
        </label>
        <label className="vk-field">
          <span className="vk-sched-label">{t("ai:defaultAgent")}</span>
          <select className="vk-select" name="defaultAgentType" value={form.defaultAgentType} onChange={(e) => set({ defaultAgentType: e.target.value })}>
            {AGENT_CHOICES.map((a) => (
              <option key={a.value} value={a.value}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span className="vk-sched-label">{t("ai:describeTask")}</span>
          <textarea className="vk-input vk-sched-prompt" name="systemPrompt" rows={5} placeholder="Enter the AI task prompt..." value={form.systemPrompt} onChange={(e) => set({ systemPrompt: e.target.value })} />
        </label>
        {failure && (
          <div className="vk-sched-failure" role="alert">
            {failure}
          </div>
        )}
      </div>
    </Modal>
  );
}
