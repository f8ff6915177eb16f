// The template dialog: a new template, or an edit of one (a system template too; the panel
// decides whether it takes the change). A refused save keeps the dialog open.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { templateBody, type ScheduledTasksClient, type TaskTemplate, type TemplateForm } from "./scheduling";
import { AgentSelect, Field, SchedulingDialog, usePanelSave } from "./SchedulingForm";

export function TemplateDialog({
  client,
  template,
  onClose,
}: {
  client: ScheduledTasksClient;
  template: TaskTemplate | null;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [form, setForm] = useState<TemplateForm>({
    title: template?.title ?? "",
    description: template?.description ?? "",
    defaultAgentType: template?.defaultAgentType || "opencode",
    systemPrompt: template?.systemPrompt ?? "",
  });
  const { busy, failure, save } = usePanelSave(t("scheduled:saveFailed"), onClose);
  const set = (patch: Partial<TemplateForm>) => setForm((f) => ({ ...f, ...patch }));

  const send = () => {
    const body = templateBody(form);
    return save(body && (() => (template ? client.updateTemplate(template.id, body) : client.createTemplate(body))));
  };

  return (
    <SchedulingDialog
      title={template ? t("scheduled:editTemplate") : t("scheduled:newTemplate")}
      testId="template-dialog"
      action="save"
      actionLabel={busy ? t("scheduled:saving") : template ? t("scheduled:update") : t("scheduled:create")}
      busy={busy}
      failure={failure}
      onAction={() => void send()}
      onClose={onClose}
    >
      <Field label={t("common:title")}>
        <input
          className="vk-input"
          name="title"
          placeholder="My Custom Task"
          value={form.title}
          onChange={(e) => set({ title: e.target.value })}
        />
      </Field>
      <Field label={t("common:description")}>
        <input
          className="vk-input"
          name="description"
          placeholder="What this template does"
          value={form.description}
          onChange={(e) => set({ description: e.target.value })}
        />
      </Field>
      <Field label={t("ai:defaultAgent")}>
        <AgentSelect
          name="defaultAgentType"
          value={form.defaultAgentType}
          onChange={(v) => set({ defaultAgentType: v })}
        />
      </Field>
      <Field label={t("ai:describeTask")}>
        <textarea
          className="vk-input vk-sched-prompt"
          name="systemPrompt"
          rows={5}
          placeholder="Enter the AI task prompt..."
          value={form.systemPrompt}
          onChange={(e) => set({ systemPrompt: e.target.value })}
        />
      </Field>
    </SchedulingDialog>
  );
}
