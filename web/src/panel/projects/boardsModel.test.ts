import { describe, expect, it } from "vitest";
import {
  answerRows,
  boardBody,
  columnCreateBody,
  columnUnder,
  columnUpdateBody,
  dropChange,
  localDate,
  newTodoBody,
  priorityColour,
  projectTitleOf,
  recordTitle,
  rowsOf,
  statusValueOf,
  taskAi,
  taskPayload,
  templateBody,
  todoStatusColour,
  todosOfBoards,
  toBoard,
  toColumn,
  toTodo,
  toUserChoice,
  toggledTodo,
  userSuggestions,
  writeSucceeded,
  type TaskForm,
  type TodoForm,
} from "./boardsModel";

const board = (id: number, extra: Record<string, unknown> = {}) => toBoard({ id, title: `B${id}`, ...extra })!;

describe("answers", () => {
  it.each([
    ["a list", { isSuccess: true, returnObject: [{ id: 1 }, 3, null] }, [{ id: 1 }]],
    ["a page", { isSuccess: true, returnObject: { data: [{ id: 2 }] } }, [{ id: 2 }]],
    ["a refusal", { isSuccess: false, returnObject: [{ id: 1 }] }, null],
    ["no envelope", [{ id: 1 }], null],
    ["nothing", null, null],
  ])("%s", (_n, answer, rows) => expect(answerRows(answer)).toEqual(rows));

  it.each([
    [{ isSuccess: true }, true],
    [{ isSuccess: false, message: "no" }, false],
    [null, false],
  ])("write %j succeeded: %s", (answer, ok) => expect(writeSucceeded(answer)).toBe(ok));
});

describe("titles and records", () => {
  it.each([
    [{ langValue: { title: "L" }, langValues: [{ title: "F" }], title: "T" }, "L"],
    [{ langValue: { title: " " }, langValues: [{ title: "F" }], title: "T" }, "F"],
    [{ langValues: [], title: "T" }, "T"],
    [{}, ""],
  ])("%j is titled %j", (r, title) => expect(recordTitle(r)).toBe(title));

  it("a project without any title is Untitled", () => expect(projectTitleOf({ id: 1 })).toBe("Untitled"));

  it.each([
    [
      { userName: "ay", firstname: "Ayşe", lastName: "Kaya" },
      { value: "ay", label: "Ayşe Kaya" },
    ],
    [{ username: "bo" }, { value: "bo", label: "bo" }],
    [
      { UserName: "cy", firstName: " ", lastname: "" },
      { value: "cy", label: "cy" },
    ],
    [{ firstname: "x" }, null],
  ])("user %j", (r, choice) => expect(toUserChoice(r)).toEqual(choice));

  it("records without an id are left out", () => {
    expect(rowsOf([{ id: 1, statusValue: "todo", orderNo: "2" }, { title: "no id" }], toColumn)).toEqual([
      { id: 1, title: "", statusValue: "todo", color: "", orderNo: 2 },
    ]);
  });
});

describe("to-dos", () => {
  const boards = [board(1), board(2)];
  const todos = rowsOf(
    [{ id: 10, projectBoardId: 1 }, { id: 11, projectBoardId: 2 }, { id: 12, projectBoardId: 3 }, { id: 13 }],
    toTodo,
  );
  it.each([
    [null, [10, 11]],
    [2, [11]],
    ["1", [10]],
  ])("filter %j keeps %j", (filter, ids) => expect(todosOfBoards(todos, boards, filter).map((t) => t.id)).toEqual(ids));

  it.each([
    ["Completed", "Pending"],
    ["Pending", "Completed"],
    ["Inprogress", "Completed"],
  ])("toggling %s sends the whole record as %s", (status, next) => {
    const t = toTodo({ id: 5, title: "x", status, priority: "High", projectBoardId: 1, extra: "kept" })!;
    expect(toggledTodo(t)).toEqual({
      id: 5,
      title: "x",
      status: next,
      priority: "High",
      projectBoardId: 1,
      extra: "kept",
    });
  });

  const form: TodoForm = {
    title: "  Write <b>docs</b> ",
    status: "Inprogress",
    priority: "High",
    dueDate: "",
    members: [{ username: "ay" }],
    aiAssisted: true,
  };
  it("a new to-do goes on the first board, titled in English", () => {
    expect(newTodoBody(form, boards)).toEqual({
      title: "Write <b>docs</b>",
      status: "Inprogress",
      priority: "High",
      members: [{ username: "ay" }],
      projectBoardId: 1,
      langValues: [{ lang: "en", title: "Write <b>docs</b>" }],
    });
  });
  it.each([
    ["no board", form, []],
    ["no title", { ...form, title: "  " }, boards],
  ])("with %s nothing is saved", (_n, f, b) => expect(newTodoBody(f, b)).toBeNull());
});

