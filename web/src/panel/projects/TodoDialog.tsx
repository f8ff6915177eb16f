// The dialog that adds a to-do or edits one.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { datePart, newTodoBody, todoPayload, type Board, type Todo } from "./boardsModel";
import { Actions, useFirstField, useSave } from "./DialogParts";
import { PeopleFields, PlanFields, TODO_PRIORITIES } from "./PlanFields";

const pm = ProjectManagementClient;

export function TodoDialog({
  boards,
  todo,
  onClose,
  onSaved,
}: {
  boards: Board[];
  todo: Todo | null;
  onClose(): void;
  onSaved(): void;
}) {
  const { t } = useTranslation();
  const first = useFirstField();
  const [form, setForm] = useState({
    title: todo?.title ?? "",
    status: todo?.status || "Pending",
    priority: todo?.priority || "Medium",
    dueDate: datePart(todo?.dueDate ?? ""),
    members: todo?.members ?? [],
    aiAssisted: false,
  });
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const { busy, run } = useSave();
  const save = async () => {
    if (todo) {
      const body = todoPayload(form);
      if (body && (await run(() => pm.updateTodo(todo.id, body)))) onSaved();
      return;
    }
    const body = newTodoBody(form, boards);
    if (body && (await run(() => pm.createTodo(body, form.aiAssisted)))) onSaved();
  };
  return (
    <Modal
      open
      title={todo ? t("boards:editTodo") : t("boards:addTodo")}
      onClose={onClose}
      testId="todo-dialog"
      actions={
        <Actions
          onCancel={onClose}
          onSave={() => void save()}
          ready={form.title.trim() !== ""}
          busy={busy}
          editing={todo !== null}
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
            placeholder={t("boards:todoTitlePlaceholder")}
            value={form.title}
            onChange={(e) => set({ title: e.target.value })}
          />
        </label>
        <div className="vk-pm-row">
          <label className="vk-field">
            <span>{t("common:status")}</span>
            <select
              className="vk-select"
              name="status"
              value={form.status}
              onChange={(e) => set({ status: e.target.value })}
            >
              <option value="Pending">{t("boards:statusPending")}</option>
              <option value="Inprogress">{t("boards:statusInprogress")}</option>
              <option value="Completed">{t("boards:statusCompleted")}</option>
            </select>
          </label>
          <PlanFields form={form} set={set} priorities={TODO_PRIORITIES} />
        </div>
        <PeopleFields form={form} set={set} />
      </div>
    </Modal>
  );
}
