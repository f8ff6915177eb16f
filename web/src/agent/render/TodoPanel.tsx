// The conversation's to-dos behind a "<done>/<total>" pill.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { TodoList, todoProgress } from "./ToolPart";
import type { TodoItem } from "./types";

export function TodoPanel({ todos }: { todos: TodoItem[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (todos.length === 0) return null;
  return (
    <div className="vk-r-todo-panel">
      {open ? (
        <div className="vk-r-card">
          <button type="button" className="vk-r-card-head vk-r-toggle" aria-expanded onClick={() => setOpen(false)}>
            <span>{t("agentic:todos")}</span>
            <span className="vk-r-muted">{todoProgress(todos)}</span>
          </button>
          <TodoList items={todos} />
        </div>
      ) : (
        <button type="button" className="vk-r-pill" aria-expanded={false} onClick={() => setOpen(true)}>
          {todoProgress(todos)}
        </button>
      )}
    </div>
  );
}
