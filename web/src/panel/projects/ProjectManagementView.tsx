// The centre view "project-management": the chosen project's to-dos and kanban boards, read from
// the control panel afresh for each project and after each change made here.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useProjectsStore } from "./projectsStore";
import { loadSetting, parseBool, saveSetting } from "../../frame/settings";
import { projectTitleOf, sortedColumns, tasksOfColumn, todosOfBoards, type Id } from "./boardsModel";
import { same, useProjectData } from "./useProjectData";
import { type DialogState, KanbanColumn, ProjectDialogs, TodoTab, useKanbanDrag } from "./ProjectViews";
import "./projectsBoards.css";

export function ProjectManagementView() {
  const { t } = useTranslation();
  const project = useProjectsStore((s) => s.selectedProject);
  const projectId = (project?.id ?? null) as Id | null;
  const [tab, setTab] = useState<"todo" | "kanban">("todo");
  const [vertical, setVertical] = useState(true);
  const [dialog, setDialog] = useState<DialogState>(null);

  useEffect(() => {
    void loadSetting("kanbanVertical", parseBool, true).then(setVertical);
  }, []);

  const {
    boards,
    todos,
    todoFilter,
    setTodoFilter,
    kanbanBoard,
    setKanbanBoard,
    columns,
    tasks,
    templates,
    loadingTodos,
    loadTemplates,
    reloadTodos,
    reloadBoards,
    reloadColumns,
    reloadTasks,
    boardGone,
  } = useProjectData(projectId);

  const board = boards.find((b) => same(b.id, kanbanBoard)) ?? null;
  const ordered = sortedColumns(columns);
  const shownTodos = todosOfBoards(todos, boards, todoFilter);

  const flipLayout = () => {
    const next = !vertical;
    setVertical(next);
    saveSetting("kanbanVertical", next);
  };

  const { drag, setDrag } = useKanbanDrag(reloadTasks);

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
        <TodoTab
          boards={boards}
          todoFilter={todoFilter}
          setTodoFilter={setTodoFilter}
          loadingTodos={loadingTodos}
          shownTodos={shownTodos}
          reloadTodos={reloadTodos}
          setDialog={setDialog}
        />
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
              {ordered.map((col) => (
                <KanbanColumn
                  key={String(col.id)}
                  col={col}
                  cards={tasksOfColumn(tasks, col)}
                  drag={drag}
                  setDrag={setDrag}
                  setDialog={setDialog}
                  reloadColumns={reloadColumns}
                  reloadTasks={reloadTasks}
                />
              ))}
            </div>
          )}
        </div>
      )}

      <ProjectDialogs
        dialog={dialog}
        setDialog={setDialog}
        projectId={projectId}
        kanbanBoard={kanbanBoard}
        board={board}
        boards={boards}
        columns={columns}
        templates={templates}
        loadTemplates={loadTemplates}
        reloadTodos={reloadTodos}
        reloadBoards={reloadBoards}
        reloadColumns={reloadColumns}
        reloadTasks={reloadTasks}
        boardGone={boardGone}
      />
    </div>
  );
}
