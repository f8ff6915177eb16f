// The centre view "project-management": the chosen project's to-dos and kanban boards, read from
// the control panel afresh for each project and after each change made here.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ProjectManagementClient } from "./projectManagementClient";
import { useProjectsStore } from "./projectsStore";
import { loadSetting, parseBool, saveSetting } from "../../frame/settings";
import { BoardDialog } from "./BoardDialog";
import { BoardManagementDialog } from "./BoardManagementDialog";
import { BoardTaskDialog } from "./BoardTaskDialog";
import { ColumnDialog } from "./ColumnDialog";
import { ColumnTemplatesDialog } from "./ColumnTemplatesDialog";
import { TodoDialog } from "./TodoDialog";
import {
  answerRows,
  chipBackground,
  columnUnder,
  dropChange,
  localDate,
  priorityColour,
  projectTitleOf,
  rowsOf,
  sortedColumns,
  tasksOfColumn,
  todoStatusColour,
  todosOfBoards,
  toBoard,
  toColumn,
  toTask,
  toTemplate,
  toTodo,
  toggledTodo,
  type Board,
  type BoardTask,
  type Column,
  type ColumnTemplate,
  type Id,
  type Todo,
} from "./boardsModel";
import "./projectsBoards.css";

const pm = ProjectManagementClient;
const same = (a: Id | null | undefined, b: Id | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

type DialogState =
  | { kind: "column"; column: Column | null }
  | { kind: "task"; task: BoardTask | null; preset: string }
  | { kind: "todo"; todo: Todo | null }
  | { kind: "templates" }
  | { kind: "board"; board: Board | null }
  | { kind: "boards" }
  | null;

function Chip({ colour, text }: { colour: string; text: string }) {
  return (
    <span className="vk-pm-chip" style={{ color: colour, background: chipBackground(colour) }}>
      {text}
    </span>
  );
}

export function ProjectManagementView() {
  const { t, i18n } = useTranslation();
  const project = useProjectsStore((s) => s.selectedProject);
  const projectId = (project?.id ?? null) as Id | null;
  const [tab, setTab] = useState<"todo" | "kanban">("todo");
  const [boards, setBoards] = useState<Board[]>([]);
  const [todos, setTodos] = useState<Todo[]>([]);
  const [todoFilter, setTodoFilter] = useState<Id | null>(null);
  const [kanbanBoard, setKanbanBoard] = useState<Id | null>(null);
  const [columns, setColumns] = useState<Column[]>([]);
  const [tasks, setTasks] = useState<BoardTask[]>([]);
  const [templates, setTemplates] = useState<ColumnTemplate[]>([]);
  const [loadingTodos, setLoadingTodos] = useState(false);
  const [vertical, setVertical] = useState(true);
  const [dialog, setDialog] = useState<DialogState>(null);
  // Answers for an earlier project or board are dropped.
  const projectTicket = useRef(0);
  const boardTicket = useRef(0);

  useEffect(() => {
    void loadSetting("kanbanVertical", parseBool, true).then(setVertical);
  }, []);

  const loadBoards = useCallback(
    async (ticket: number): Promise<Board[] | null> => {
      if (projectId === null) return null;
      try {
        const rows = answerRows(
          await pm.apiFetch(
            "GET",
            `/api/v2/ProjectBoard/GetAllWithMainId/${encodeURIComponent(String(projectId))}?pageSize=50&lang=en`,
          ),
        );
        if (!rows || ticket !== projectTicket.current) return null;
        const list = rowsOf(rows, toBoard);
        setBoards(list);
        return list;
      } catch {
        return null;
      }
    },
    [projectId],
  );

  const loadTodos = useCallback(async (ticket: number) => {
    setLoadingTodos(true);
    try {
      const rows = answerRows(await pm.getTodos(1, 50));
      if (rows && ticket === projectTicket.current) setTodos(rowsOf(rows, toTodo));
    } catch {
      // A failed read leaves the list as it was.
    } finally {
      if (ticket === projectTicket.current) setLoadingTodos(false);
    }
  }, []);

  const loadTemplates = useCallback(async () => {
    try {
      const rows = answerRows(await pm.getTemplates());
      if (rows) setTemplates(rowsOf(rows, toTemplate));
    } catch {
      // Kept as they were.
    }
  }, []);

  // A new project starts from nothing.
  useEffect(() => {
    const ticket = ++projectTicket.current;
    setTodoFilter(null);
    setKanbanBoard(null);
    setColumns([]);
    setTasks([]);
    setTodos([]);
    setBoards([]);
    if (projectId === null) return;
    void (async () => {
      const list = await loadBoards(ticket);
      await loadTodos(ticket);
      if (list && ticket === projectTicket.current && list[0]) {
        setTodoFilter(list[0].id);
        setKanbanBoard(list[0].id);
      }
      void loadTemplates();
      pm.getUsers().catch(() => {});
    })();
  }, [projectId, loadBoards, loadTodos, loadTemplates]);

  const loadColumns = useCallback(async (boardId: Id, ticket: number) => {
    try {
      const rows = answerRows(await pm.getBoardColumns(boardId));
      if (rows && ticket === boardTicket.current) setColumns(rowsOf(rows, toColumn));
    } catch {
      // Kept.
    }
  }, []);
  const loadTasks = useCallback(async (boardId: Id, ticket: number) => {
    try {
      const rows = answerRows(await pm.getBoardTasks(1, 200, boardId));
      if (rows && ticket === boardTicket.current) setTasks(rowsOf(rows, toTask));
    } catch {
      // Kept.
    }
  }, []);

  useEffect(() => {
    const ticket = ++boardTicket.current;
    setColumns([]);
    setTasks([]);
    if (kanbanBoard === null) return;
    void loadColumns(kanbanBoard, ticket);
    void loadTasks(kanbanBoard, ticket);
  }, [kanbanBoard, loadColumns, loadTasks]);

  const reloadTodos = () => void loadTodos(projectTicket.current);
  const reloadBoards = () => void loadBoards(projectTicket.current);
  const reloadColumns = () => kanbanBoard !== null && void loadColumns(kanbanBoard, boardTicket.current);
  const reloadTasks = () => kanbanBoard !== null && void loadTasks(kanbanBoard, boardTicket.current);
  const boardGone = (id: Id) => {
    if (same(kanbanBoard, id)) setKanbanBoard(null);
    if (same(todoFilter, id)) setTodoFilter(null);
    reloadBoards();
  };

  const board = boards.find((b) => same(b.id, kanbanBoard)) ?? null;
  const ordered = sortedColumns(columns);
  const shownTodos = todosOfBoards(todos, boards, todoFilter);

  const flipLayout = () => {
    const next = !vertical;
    setVertical(next);
    saveSetting("kanbanVertical", next);
  };

  // Drag and drop by pointer: the card follows no ghost; the column under the pointer lights up.
  const [drag, setDrag] = useState<{ task: BoardTask; over: string | null } | null>(null);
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

  if (!project) {
    return (
      <div className="vk-view vk-fade vk-pm" data-testid="view-project-management">
        <div className="vk-pm-head">
          <strong>{t("boards:noProjectSelected")}</strong>
        </div>
        <div className="vk-empty-state">{t("ai:selectProject")}</div>
      </div>
    );
  }

  return (
    <div className="vk-view vk-fade vk-pm" data-testid="view-project-management">
      <div className="vk-pm-head">
        <div className="vk-pm-grow">
          <strong className="vk-pm-title">{projectTitleOf(project)}</strong>
          <div className="vk-pm-muted" data-testid="pm-counts">
            {t("boards:counts", { boards: boards.length, todos: todosOfBoards(todos, boards, null).length })}
          </div>
        </div>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("projects:addBoard")}
          title={t("projects:addBoard")}
          onClick={() => setDialog({ kind: "board", board: null })}
        >
          +
        </button>
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("projects:kanbanBoard")}
          title={t("projects:kanbanBoard")}
          onClick={() => setDialog({ kind: "boards" })}
        >
          ▦
        </button>
      </div>
      <div className="vk-pm-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "todo"}
          className={`vk-pm-tab${tab === "todo" ? " on" : ""}`}
          onClick={() => setTab("todo")}
        >
          {t("boards:toDoTab")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "kanban"}
          className={`vk-pm-tab${tab === "kanban" ? " on" : ""}`}
          onClick={() => setTab("kanban")}
        >
          {t("projects:kanbanBoard")}
        </button>
      </div>

      {tab === "todo" ? (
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
      ) : (
        <div className="vk-pm-body" data-testid="pm-kanban" role="tabpanel">
          <div className="vk-pm-toolbar">
            <strong>{t("projects:kanbanBoard")}</strong>
            <select
              className="vk-select"
              name="kanbanBoard"
              aria-label={t("boards:board")}
              value={kanbanBoard === null ? "" : String(kanbanBoard)}
              onChange={(e) => {
                const b = boards.find((x) => String(x.id) === e.target.value);
                setKanbanBoard(b ? b.id : null);
              }}
            >
              <option value="">{t("boards:selectBoard")}</option>
              {boards.map((b) => (
                <option key={String(b.id)} value={String(b.id)}>
                  {b.title || t("boards:board")}
                </option>
              ))}
            </select>
            <span className="vk-header-fill" />
            {board && (
              <>
                <button
                  type="button"
                  className="vk-icon-button"
                  aria-label={t("common:refresh")}
                  title={t("common:refresh")}
                  onClick={() => (reloadColumns(), reloadTasks())}
                >
                  ⟳
                </button>
                <button type="button" className="vk-button" onClick={() => setDialog({ kind: "column", column: null })}>
                  {t("projects:addColumn")}
                </button>
                <button
                  type="button"
                  className="vk-button"
                  onClick={() => setDialog({ kind: "task", task: null, preset: ordered[0]?.statusValue ?? "" })}
                >
                  {t("projects:addTask")}
                </button>
                <button type="button" className="vk-button" onClick={() => setDialog({ kind: "templates" })}>
                  {t("projects:templates")}
                </button>
                <button
                  type="button"
                  className="vk-icon-button"
                  data-action="layout"
                  aria-label={vertical ? t("boards:horizontalLayout") : t("boards:verticalLayout")}
                  title={vertical ? t("boards:horizontalLayout") : t("boards:verticalLayout")}
                  onClick={flipLayout}
                >
                  {vertical ? "⇆" : "⇅"}
                </button>
              </>
            )}
          </div>
          {!board ? (
            <div className="vk-empty-state">
              {boards.length === 0 ? t("boards:noBoardsForProject") : t("boards:selectBoardAbove")}
            </div>
          ) : ordered.length === 0 ? (
            <div className="vk-empty-state">{t("boards:noColumns")}</div>
          ) : (
            <div
              className={`vk-pm-columns ${vertical ? "vertical" : "horizontal"}`}
              data-testid="kanban-columns"
              data-layout={vertical ? "vertical" : "horizontal"}
            >
              {ordered.map((col) => {
                const cards = tasksOfColumn(tasks, col);
                const hot = drag !== null && drag.over === col.statusValue && drag.task.status !== col.statusValue;
                return (
                  <section
                    key={String(col.id)}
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
                            {task.dueDate && (
                              <span className="vk-pm-muted">{localDate(task.dueDate, i18n.language)}</span>
                            )}
                          </div>
                        </div>
                      ))}
                      <div className="vk-pm-drop">{t("boards:dropHere")}</div>
                    </div>
                  </section>
                );
              })}
            </div>
          )}
        </div>
      )}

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
    </div>
  );
}
