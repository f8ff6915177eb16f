// The project management view's parts: the to-do tab, one kanban column with its cards, the
// pointer drag between columns, and the dialogs the view opens.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ProjectManagementClient } from "./projectManagementClient";
import { BoardDialog } from "./BoardDialog";
import { BoardManagementDialog } from "./BoardManagementDialog";
import { BoardTaskDialog } from "./BoardTaskDialog";
import { ColumnDialog } from "./ColumnDialog";
import { ColumnTemplatesDialog } from "./ColumnTemplatesDialog";
import { TodoDialog } from "./TodoDialog";
import {
  chipBackground,
  columnUnder,
  dropChange,
  localDate,
  priorityColour,
  todoStatusColour,
  toggledTodo,
  type Board,
  type BoardTask,
  type Column,
  type ColumnTemplate,
  type Id,
  type Todo,
} from "./boardsModel";

const pm = ProjectManagementClient;

export type DialogState =
  | { kind: "column"; column: Column | null }
  | { kind: "task"; task: BoardTask | null; preset: string }
  | { kind: "todo"; todo: Todo | null }
  | { kind: "templates" }
  | { kind: "board"; board: Board | null }
  | { kind: "boards" }
  | null;

export function Chip({ colour, text }: { colour: string; text: string }) {
  return (
    <span className="vk-pm-chip" style={{ color: colour, background: chipBackground(colour) }}>
      {text}
    </span>
  );
}

export function TodoTab({
  boards,
  todoFilter,
  setTodoFilter,
  loadingTodos,
  shownTodos,
  reloadTodos,
  setDialog,
}: {
  boards: Board[];
  todoFilter: Id | null;
  setTodoFilter(id: Id | null): void;
  loadingTodos: boolean;
  shownTodos: Todo[];
  reloadTodos(): void;
  setDialog(d: DialogState): void;
}) {
  const { t } = useTranslation();
  return (
    <div className="vk-pm-body" data-testid="pm-todos" role="tabpanel">
      <div className="vk-pm-toolbar">
        <strong>{t("projects:toDoList")}</strong>
        {loadingTodos && (
          <span className="vk-spin" role="status" aria-label={t("common:loading")}>
            ⟳
          </span>
        )}
        <span className="vk-header-fill" />
        {boards.length > 0 && (
          <select
            className="vk-select"
            aria-label={t("boards:boardFilter")}
            name="todoFilter"
            value={todoFilter === null ? "" : String(todoFilter)}
            onChange={(e) => {
              const b = boards.find((x) => String(x.id) === e.target.value);
              setTodoFilter(b ? b.id : null);
              reloadTodos();
            }}
          >
            <option value="">{t("boards:allBoards")}</option>
            {boards.map((b) => (
              <option key={String(b.id)} value={String(b.id)}>
                {b.title || t("boards:board")}
              </option>
            ))}
          </select>
        )}
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("common:refresh")}
          title={t("common:refresh")}
          onClick={reloadTodos}
        >
          ⟳
        </button>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("common:add")}
          title={t("common:add")}
          onClick={() => setDialog({ kind: "todo", todo: null })}
        >
          +
        </button>
      </div>
      {shownTodos.length === 0 ? (
        <div className="vk-empty-state">{t("projects:noTasksForBoard")}</div>
      ) : (
        <ul className="vk-pm-list">
          {shownTodos.map((td) => {
            const done = td.status === "Completed";
            return (
              <li key={String(td.id)} className="vk-pm-list-row vk-pm-todo" data-todo={String(td.id)}>
                <button
                  type="button"
                  className="vk-icon-button"
                  data-action="toggle"
                  aria-label={done ? t("boards:markPending") : t("boards:markCompleted")}
                  title={done ? t("boards:markPending") : t("boards:markCompleted")}
                  onClick={() => {
                    pm.updateTodo(td.id, toggledTodo(td))
                      .catch(() => {})
                      .finally(reloadTodos);
                  }}
                >
                  {done ? "✓" : "○"}
                </button>
                <button
                  type="button"
                  className={`vk-pm-todo-title${done ? " done" : ""}`}
                  onClick={() => setDialog({ kind: "todo", todo: td })}
                >
                  {td.title}
                </button>
                <Chip
                  colour={priorityColour(td.priority)}
                  text={t(`boards:priority${td.priority}`, { defaultValue: td.priority })}
                />
                <Chip
                  colour={todoStatusColour(td.status)}
                  text={t(`boards:status${td.status}`, { defaultValue: td.status })}
                />
                <button
                  type="button"
                  className="vk-icon-button"
                  data-action="delete"
                  aria-label={t("common:delete")}
                  title={t("common:delete")}
                  onClick={() => {
                    pm.deleteTodo(td.id)
                      .catch(() => {})
                      .finally(reloadTodos);
                  }}
                >
                  ✕
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export type Drag = { task: BoardTask; over: string | null } | null;

/** Drag and drop by pointer: the card follows no ghost; the column under the pointer lights up. */
export function useKanbanDrag(reloadTasks: () => void) {
  const [drag, setDrag] = useState<Drag>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  useEffect(() => {
    if (!drag) return;
    const at = (e: PointerEvent) =>
      columnUnder(document.elementsFromPoint(e.clientX, e.clientY).map((el) => el.getAttribute("data-status-value")));
    const move = (e: PointerEvent) => {
      const over = at(e);
      setDrag((d) => (d && d.over !== over ? { ...d, over } : d));
    };
    const up = (e: PointerEvent) => {
      const d = dragRef.current;
      setDrag(null);
      if (!d) return;
      const change = dropChange(d.task, at(e));
      if (!change) return;
      pm.updateBoardTask(d.task.id, change)
        .catch(() => {})
        .finally(reloadTasks);
    };
    const cancel = () => setDrag(null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
    // Listeners belong to one drag; its card is all they need.
  }, [drag?.task.id]);
  return { drag, setDrag };
}

export function KanbanColumn({
  col,
  cards,
  drag,
  setDrag,
  setDialog,
  reloadColumns,
  reloadTasks,
}: {
  col: Column;
  cards: BoardTask[];
  drag: Drag;
  setDrag(d: Drag): void;
  setDialog(d: DialogState): void;
  reloadColumns(): void;
  reloadTasks(): void;
}) {
  const { t, i18n } = useTranslation();
  const hot = drag !== null && drag.over === col.statusValue && drag.task.status !== col.statusValue;
  return (
    <section
      className={`vk-pm-column${hot ? " hot" : ""}`}
      data-status-value={col.statusValue}
      data-column={String(col.id)}
      aria-label={col.title}
    >
      <header className="vk-pm-column-head">
        <span className="vk-pm-dot" style={{ background: col.color || "#6b7280" }} aria-hidden="true" />
        <strong className="vk-pm-grow vk-pm-one-line">{col.title}</strong>
        <span className="vk-pm-muted" data-testid="column-count">
          {cards.length}
        </span>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={`${t("projects:addTask")}: ${col.title}`}
          title={t("projects:addTask")}
          onClick={() => setDialog({ kind: "task", task: null, preset: col.statusValue })}
        >
          +
        </button>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={`${t("boards:editColumn")}: ${col.title}`}
          title={t("boards:editColumn")}
          onClick={() => setDialog({ kind: "column", column: col })}
        >
          ✎
        </button>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={`${t("common:delete")}: ${col.title}`}
          title={t("common:delete")}
          onClick={() => {
            pm.deleteColumn(col.id)
              .catch(() => {})
              .finally(reloadColumns);
          }}
        >
          ✕
        </button>
      </header>
      <div className="vk-pm-cards">
        {cards.map((task) => (
          <div
            key={String(task.id)}
            className={`vk-pm-card${drag?.task.id === task.id ? " dragging" : ""}`}
            data-task={String(task.id)}
            role="button"
            tabIndex={0}
            style={{ borderInlineStartColor: priorityColour(task.priority) }}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              setDrag({ task, over: task.status });
            }}
            onClick={() => setDialog({ kind: "task", task, preset: task.status })}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                setDialog({ kind: "task", task, preset: task.status });
              }
            }}
          >
            <div className="vk-pm-card-head">
              <span className="vk-pm-grow vk-pm-one-line">{task.title}</span>
              <button
                type="button"
                className="vk-icon-button"
                aria-label={t("common:delete")}
                title={t("common:delete")}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  pm.deleteBoardTask(task.id)
                    .catch(() => {})
                    .finally(reloadTasks);
                }}
              >
                ✕
              </button>
            </div>
            {task.description && <div className="vk-pm-card-text">{task.description}</div>}
            <div className="vk-pm-card-foot">
              <Chip
                colour={priorityColour(task.priority)}
                text={t(`boards:priority${task.priority}`, { defaultValue: task.priority })}
              />
              {task.dueDate && <span className="vk-pm-muted">{localDate(task.dueDate, i18n.language)}</span>}
            </div>
          </div>
        ))}
        <div className="vk-pm-drop">{t("boards:dropHere")}</div>
      </div>
    </section>
  );
}