describe("columns", () => {
  it.each([
    ["In Review", "in-review"],
    ["  Needs   QA\tnow ", "needs-qa-now"],
    ["done", "done"],
  ])("status %j is stored as %j", (typed, stored) => expect(statusValueOf(typed)).toBe(stored));

  it("a new column carries its board; an edit only title and colour", () => {
    const f = { title: " Review ", statusValue: "In Review", color: "#123456" };
    expect(columnCreateBody(f, 9)).toEqual({
      title: "Review",
      statusValue: "in-review",
      color: "#123456",
      projectBoardId: 9,
    });
    expect(columnUpdateBody(f)).toEqual({ title: "Review", color: "#123456" });
  });

  it.each([
    { title: "", statusValue: "x", color: "#000000" },
    { title: "x", statusValue: " ", color: "#000000" },
  ])("%j is not ready", (f) => {
    expect(columnCreateBody(f, 1)).toBeNull();
    expect(columnUpdateBody(f)).toBeNull();
  });
});

describe("board tasks", () => {
  const columns = rowsOf(
    [
      { id: 2, statusValue: "doing", orderNo: 1 },
      { id: 1, statusValue: "todo", orderNo: 0 },
    ],
    toColumn,
  );
  const f: TaskForm = {
    title: " Fix A&B #1? ",
    description: "d",
    status: "",
    priority: "Critical",
    dueDate: "2026-03-04",
    members: [],
    aiAssisted: true,
  };

  it("the payload falls back to the first column", () => {
    expect(taskPayload(f, columns)).toEqual({
      title: "Fix A&B #1?",
      description: "d",
      priority: "Critical",
      status: "todo",
      dueDate: "2026-03-04",
      members: [],
    });
    expect(taskPayload({ ...f, status: "doing", dueDate: "" }, columns)).not.toHaveProperty("dueDate");
    expect(taskPayload({ ...f, title: " " }, columns)).toBeNull();
  });

  it.each([
    [
      "a board without a CLI",
      board(1),
      { aiEnabled: true, agentType: "OpenCodeCLI", repository: "", aiPayload: "Fix A&B #1?" },
    ],
    [
      "a board with one",
      board(1, { cliToolName: "ClaudeCLI", repositoryPath: "/srv/a" }),
      { aiEnabled: true, agentType: "ClaudeCLI", repository: "/srv/a", aiPayload: "Fix A&B #1?" },
    ],
  ])("on %s", (_n, b, ai) => expect(taskAi(f, b)).toEqual(ai));

  it("without AI the query stays empty", () => expect(taskAi({ ...f, aiAssisted: false }, board(1))).toEqual({}));
});

describe("drag and drop", () => {
  const task = { id: 1, title: "", description: "", priority: "Low", status: "todo", dueDate: "", members: [] };
  it.each([
    [[null, undefined, "doing", "todo"], { status: "doing" }],
    [[null, "todo"], null],
    [[null, null], null],
    [[], null],
  ])("over %j sends %j", (under, change) => expect(dropChange(task, columnUnder(under))).toEqual(change));
});

describe("boards and templates", () => {
  const f = {
    title: " Sprint 1 ",
    type: "Sprint",
    agentType: "claude",
    providerId: "",
    modelId: "",
    repositoryPath: "/r",
  };
  it("a new board carries its project, an edit does not", () => {
    const common = {
      langValues: [{ lang: "en", title: "Sprint 1" }],
      type: "Sprint",
      agentType: "claude",
      providerId: "",
      modelId: "",
      repositoryPath: "/r",
    };
    expect(boardBody(f, 7, false)).toEqual({ ...common, projectId: 7 });
    expect(boardBody(f, 7, true)).toEqual(common);
    expect(boardBody({ ...f, title: "" }, 7, false)).toBeNull();
  });

  it.each([
    ["a list", "T", '[{"title":"A"}]', { title: "T", description: "d", items: [{ title: "A" }] }],
    ["a syntax error", "T", '[{"title":"A",}]', null],
    ["not a list", "T", '{"title":"A"}', null],
    ["no title", " ", "[]", null],
  ])("%s", (_n, title, items, body) => expect(templateBody(title, "d", items)).toEqual(body));

  it("suggestions leave out chosen users and match the label", () => {
    const users = [
      { value: "ay", label: "Ayşe Kaya" },
      { value: "bo", label: "Bo Li" },
      { value: "cy", label: "cy" },
    ];
    expect(userSuggestions(users, [{ username: "bo" }], "").map((u) => u.value)).toEqual(["ay", "cy"]);
    expect(userSuggestions(users, [], "KAYA").map((u) => u.value)).toEqual(["ay"]);
  });

  it.each([
    ["Critical", "#ef4444"],
    ["High", "#f59e0b"],
    ["Medium", "#3b82f6"],
    ["Low", "#6b7280"],
    ["Other", "#6b7280"],
  ])("priority %s is %s", (p, c) => expect(priorityColour(p)).toBe(c));

  it.each([
    ["Completed", "#10b981"],
    ["InProgress", "#3b82f6"],
    ["Pending", "#f59e0b"],
    ["Other", "#6b7280"],
  ])("status %s is %s", (s, c) => expect(todoStatusColour(s)).toBe(c));
});

describe("due dates", () => {
  it.each([
    ["", ""],
    ["not a date", ""],
    ["2026-03-04T10:00:00", new Date("2026-03-04T10:00:00").toLocaleDateString("de")],
  ])("%j in German is %j", (text, shown) => expect(localDate(text, "de")).toBe(shown));

  it("a language the browser does not know falls back to its own", () =>
    expect(localDate("2026-03-04T10:00:00", "xx-!!")).not.toBe(""));
});
