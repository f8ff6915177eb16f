// The new-task dialog of the Scheduled Tasks panel. A refused create keeps the dialog open with
// everything typed, and the button usable again.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  DEFAULT_CRON,
  panelCallOnSavedConnection,
  prettyModelName,
  providerChoices,
  SCHEDULE_PRESETS,
  taskCreateBody,
  type NewTaskForm,
  type ProviderChoice,
  type ScheduledTasksClient,
  type TaskTemplate,
} from "./scheduling";
import { AgentSelect, Field, SchedulingDialog, usePanelSave } from "./SchedulingForm";

interface Repo {
  path: string;
  name: string;
}

function reposFrom(answer: unknown): Repo[] {
  const a = (answer ?? {}) as { returnObject?: unknown; data?: unknown };
  const list = Array.isArray(a.returnObject) ? a.returnObject : Array.isArray(a.data) ? a.data : [];
  return list
    .map((r) => (typeof r === "object" && r !== null ? (r as Record<string, unknown>) : {}))
    .filter((r) => typeof r.path === "string" && r.path !== "")
    .map((r) => ({ path: r.path as string, name: typeof r.name === "string" ? r.name : "" }));
}

// A pick list that closes when the pointer is pressed anywhere outside it.
function Pick({
  label,
  value,
  placeholder,
  options,
  disabled,
  emptyText,
  onPick,
  name,
}: {
  label: string;
  value: string;
  placeholder: string;
  options: { value: string; label: string }[];
  disabled?: boolean;
  emptyText?: string;
  onPick(v: string): void;
  name: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    document.addEventListener("pointerdown", down, true);
    return () => document.removeEventListener("pointerdown", down, true);
  }, [open]);
  const shown = options.find((o) => o.value === value)?.label ?? placeholder;
  return (
    <div className="vk-field vk-sched-pick" ref={box} data-pick={name}>
      <span className="vk-sched-label">{label}</span>
      <button
        type="button"
        className="vk-button vk-sched-pick-button"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        {shown}
      </button>
      {open && (
        <div className="vk-menu vk-sched-pick-menu" role="listbox">
          {options.length === 0 ? (
            <div className="vk-empty-state">{emptyText}</div>
          ) : (
            options.map((o) => (
              <button
                type="button"
                role="option"
                aria-selected={o.value === value}
                key={o.value}
                className="vk-ws-menu-item"
                onClick={() => {
                  onPick(o.value);
                  setOpen(false);
                }}
              >
                {o.label}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}

export function NewTaskDialog({
  client,
  templates,
  onClose,
}: {
  client: ScheduledTasksClient;
  templates: TaskTemplate[];
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [form, setForm] = useState<NewTaskForm>({
    title: "",
    useTemplate: false,
    templateId: "",
    prompt: "",
    agentType: "opencode",
    providerId: "",
    modelId: "",
    repositoryPath: "",
    cronExpression: DEFAULT_CRON,
  });
  const [providers, setProviders] = useState<ProviderChoice[]>([]);
  const [repos, setRepos] = useState<Repo[]>([]);
  const { busy, failure, save } = usePanelSave(t("scheduled:createFailed"), onClose);
  const set = (patch: Partial<NewTaskForm>) => setForm((f) => ({ ...f, ...patch }));

  useEffect(() => {
    let live = true;
    void panelCallOnSavedConnection("/api/v2/AICodingChat/GetAvailableRepositories").then(
      (a) => live && setRepos(reposFrom(a)),
      () => {},
    );
    void panelCallOnSavedConnection("/api/v2/AIProvider/GetProvidersSettings?lang=en").then(
      (a) => {
        const r = (a ?? {}) as { data?: unknown; returnObject?: unknown };
        if (live) setProviders(providerChoices(Array.isArray(r.data) ? r.data : r.returnObject));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const create = () => {
    const body = taskCreateBody(form, templates);
    return save(body && (() => client.createTask(body)));
  };

  const provider = providers.find((p) => p.name === form.providerId);
  return (
    <SchedulingDialog
      title={t("scheduled:newScheduledTask")}
      testId="new-task-dialog"
      action="create"
      actionLabel={busy ? t("scheduled:creating") : t("scheduled:create")}
      busy={busy}
      failure={failure}
      onAction={() => void create()}
      onClose={onClose}
    >
      <Field label={t("common:title")}>
        <input
          className="vk-input"
          name="title"
          placeholder="Weekly Bug Fix"
          value={form.title}
          onChange={(e) => set({ title: e.target.value })}
        />
      </Field>
      <Field label={t("ai:agent")}>
        <AgentSelect name="agentType" value={form.agentType} onChange={(v) => set({ agentType: v })} />
      </Field>
      <Pick
        name="provider"
        label={t("common:provider")}
        value={form.providerId}
        placeholder={t("scheduled:selectProvider")}
        options={providers.map((p) => ({ value: p.name, label: prettyModelName(p.name) }))}
        emptyText={t("scheduled:selectProvider")}
        onPick={(v) => set({ providerId: v, modelId: "" })}
      />
      <Pick
        name="model"
        label={t("common:model")}
        value={form.modelId}
        placeholder={t("scheduled:selectModel")}
        disabled={!provider}
        options={(provider?.models ?? []).map((m) => ({ value: m, label: prettyModelName(m) }))}
        emptyText={t("ai:noModels")}
        onPick={(v) => set({ modelId: v })}
      />
      <Pick
        name="repository"
        label={t("git:repo")}
        value={form.repositoryPath}
        placeholder={t("scheduled:selectRepo")}
        options={repos.map((r) => ({ value: r.path, label: r.name || r.path }))}
        emptyText={t("scheduled:selectRepo")}
        onPick={(v) => set({ repositoryPath: v })}
      />
      <Field label={t("scheduled:schedule")}>
        <input
          className="vk-input vk-mono"
          dir="ltr"
          name="cronExpression"
          value={form.cronExpression}
          spellCheck={false}
          onChange={(e) => set({ cronExpression: e.target.value })}
        />
      </Field>
      <div className="vk-button-row vk-sched-presets">
        {SCHEDULE_PRESETS.map((p) => (
          <button
            type="button"
            key={p.cron}
            className="vk-button"
            aria-pressed={form.cronExpression === p.cron}
            onClick={() => set({ cronExpression: p.cron })}
          >
            {p.label}
          </button>
        ))}
      </div>
      <label className="vk-sched-check">
        <input
          type="checkbox"
          name="useTemplate"
          checked={form.useTemplate}
          onChange={(e) => set({ useTemplate: e.target.checked })}
        />
        {t("projects:useTemplate")}
      </label>
      {form.useTemplate ? (
        <select
          className="vk-select"
          name="templateId"
          aria-label={t("projects:selectTemplate")}
          value={form.templateId}
          onChange={(e) => set({ templateId: e.target.value })}
        >
          <option value="">{t("projects:selectTemplate")}</option>
          {templates.map((tpl) => (
            <option key={String(tpl.id)} value={String(tpl.id)}>
              {tpl.title}
            </option>
          ))}
        </select>
      ) : (
        <textarea
          className="vk-input vk-sched-prompt"
          name="prompt"
          rows={4}
          placeholder="Enter your custom task prompt here..."
          value={form.prompt}
          onChange={(e) => set({ prompt: e.target.value })}
        />
      )}
    </SchedulingDialog>
  );
}
