// The rules of the project-management view without a page: what the panel's answers list, the
// bodies each dialog sends, the colours, and which column a dropped card lands on.
import { panelSucceeded } from "../../services/panDrel";
import type { PmRecord } from "./projectManagementClient";

export type Id = string | number;

export interface Board {
  id: Id;
  title: string;
  type: string;
  status: string;
  cliToolName: string;
  repositoryPath: string;
  agentType: string;
  providerId: string;
  modelId: string;
}

export interface Member {
  username: string;
}

export interface Todo {
  id: Id;
  title: string;
  status: string;
  priority: string;
  dueDate: string;
  members: Member[];
  projectBoardId: Id | null;
  raw: PmRecord;
}

export interface Column {
  id: Id;
  title: string;
  statusValue: string;
  color: string;
  orderNo: number;
}

export interface BoardTask {
  id: Id;
  title: string;
  description: string;
  priority: string;
  status: string;
  dueDate: string;
  members: Member[];
}

export interface TemplateItem {
  title: string;
  statusValue: string;
  color: string;
  orderNo: number;
}

export interface ColumnTemplate {
  id: Id;
  title: string;
  description: string;
  items: TemplateItem[];
}

export interface UserChoice {
  value: string;
  label: string;
}

const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const isRecord = (v: unknown): v is PmRecord => typeof v === "object" && v !== null && !Array.isArray(v);
const isId = (v: unknown): v is Id => (typeof v === "string" && v !== "") || typeof v === "number";

// The rows of a list answer, or null when the panel refused or answered something else: a failed
// read leaves the lists as they were.
export function answerRows(answer: unknown): PmRecord[] | null {
  if (!isRecord(answer) || answer.isSuccess !== true) return null;
  const ro = answer.returnObject;
  const list = Array.isArray(ro) ? ro : isRecord(ro) && Array.isArray(ro.data) ? ro.data : null;
  return list ? list.filter(isRecord) : null;
}

// A write succeeded only when the panel did not say otherwise.
export const writeSucceeded = panelSucceeded;

// Title of a project or a board: the language value's, else the first language's, else the plain
// title; empty when none names it.
export function recordTitle(r: PmRecord): string {
  const lv = r.langValue;
  if (isRecord(lv) && nonBlank(lv.title)) return lv.title;
  const first = Array.isArray(r.langValues) ? r.langValues[0] : undefined;
  if (isRecord(first) && nonBlank(first.title)) return first.title;
  if (nonBlank(r.title)) return r.title;
  return "";
}

export function projectTitleOf(r: PmRecord | null | undefined): string {
  return r ? recordTitle(r) || "Untitled" : "";
}

function members(v: unknown): Member[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter(isRecord)
    .map((m) => ({ username: str(m.username ?? m.userName ?? m.UserName) }))
    .filter((m) => m.username !== "");
}

export function toBoard(r: PmRecord): Board | null {
  if (!isId(r.id)) return null;
  return {
    id: r.id,
    title: recordTitle(r),
    type: str(r.type),
    status: str(r.status),
    cliToolName: str(r.cliToolName),
    repositoryPath: str(r.repositoryPath),
    agentType: str(r.agentType),
    providerId: str(r.providerId),
    modelId: str(r.modelId),
  };
}

export function toTodo(r: PmRecord): Todo | null {
  if (!isId(r.id)) return null;
  return {
    id: r.id,
    title: str(r.title),
    status: str(r.status) || "Pending",
    priority: str(r.priority) || "Medium",
    dueDate: str(r.dueDate),
    members: members(r.members),
    projectBoardId: isId(r.projectBoardId) ? r.projectBoardId : null,
    raw: r,
  };
}

export function toColumn(r: PmRecord): Column | null {
  if (!isId(r.id)) return null;
  const order = Number(r.orderNo);
  return {
    id: r.id,
    title: str(r.title),
    statusValue: str(r.statusValue),
    color: str(r.color),
    orderNo: Number.isFinite(order) ? order : 0,
  };
}

export function toTask(r: PmRecord): BoardTask | null {
  if (!isId(r.id)) return null;
  return {
    id: r.id,
    title: str(r.title),
    description: str(r.description),
    priority: str(r.priority) || "Medium",
    status: str(r.status),
    dueDate: str(r.dueDate),
    members: members(r.members),
  };
}

