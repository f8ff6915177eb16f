import { describe, expect, it } from "vitest";
import { createProjectManagementClient, type PmOperation } from "./projectManagementClient";

type Sent = { url: string; apiKey: string; path: string; method: string; body?: unknown };

function client(conn = { url: "http://127.0.0.1:9", apiKey: "k" }) {
  const sent: Sent[] = [];
  const c = createProjectManagementClient(
    async () => conn,
    async (url, apiKey, path, options) => {
      sent.push({ url, apiKey, path, ...options });
      return { isSuccess: true, returnObject: [] };
    },
  );
  return { c, sent };
}

const rec = { title: "T" };

// Every operation with the request it sends: method, path with its query, and body.
const CASES: [PmOperation, unknown[], string, string, unknown?][] = [
  ["getProjects", [], "GET", "/api/v2/Project/GetAll?page=1&pageSize=50&lang=en"],
  ["getProjects", [3, 10], "GET", "/api/v2/Project/GetAll?page=3&pageSize=10&lang=en"],
  ["getTodos", [], "GET", "/api/v2/ToDo/GetAll?page=1&pageSize=50&lang=en"],
  ["getBoards", [], "GET", "/api/v2/ProjectBoard/GetAll?page=1&pageSize=50&lang=en"],
  ["getBoards", [2, 20, "p 1"], "GET", "/api/v2/ProjectBoard/GetAllWithMainId/p%201?page=2&pageSize=20&lang=en"],
  ["getBoardTasks", [], "GET", "/api/v2/KanBoardTask/GetAll?page=1&pageSize=200&lang=en"],
  ["getBoardTasks", [1, 200, 42], "GET", "/api/v2/KanBoardTask/GetAll?page=1&pageSize=200&lang=en&mainId=42"],
  ["getBoardColumns", [7], "GET", "/api/v2/KanBoardColumn/GetAllWithMainId/7?pageSize=50"],
  ["createTodo", [rec], "POST", "/api/v2/ToDo/Post", rec],
  ["createTodo", [rec, true], "POST", "/api/v2/ToDo/Post?aiEnabled=true", rec],
  ["updateTodo", [5, rec], "PUT", "/api/v2/ToDo/Put/5", rec],
  ["deleteTodo", [5], "DELETE", "/api/v2/ToDo/Delete/5"],
  ["createBoardTask", [rec], "POST", "/api/v2/KanBoardTask/Post", rec],
  ["createBoardTask", [rec, { aiEnabled: false, agentType: "codex" }], "POST", "/api/v2/KanBoardTask/Post", rec],
  [
    "createBoardTask",
    [rec, { aiEnabled: true, agentType: "claude", repository: "ssh:1:/srv/a b", aiPayload: '{"x":"&"}' }],
    "POST",
    "/api/v2/KanBoardTask/Post?aiEnabled=true&agentType=claude&repository=ssh%3A1%3A%2Fsrv%2Fa%20b&aiPayload=%7B%22x%22%3A%22%26%22%7D",
    rec,
  ],
  [
    "updateBoardTask",
    [9, rec, { aiEnabled: true, repository: "r" }],
    "PUT",
    "/api/v2/KanBoardTask/Put/9?aiEnabled=true&repository=r",
    rec,
  ],
  ["deleteBoardTask", [9], "DELETE", "/api/v2/KanBoardTask/Delete/9"],
  ["createColumn", [rec], "POST", "/api/v2/KanBoardColumn/Post", rec],
  ["updateColumn", [3, rec], "PUT", "/api/v2/KanBoardColumn/Put/3", rec],
  ["deleteColumn", [3], "DELETE", "/api/v2/KanBoardColumn/Delete/3"],
  ["getTemplates", [], "GET", "/api/v2/KanBoardTemplate/GetAll?page=1&pageSize=50"],
  ["createTemplate", [rec], "POST", "/api/v2/KanBoardTemplate/Post", rec],
  ["updateTemplate", [4, rec], "PUT", "/api/v2/KanBoardTemplate/Put/4", rec],
  ["deleteTemplate", [4], "DELETE", "/api/v2/KanBoardTemplate/Delete/4"],
  ["seedTemplates", [], "POST", "/api/v2/ProjectManagementSeed/SeedTemplates"],
  ["applyTemplate", [11, 12], "POST", "/api/v2/KanBoardColumn/ApplyTemplate", { projectBoardId: 11, templateId: 12 }],
  ["getUsers", [], "GET", "/api/v2/user/GetAdminWorkerUsers?page=1&pageSize=200&lang=en"],
  [
    "getUsers",
    ["Ayşe & co"],
    "GET",
    "/api/v2/user/GetAdminWorkerUsers?page=1&pageSize=200&lang=en&searchKey=Ay%C5%9Fe%20%26%20co",
  ],
  ["apiFetch", ["POST", "/api/v2/ProjectBoard/Post", rec], "POST", "/api/v2/ProjectBoard/Post", rec],
  [
    "apiFetch",
    ["GET", "/api/v2/ProjectBoard/GetAllWithMainId/7?pageSize=50&lang=en"],
    "GET",
    "/api/v2/ProjectBoard/GetAllWithMainId/7?pageSize=50&lang=en",
  ],
];

describe("the project-management client", () => {
  it.each(CASES)("%s(%j) sends %s %s", async (op, args, method, path, body) => {
    const { c, sent } = client();
    await (c[op] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(sent).toEqual([
      { url: "http://127.0.0.1:9", apiKey: "k", method, path, ...(body === undefined ? {} : { body }) },
    ]);
  });

  it("covers every operation of the table", () => {
    const { c } = client();
    expect(new Set(CASES.map((x) => x[0]))).toEqual(new Set(Object.keys(c)));
    expect(Object.keys(c)).toHaveLength(22);
  });

  it.each([
    ["no URL", { url: "", apiKey: "k" }],
    ["no key", { url: "http://127.0.0.1:9", apiKey: "" }],
  ])("with %s nothing is sent", async (_n, conn) => {
    const { c, sent } = client(conn);
    await expect(c.getProjects()).rejects.toThrow("Pandrel not configured");
    await expect(c.deleteTodo(1)).rejects.toThrow("Pandrel not configured");
    expect(sent).toEqual([]);
  });

  it.each([
    "http://elsewhere.example/api/v2/Project/GetAll",
    "//elsewhere.example/api/v2/x",
    "/api/v2/../../admin",
    "/oauth/token",
    "api/v2/ToDo/GetAll",
  ])("apiFetch refuses %s before sending", async (path) => {
    const { c, sent } = client();
    await expect(c.apiFetch("GET", path)).rejects.toThrow("Not a control-panel path");
    expect(sent).toEqual([]);
  });
});
