// The dialog that adds a task to a board or edits one.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { datePart, taskAi, taskPayload, sortedColumns, type Board, type BoardTask, type Column } from "./boardsModel";
import { Actions, useFirstField, useSave } from "./DialogParts";
import { PeopleFields, PlanFields, TASK_PRIORITIES } from "./PlanFields";

const pm = ProjectManagementClient;

export function BoardTaskDialog({
  board,
  columns,
  task,
  presetStatus,
  onClose,
  onSaved,
}: {
  board: Board;
  columns: Column[];
  task: BoardTask | null;
  presetStatus: string;
  onClose(): void;
  onSaved(): void;
}) {
  const { t } = useTranslation();
  const first = useFirstField();
  const ordered = sortedColumns(columns);
  const [form, setForm] = useState({
    title: task?.title ?? "",
    description: task?.description ?? "",
    status: task?.status || presetStatus || ordered[0]?.statusValue || "",
    priority: task?.priority || "Medium",
    dueDate: datePart(task?.dueDate ?? ""),
    members: task?.members ?? [],
    aiAssisted: false,
  });
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const { busy, run } = useSave();
  const save = async () => {
    const body = taskPayload(form, ordered);
    if (!body) return;
    const ai = taskAi(form, board);
    const ok = task
      ? await run(() => pm.updateBoardTask(task.id, body, ai))
      : await run(() => pm.createBoardTask({ ...body, projectBoardId: board.id }, ai));
    if (ok) onSaved();
  };
  return (
    <Modal
      open
      title={task ? t("boards:editTask") : t("projects:addTask")}
      width={480}
      onClose={onClose}
      testId="board-task-dialog"
      actions={
        <Actions
          onCancel={onClose}
          onSave={() => void save()}
          ready={form.title.trim() !== ""}
          busy={busy}
          editing={task !== null}
        />
      }
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input
            className="vk-input"
            ref={first}
            name="title"
            placeholder={t("boards:taskTitlePlaceholder")}
            value={form.title}
            onChange={(e) => set({ title: e.target.value })}
          />
        </label>
        <label className="vk-field">
          <span>{t("common:description")}</span>
          <textarea
            className="vk-input"
            name="description"
            rows={2}
            placeholder={t("boards:taskDescriptionPlaceholder")}
            value={form.description}
            onChange={(e) => set({ description: e.target.value })}
          />
        </label>
        <div className="vk-pm-row">
          <label className="vk-field">
            <span>{t("projects:column")}</span>
            <select
              className="vk-select"
              name="status"
              value={form.status}
              onChange={(e) => set({ status: e.target.value })}
            >
              {ordered.map((c) => (
                <option key={String(c.id)} value={c.statusValue}>
                  {c.title}
                </option>
              ))}
            </select>
          </label>
          <PlanFields form={form} set={set} priorities={TASK_PRIORITIES} />
        </div>
        <PeopleFields form={form} set={set} />
      </div>
    </Modal>
  );
}