function toItem(v: unknown, i: number): TemplateItem | null {
  if (!isRecord(v)) return null;
  const order = Number(v.orderNo);
  return {
    title: str(v.title),
    statusValue: str(v.statusValue),
    color: str(v.color),
    orderNo: Number.isFinite(order) ? order : i,
  };
}

export function toTemplate(r: PmRecord): ColumnTemplate | null {
  if (!isId(r.id)) return null;
  const raw = typeof r.items === "string" ? safeParse(r.items) : r.items;
  const items = Array.isArray(raw) ? raw.map(toItem).filter((x): x is TemplateItem => x !== null) : [];
  return { id: r.id, title: str(r.title), description: str(r.description), items };
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function toUserChoice(r: PmRecord): UserChoice | null {
  const value = str(r.userName) || str(r.username) || str(r.UserName);
  if (!value) return null;
  const label = `${str(r.firstname ?? r.firstName)} ${str(r.lastname ?? r.lastName)}`.trim();
  return { value, label: label || value };
}

export function rowsOf<T>(rows: PmRecord[], make: (r: PmRecord) => T | null): T[] {
  return rows.map(make).filter((x): x is T => x !== null);
}

// Only to-dos that hang on one of the project's boards (a filter narrows to one board).
export function todosOfBoards(todos: readonly Todo[], boards: readonly Board[], filter: Id | null): Todo[] {
  const ids = new Set(boards.map((b) => String(b.id)));
  return todos.filter(
    (t) =>
      t.projectBoardId !== null &&
      ids.has(String(t.projectBoardId)) &&
      (filter === null || String(filter) === String(t.projectBoardId)),
  );
}

export function sortedColumns(columns: readonly Column[]): Column[] {
  return [...columns].sort((a, b) => a.orderNo - b.orderNo);
}

export function tasksOfColumn(tasks: readonly BoardTask[], column: Column): BoardTask[] {
  return tasks.filter((t) => t.status === column.statusValue);
}

export function priorityColour(priority: string): string {
  return { Critical: "#ef4444", High: "#f59e0b", Medium: "#3b82f6", Low: "#6b7280" }[priority] ?? "#6b7280";
}

export function todoStatusColour(status: string): string {
  return (
    { Completed: "#10b981", InProgress: "#3b82f6", Inprogress: "#3b82f6", Pending: "#f59e0b" }[status] ?? "#6b7280"
  );
}

// A chip's background: its colour with the alpha suffix "20".
export const chipBackground = (colour: string) => `${colour}20`;

// The toggle: a completed to-do goes back to Pending, any other is completed; the whole record
// travels with the new status.
export function toggledTodo(todo: Todo): PmRecord {
  return { ...todo.raw, status: todo.status === "Completed" ? "Pending" : "Completed" };
}

// A status value as stored: lower case, each run of blanks one "-".
export function statusValueOf(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, "-");
}

export interface ColumnForm {
  title: string;
  statusValue: string;
  color: string;
}

export function columnFormReady(f: ColumnForm): boolean {
  return f.title.trim() !== "" && f.statusValue.trim() !== "";
}

export function columnCreateBody(f: ColumnForm, boardId: Id): PmRecord | null {
  if (!columnFormReady(f)) return null;
  return { title: f.title.trim(), statusValue: statusValueOf(f.statusValue), color: f.color, projectBoardId: boardId };
}

// An existing column keeps its status value: tasks are matched by it.
export function columnUpdateBody(f: ColumnForm): PmRecord | null {
  if (!columnFormReady(f)) return null;
  return { title: f.title.trim(), color: f.color };
}

export const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export interface TaskForm {
  title: string;
  description: string;
  status: string;
  priority: string;
  dueDate: string;
  members: Member[];
  aiAssisted: boolean;
}

// The date part of a stored due date, for a date field.
export function datePart(text: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})/.exec(text);
  return m ? m[1] : "";
}

export function taskPayload(f: TaskForm, columns: readonly Column[]): PmRecord | null {
  const title = f.title.trim();
  if (!title) return null;
  const status = f.status || sortedColumns(columns)[0]?.statusValue || "";
  const body: PmRecord = { title, description: f.description, priority: f.priority, status };
  if (f.dueDate) body.dueDate = f.dueDate;
  body.members = f.members.map((m) => ({ username: m.username }));
  return body;
}

