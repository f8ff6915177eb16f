// The control panel's project management as the projects list and the boards views reach it.
// Each operation reads the saved connection afresh and sends one request; without a URL or a
// key nothing is sent.
import { panDrelRequest, readPanDrelConnection } from "../../services/panDrel";

export type PmRecord = Record<string, unknown>;

// What the panel answers: the envelope of every v2 list and change.
export interface PmAnswer<T = unknown> {
  isSuccess?: boolean;
  message?: string;
  returnObject?: T;
}

export interface PmRequest {
  method: "GET" | "POST" | "PUT" | "DELETE";
  path: string;
  body?: unknown;
}

// The task's AI fields travel in the query, and only with aiEnabled.
export interface BoardTaskAi {
  aiEnabled?: boolean;
  agentType?: string;
  repository?: string;
  aiPayload?: string;
}

const q = encodeURIComponent;

function boardTaskQuery(ai: BoardTaskAi): string {
  if (!ai.aiEnabled) return "";
  const parts = ["aiEnabled=true"];
  if (ai.agentType) parts.push(`agentType=${q(ai.agentType)}`);
  if (ai.repository) parts.push(`repository=${q(ai.repository)}`);
  if (ai.aiPayload) parts.push(`aiPayload=${q(ai.aiPayload)}`);
  return `?${parts.join("&")}`;
}

const id = (v: string | number) => q(String(v));