export function ProjectDialogs({
  dialog,
  setDialog,
  projectId,
  kanbanBoard,
  board,
  boards,
  columns,
  templates,
  loadTemplates,
  reloadTodos,
  reloadBoards,
  reloadColumns,
  reloadTasks,
  boardGone,
}: {
  dialog: DialogState;
  setDialog(d: DialogState): void;
  projectId: Id | null;
  kanbanBoard: Id | null;
  board: Board | null;
  boards: Board[];
  columns: Column[];
  templates: ColumnTemplate[];
  loadTemplates(): Promise<void>;
  reloadTodos(): void;
  reloadBoards(): void;
  reloadColumns(): void;
  reloadTasks(): void;
  boardGone(id: Id): void;
}) {
  return (
    <>
      {dialog?.kind === "column" && kanbanBoard !== null && (
        <ColumnDialog
          boardId={kanbanBoard}
          column={dialog.column}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            reloadColumns();
          }}
        />
      )}
      {dialog?.kind === "task" && board && (
        <BoardTaskDialog
          board={board}
          columns={columns}
          task={dialog.task}
          presetStatus={dialog.preset}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            reloadTasks();
          }}
        />
      )}
      {dialog?.kind === "todo" && (
        <TodoDialog
          boards={boards}
          todo={dialog.todo}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            reloadTodos();
          }}
        />
      )}
      {dialog?.kind === "templates" && (
        <ColumnTemplatesDialog
          boardId={kanbanBoard}
          templates={templates}
          onClose={() => setDialog(null)}
          onChanged={() => void loadTemplates()}
          onApplied={reloadColumns}
        />
      )}
      {dialog?.kind === "board" && (
        <BoardDialog
          projectId={projectId}
          board={dialog.board}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            reloadBoards();
          }}
          onDeleted={(id) => {
            setDialog(null);
            boardGone(id);
          }}
        />
      )}
      {dialog?.kind === "boards" && (
        <BoardManagementDialog
          boards={boards}
          onClose={() => setDialog(null)}
          onEdit={(b) => setDialog({ kind: "board", board: b })}
          onDeleted={boardGone}
        />
      )}
    </>
  );
}