export interface TaskAi {
  aiEnabled?: boolean;
  agentType?: string;
  repository?: string;
  aiPayload?: string;
}

export function taskAi(f: TaskForm, board: Board | null): TaskAi {
  if (!f.aiAssisted) return {};
  return {
    aiEnabled: true,
    agentType: board?.cliToolName || "OpenCodeCLI",
    repository: board?.repositoryPath || "",
    aiPayload: f.title.trim(),
  };
}

export interface TodoForm {
  title: string;
  status: string;
  priority: string;
  dueDate: string;
  members: Member[];
  aiAssisted: boolean;
}

export function todoPayload(f: TodoForm): PmRecord | null {
  const title = f.title.trim();
  if (!title) return null;
  const body: PmRecord = { title, status: f.status, priority: f.priority };
  if (f.dueDate) body.dueDate = f.dueDate;
  body.members = f.members.map((m) => ({ username: m.username }));
  return body;
}

// A new to-do goes on the project's first board; without a board there is nowhere to put it.
export function newTodoBody(f: TodoForm, boards: readonly Board[]): PmRecord | null {
  const body = todoPayload(f);
  const first = boards[0];
  if (!body || !first) return null;
  return { ...body, projectBoardId: first.id, langValues: [{ lang: "en", title: body.title }] };
}

export interface BoardForm {
  title: string;
  type: string;
  agentType: string;
  providerId: string;
  modelId: string;
  repositoryPath: string;
}

export function boardBody(f: BoardForm, projectId: Id | null, editing: boolean): PmRecord | null {
  const title = f.title.trim();
  if (!title) return null;
  const body: PmRecord = {
    langValues: [{ lang: "en", title }],
    type: f.type,
    agentType: f.agentType,
    providerId: f.providerId,
    modelId: f.modelId,
    repositoryPath: f.repositoryPath,
  };
  if (!editing) {
    if (projectId === null) return null;
    body.projectId = projectId;
  }
  return body;
}

export const DEFAULT_TEMPLATE_ITEMS: TemplateItem[] = [
  { title: "To Do", statusValue: "todo", color: "#3b82f6", orderNo: 0 },
  { title: "In Progress", statusValue: "in-progress", color: "#f59e0b", orderNo: 1 },
  { title: "Done", statusValue: "done", color: "#10b981", orderNo: 2 },
];

export const itemsText = (items: readonly TemplateItem[]) => JSON.stringify(items, null, 2);

// The editor's save: nothing without a title or when the items do not parse as a list.
export function templateBody(title: string, description: string, items: string): PmRecord | null {
  if (!title.trim()) return null;
  const parsed = safeParse(items);
  if (!Array.isArray(parsed)) return null;
  return { title: title.trim(), description, items: parsed };
}

// The users offered in a search: those not chosen yet whose label holds the typed text.
export function userSuggestions(users: readonly UserChoice[], chosen: readonly Member[], text: string): UserChoice[] {
  const taken = new Set(chosen.map((m) => m.username));
  const q = text.trim().toLowerCase();
  return users.filter((u) => !taken.has(u.value) && (q === "" || u.label.toLowerCase().includes(q)));
}

// The column a card is over: the first element under the pointer (innermost first, as
// elementsFromPoint lists them) that carries a column's status value.
export function columnUnder(statusValues: readonly (string | null | undefined)[]): string | null {
  for (const v of statusValues) if (typeof v === "string") return v;
  return null;
}

// What a release sends: only the new status, and only onto another column.
export function dropChange(task: BoardTask, target: string | null): { status: string } | null {
  if (target === null || target === task.status) return null;
  return { status: target };
}

// One formatter per language: toLocaleDateString builds a new one on every call, which a board
// of a few hundred cards pays for on every draw.
const DATE_FORMATS = new Map<string, Intl.DateTimeFormat>();

// The local date of a due date, or nothing for text that is no date.
export function localDate(text: string, locale?: string): string {
  if (!text) return "";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return "";
  const key = locale ?? "";
  let format = DATE_FORMATS.get(key);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat(locale);
    } catch {
      format = new Intl.DateTimeFormat();
    }
    DATE_FORMATS.set(key, format);
  }
  return format.format(d);
}
