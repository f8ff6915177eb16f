// The Scheduled Tasks panel: the control panel's scheduled AI tasks and their templates.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  formatWhen,
  ScheduledTasksClient,
  TASK_COLOURS,
  type ScheduledTask,
  type TaskConversation,
  type TaskTemplate,
} from "./scheduling";
import { NewTaskDialog } from "./NewTaskDialog";
import { TemplateDialog } from "./TemplateDialog";
import { usePanelSettingsVersion } from "../../services/controlPanel";
import "./scheduling.css";

export function useClientState(client: ScheduledTasksClient) {
  const [, setTick] = useState(0);
  useEffect(() => client.subscribe(() => setTick((n) => n + 1)), [client]);
  return { tasks: client.tasks, templates: client.templates, loading: client.loading };
}

export function ScheduledTasksPanel() {
  const { t } = useTranslation();
  const client = useMemo(() => new ScheduledTasksClient(), []);
  const { tasks, templates, loading } = useClientState(client);
  const [mode, setMode] = useState<"tasks" | "templates">("tasks");
  const [newTask, setNewTask] = useState(false);
  const [template, setTemplate] = useState<TaskTemplate | "new" | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [conversations, setConversations] = useState<Record<string, TaskConversation[] | "loading">>({});

  const settingsVersion = usePanelSettingsVersion();
  useEffect(() => {
    void client.loadTasks();
    void client.loadTemplates();
  }, [client, settingsVersion]);

  const toggleOpen = (task: ScheduledTask) => {
    const id = String(task.id);
    if (open === id) return setOpen(null);
    setOpen(id);
    if (conversations[id] === undefined) {
      setConversations((c) => ({ ...c, [id]: "loading" }));
      void client.getConversations(task.id).then((list) => setConversations((c) => ({ ...c, [id]: list })));
    }
  };
  const ignore = (p: Promise<unknown>) => void p.catch(() => {});

  return (
    <div className="vk-panel-frame vk-sched" data-testid="scheduled-tasks-panel" data-mode={mode}>
      <div className="vk-sched-head">
        <span className="vk-panel-title">
          {mode === "tasks" ? t("agentic:scheduledTasks") : t("scheduled:templates")}
        </span>
        <span className="vk-sched-head-buttons">
          <button
            type="button"
            className="vk-icon-button"
            data-action="mode"
            title={mode === "tasks" ? t("scheduled:templates") : t("scheduled:tasks")}
            aria-label={mode === "tasks" ? t("scheduled:templates") : t("scheduled:tasks")}
            onClick={() => setMode(mode === "tasks" ? "templates" : "tasks")}
          >
            {mode === "tasks" ? "▤" : "◷"}
          </button>
          <button
            type="button"
            className="vk-icon-button"
            data-action="add"
            title={mode === "tasks" ? t("projects:addTask") : t("projects:useTemplate")}
            aria-label={mode === "tasks" ? t("projects:addTask") : t("projects:useTemplate")}
            onClick={() => (mode === "tasks" ? setNewTask(true) : setTemplate("new"))}
          >
            +
          </button>
        </span>
      </div>
      {mode === "tasks" ? (
        loading && tasks.length === 0 ? (
          <div className="vk-sched-spinner">
            <span className="vk-spinner" aria-label={t("common:loading")} />
          </div>
        ) : tasks.length === 0 ? (
          <div className="vk-empty-state">{t("projects:noTasks")}</div>
        ) : (
          <ul className="vk-sched-list">
            {tasks.map((task) => {
              const colour = task.isActive ? TASK_COLOURS.active : TASK_COLOURS.paused;
              const id = String(task.id);
              const convs = conversations[id];
              return (
                <li key={id} className="vk-sched-item" data-task={id}>
                  <div className="vk-sched-row">
                    <span className="vk-sched-dot" style={{ background: colour }} />
                    <button
                      type="button"
                      className="vk-sched-text"
                      aria-expanded={open === id}
                      onClick={() => toggleOpen(task)}
                    >
                      <span className="vk-sched-title">{task.title}</span>
                      <span className="vk-sched-meta">
                        <span style={{ color: colour }}>
                          {task.isActive ? t("common:active") : t("scheduled:paused")}
                        </span>
                        {" · "}
                        <bdi>{task.agentType}</bdi>
                        {" · "}
                        <bdi dir="ltr">{task.cronExpression}</bdi>
                      </span>
                      <span className="vk-sched-meta">
                        {t("scheduled:runsLast", {
                          count: task.conversationIds.length,
                          last: formatWhen(task.lastRunAt, t("scheduled:never")),
                        })}
                      </span>
                    </button>
                    <span className="vk-sched-actions">
                      <button
                        type="button"
                        className="vk-icon-button"
                        data-action="run"
                        title={t("common:run")}
                        aria-label={t("common:run")}
                        onClick={() => ignore(client.runNow(task.cronJobId))}
                      >
                        ▶
                      </button>
                      <button
                        type="button"
                        className="vk-icon-button"
                        data-action="toggle"
                        title={task.isActive ? t("scheduled:pause") : t("scheduled:resume")}
                        aria-label={task.isActive ? t("scheduled:pause") : t("scheduled:resume")}
                        onClick={() => ignore(client.toggleTask(task.id))}
                      >
                        {task.isActive ? "‖" : "↻"}
                      </button>
                      <button
                        type="button"
                        className="vk-icon-button"
                        data-action="delete"
                        title={t("common:delete")}
                        aria-label={t("common:delete")}
                        onClick={() => ignore(client.deleteTask(task.id))}
                      >
                        ✕
                      </button>
                    </span>
                  </div>
                  {open === id && (
                    <div className="vk-sched-convs" data-testid="task-conversations">
                      {convs === "loading" || convs === undefined ? (
                        <span className="vk-spinner" aria-label={t("common:loading")} />
                      ) : convs.length === 0 ? (
                        <div className="vk-empty-state">{t("ai:noConversations")}</div>
                      ) : (
                        convs.map((c) => (
                          <div key={String(c.id)} className="vk-sched-conv">
                            <span className="vk-sched-conv-title">{c.title}</span>
                            <span className="vk-sched-meta">{formatWhen(c.createdAt, "")}</span>
                          </div>
                        ))
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )
      ) : templates.length === 0 ? (
        <div className="vk-empty-state">{t("projects:noTemplates")}</div>
      ) : (
        <ul className="vk-sched-list">
          {templates.map((tpl) => (
            <li key={String(tpl.id)} className="vk-sched-item" data-template={String(tpl.id)}>
              <div className="vk-sched-row">
                <span className="vk-sched-text">
                  <span className="vk-sched-title">{tpl.title}</span>
                  <span className="vk-sched-meta">
                    {`${tpl.isSystem ? t("scheduled:system") : t("scheduled:custom")} · `}
                    <bdi>{tpl.defaultAgentType}</bdi>
                  </span>
                </span>
                <span className="vk-sched-actions">
                  <button
                    type="button"
                    className="vk-icon-button"
                    data-action="edit"
                    title={t("common:edit")}
                    aria-label={t("common:edit")}
                    onClick={() => setTemplate(tpl)}
                  >
                    ✎
                  </button>
                  {!tpl.isSystem && (
                    <button
                      type="button"
                      className="vk-icon-button"
                      data-action="delete"
                      title={t("common:delete")}
                      aria-label={t("common:delete")}
                      onClick={() => ignore(client.deleteTemplate(tpl.id))}
                    >
                      ✕
                    </button>
                  )}
                </span>
              </div>
            </li>
          ))}
        </ul>
      )}
      {newTask && <NewTaskDialog client={client} templates={templates} onClose={() => setNewTask(false)} />}
      {template && (
        <TemplateDialog
          client={client}
          template={template === "new" ? null : template}
          onClose={() => setTemplate(null)}
        />
      )}
    </div>
  );
}
