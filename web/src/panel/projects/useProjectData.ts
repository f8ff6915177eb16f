// The project management view's data: the chosen project's boards and to-dos, the kanban
// board's columns and tasks, and the column templates, read from the control panel afresh for
// each project and board; answers for an earlier project or board are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { ProjectManagementClient } from "./projectManagementClient";
import {
  answerRows,
  rowsOf,
  toBoard,
  toColumn,
  toTask,
  toTemplate,
  toTodo,
  type Board,
  type BoardTask,
  type Column,
  type ColumnTemplate,
  type Id,
  type Todo,
} from "./boardsModel";

const pm = ProjectManagementClient;
export const same = (a: Id | null | undefined, b: Id | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export function useProjectData(projectId: Id | null) {
  const [boards, setBoards] = useState<Board[]>([]);
  const [todos, setTodos] = useState<Todo[]>([]);
  const [todoFilter, setTodoFilter] = useState<Id | null>(null);
  const [kanbanBoard, setKanbanBoard] = useState<Id | null>(null);
  const [columns, setColumns] = useState<Column[]>([]);
  const [tasks, setTasks] = useState<BoardTask[]>([]);
  const [templates, setTemplates] = useState<ColumnTemplate[]>([]);
  const [loadingTodos, setLoadingTodos] = useState(false);
  // Answers for an earlier project or board are dropped.
  const projectTicket = useRef(0);
  const boardTicket = useRef(0);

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

  return {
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
  };
}