// The requests, one function per operation; the client sends what these answer.
export const PM_REQUESTS = {
  getProjects: (page = 1, pageSize = 50): PmRequest => ({
    method: "GET",
    path: `/api/v2/Project/GetAll?page=${page}&pageSize=${pageSize}&lang=en`,
  }),
  getTodos: (page = 1, pageSize = 50): PmRequest => ({
    method: "GET",
    path: `/api/v2/ToDo/GetAll?page=${page}&pageSize=${pageSize}&lang=en`,
  }),
  getBoards: (page = 1, pageSize = 50, mainId?: string | number): PmRequest => ({
    method: "GET",
    path:
      mainId !== undefined && mainId !== null && mainId !== ""
        ? `/api/v2/ProjectBoard/GetAllWithMainId/${id(mainId)}?page=${page}&pageSize=${pageSize}&lang=en`
        : `/api/v2/ProjectBoard/GetAll?page=${page}&pageSize=${pageSize}&lang=en`,
  }),
  getBoardTasks: (page = 1, pageSize = 200, mainId?: string | number): PmRequest => ({
    method: "GET",
    path: `/api/v2/KanBoardTask/GetAll?page=${page}&pageSize=${pageSize}&lang=en${mainId !== undefined && mainId !== null && mainId !== "" ? `&mainId=${id(mainId)}` : ""}`,
  }),
  getBoardColumns: (boardId: string | number): PmRequest => ({
    method: "GET",
    path: `/api/v2/KanBoardColumn/GetAllWithMainId/${id(boardId)}?pageSize=50`,
  }),
  createTodo: (record: PmRecord, aiEnabled = false): PmRequest => ({
    method: "POST",
    path: `/api/v2/ToDo/Post${aiEnabled ? "?aiEnabled=true" : ""}`,
    body: record,
  }),
  updateTodo: (todoId: string | number, record: PmRecord): PmRequest => ({
    method: "PUT",
    path: `/api/v2/ToDo/Put/${id(todoId)}`,
    body: record,
  }),
  deleteTodo: (todoId: string | number): PmRequest => ({ method: "DELETE", path: `/api/v2/ToDo/Delete/${id(todoId)}` }),
  createBoardTask: (record: PmRecord, ai: BoardTaskAi = {}): PmRequest => ({
    method: "POST",
    path: `/api/v2/KanBoardTask/Post${boardTaskQuery(ai)}`,
    body: record,
  }),
  updateBoardTask: (taskId: string | number, record: PmRecord, ai: BoardTaskAi = {}): PmRequest => ({
    method: "PUT",
    path: `/api/v2/KanBoardTask/Put/${id(taskId)}${boardTaskQuery(ai)}`,
    body: record,
  }),
  deleteBoardTask: (taskId: string | number): PmRequest => ({
    method: "DELETE",
    path: `/api/v2/KanBoardTask/Delete/${id(taskId)}`,
  }),
  createColumn: (record: PmRecord): PmRequest => ({
    method: "POST",
    path: "/api/v2/KanBoardColumn/Post",
    body: record,
  }),
  updateColumn: (columnId: string | number, record: PmRecord): PmRequest => ({
    method: "PUT",
    path: `/api/v2/KanBoardColumn/Put/${id(columnId)}`,
    body: record,
  }),
  deleteColumn: (columnId: string | number): PmRequest => ({
    method: "DELETE",
    path: `/api/v2/KanBoardColumn/Delete/${id(columnId)}`,
  }),
  getTemplates: (page = 1, pageSize = 50): PmRequest => ({
    method: "GET",
    path: `/api/v2/KanBoardTemplate/GetAll?page=${page}&pageSize=${pageSize}`,
  }),
  createTemplate: (record: PmRecord): PmRequest => ({
    method: "POST",
    path: "/api/v2/KanBoardTemplate/Post",
    body: record,
  }),
  updateTemplate: (templateId: string | number, record: PmRecord): PmRequest => ({
    method: "PUT",
    path: `/api/v2/KanBoardTemplate/Put/${id(templateId)}`,
    body: record,
  }),
  deleteTemplate: (templateId: string | number): PmRequest => ({
    method: "DELETE",
    path: `/api/v2/KanBoardTemplate/Delete/${id(templateId)}`,
  }),
  seedTemplates: (): PmRequest => ({ method: "POST", path: "/api/v2/ProjectManagementSeed/SeedTemplates" }),
  applyTemplate: (boardId: string | number, templateId: string | number): PmRequest => ({
    method: "POST",
    path: "/api/v2/KanBoardColumn/ApplyTemplate",
    body: { projectBoardId: boardId, templateId },
  }),
  getUsers: (search?: string): PmRequest => ({
    method: "GET",
    path: `/api/v2/user/GetAdminWorkerUsers?page=1&pageSize=200&lang=en${search ? `&searchKey=${q(search)}` : ""}`,
  }),
  // The boards' own writes and the board dialog's reads, on a path of the panel's v2 interface
  // only: a path from elsewhere must not turn the saved key towards another address.
  apiFetch: (method: PmRequest["method"], path: string, body?: unknown): PmRequest => {
    if (!/^\/api\/v2\/[A-Za-z]/.test(path) || path.includes("..") || path.includes("//"))
      throw new Error(`Not a control-panel path: ${path}`);
    return body === undefined ? { method, path } : { method, path, body };
  },
} as const;

export type PmOperation = keyof typeof PM_REQUESTS;

export type PmSend = (
  url: string,
  apiKey: string,
  path: string,
  options: { method: string; body?: unknown },
) => Promise<unknown>;

type Client = { [K in PmOperation]: (...args: Parameters<(typeof PM_REQUESTS)[K]>) => Promise<PmAnswer> };

// The client; `connection` and `send` are the saved connection and the control panel's request
// helper unless a test gives its own.
export function createProjectManagementClient(
  connection: () => Promise<{ url: string; apiKey: string }> = readPanDrelConnection,
  send: PmSend = (url, apiKey, path, options) => panDrelRequest(url, apiKey, path, options),
): Client {
  const client = {} as Record<string, unknown>;
  for (const name of Object.keys(PM_REQUESTS) as PmOperation[]) {
    client[name] = async (...args: unknown[]) => {
      const { url, apiKey } = await connection();
      if (!url || !apiKey) throw new Error("Pandrel not configured");
      const r = (PM_REQUESTS[name] as (...a: unknown[]) => PmRequest)(...args);
      return (await send(
        url,
        apiKey,
        r.path,
        r.body === undefined ? { method: r.method } : { method: r.method, body: r.body },
      )) as PmAnswer;
    };
  }
  return client as Client;
}

export const ProjectManagementClient = createProjectManagementClient();
