// The six dialogs of the project-management view. A save the panel refuses (an error, or
// "isSuccess": false) keeps the dialog open with what was typed.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { AGENT_CHOICES, providerChoices, type ProviderChoice } from "../scheduling/scheduling";
import {
  DEFAULT_TEMPLATE_ITEMS,
  HEX_COLOUR,
  answerRows,
  boardBody,
  columnCreateBody,
  columnFormReady,
  columnUpdateBody,
  datePart,
  itemsText,
  newTodoBody,
  rowsOf,
  taskAi,
  taskPayload,
  templateBody,
  todoPayload,
  toUserChoice,
  userSuggestions,
  writeSucceeded,
  sortedColumns,
  type Board,
  type BoardTask,
  type Column,
  type ColumnTemplate,
  type Id,
  type Member,
  type Todo,
  type UserChoice,
} from "./boardsModel";

const pm = ProjectManagementClient;

// The dialog frame takes the keyboard when it opens; the first field takes it from there.
function useFirstField() {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => ref.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  return ref;
}

// One save at a time; true when the panel took it.
function useSave() {
  const [busy, setBusy] = useState(false);
  const run = async (send: () => Promise<unknown>): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    try {
      return writeSucceeded(await send());
    } catch {
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

function Actions({ onCancel, onSave, ready, busy, editing, extra }: { onCancel(): void; onSave(): void; ready: boolean; busy: boolean; editing: boolean; extra?: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <>
      {extra}
      <span className="vk-header-fill" />
      <button type="button" className="vk-button" onClick={onCancel}>
        {t("common:cancel")}
      </button>
      <button type="button" className="vk-button primary" data-action="save" disabled={!ready || busy} onClick={onSave}>
        {editing ? t("boards:update") : t("boards:create")}
      </button>
    </>
  );
}

export function ColumnDialog({ boardId, column, onClose, onSaved }: { boardId: Id; column: Column | null; onClose(): void; onSaved(): void }) {
  const { t } = useTranslation();
  const first = useFirstField();
  const [title, setTitle] = useState(column?.title ?? "");
  const [statusValue, setStatusValue] = useState(column?.statusValue ?? "");
  const [color, setColor] = useState(column ? column.color || "#6b7280" : "#3b82f6");
  const { busy, run } = useSave();
  const form = { title, statusValue, color };
  const save = async () => {
    const ok = column
      ? await run(() => pm.updateColumn(column.id, columnUpdateBody(form)!))
      : await run(() => pm.createColumn(columnCreateBody(form, boardId)!));
    if (ok) onSaved();
  };
  return (
    <Modal
      open
      title={column ? t("boards:editColumn") : t("boards:addColumn")}
      onClose={onClose}
      testId="column-dialog"
      actions={<Actions onCancel={onClose} onSave={() => void save()} ready={columnFormReady(form)} busy={busy} editing={column !== null} />}
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input className="vk-input" ref={first} name="title" placeholder={t("boards:columnTitlePlaceholder")} value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="vk-field">
          <span>{t("boards:statusValueRequired")}</span>
          <input
            className="vk-input vk-pm-mono"
            name="statusValue"
            placeholder={t("boards:statusValuePlaceholder")}
            value={statusValue}
            disabled={column !== null}
            onChange={(e) => setStatusValue(e.target.value)}
          />
        </label>
        <div className="vk-field">
          <span>{t("settings:colorTheme")}</span>
          <div className="vk-pm-colour">
            <input type="color" aria-label={t("settings:colorTheme")} value={HEX_COLOUR.test(color) ? color : "#6b7280"} onChange={(e) => setColor(e.target.value)} />
            <input className="vk-input vk-pm-mono" name="color" value={color} onChange={(e) => setColor(e.target.value)} />
            <span className="vk-pm-swatch" style={{ background: color }} aria-hidden="true" />
          </div>
        </div>
      </div>
    </Modal>
  );
}

// Chosen users as chips and a search that asks the panel on every change.
function Assignees({ members, onChange }: { members: Member[]; onChange(m: Member[]): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [users, setUsers] = useState<UserChoice[]>([]);
  const [open, setOpen] = useState(false);
  const ask = (search: string) => {
    pm.getUsers(search || undefined)
      .then((a) => {
        const rows = answerRows(a);
        if (rows) setUsers(rowsOf(rows, toUserChoice));
      })
      .catch(() => {});
  };
  const shown = userSuggestions(users, members, text);
  return (
    <div className="vk-field">
      <span>{t("projects:assignees")}</span>
      {members.length > 0 && (
        <div className="vk-pm-chips">
          {members.map((m) => (
            <span key={m.username} className="vk-pm-chip">
              {m.username}
              <button type="button" className="vk-icon-button" aria-label={`${t("common:delete")} ${m.username}`} onClick={() => onChange(members.filter((x) => x.username !== m.username))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <input
        className="vk-input"
        name="userSearch"
        placeholder={t("boards:searchUsers")}
        value={text}
        onFocus={() => {
          setOpen(true);
          ask("");
        }}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
        onChange={(e) => {
          setText(e.target.value);
          ask(e.target.value);
        }}
      />
      {open && (
        <ul className="vk-pm-suggest" role="listbox">
          {shown.length === 0 ? (
            <li className="vk-pm-muted">{t("boards:noResults")}</li>
          ) : (
            shown.map((u) => (
              <li key={u.value}>
                <button
                  type="button"
                  role="option"
                  aria-selected={false}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    onChange([...members, { username: u.value }]);
                    setText("");
                  }}
                >
                  {u.label}
                </button>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}

const TASK_PRIORITIES = ["Low", "Medium", "High", "Critical"];
const TODO_PRIORITIES = ["Low", "Medium", "High"];

// What a board task and a to-do share: priority and due date (the end of the first row), then
// the assignees and whether an agent works on it.
interface Planned {
  priority: string;
  dueDate: string;
  members: Member[];
  aiAssisted: boolean;
}

function PlanFields({ form, set, priorities }: { form: Planned; set(patch: Partial<Planned>): void; priorities: readonly string[] }) {
  const { t } = useTranslation();
  return (
    <>
      <label className="vk-field">
        <span>{t("projects:priority")}</span>
        <select className="vk-select" name="priority" value={form.priority} onChange={(e) => set({ priority: e.target.value })}>
          {priorities.map((p) => (
            <option key={p} value={p}>
              {t(`boards:priority${p}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="vk-field">
        <span>{t("projects:dueDate")}</span>
        <input className="vk-input" type="date" name="dueDate" value={form.dueDate} onChange={(e) => set({ dueDate: e.target.value })} />
      </label>
    </>
  );
}

function PeopleFields({ form, set }: { form: Planned; set(patch: Partial<Planned>): void }) {
  const { t } = useTranslation();
  return (
    <>
      <Assignees members={form.members} onChange={(members) => set({ members })} />
      <label className="vk-pm-check">
        <input type="checkbox" name="aiAssisted" checked={form.aiAssisted} onChange={(e) => set({ aiAssisted: e.target.checked })} />
        {t("boards:aiAssisted")}
      </label>
    </>
  );
}

export function BoardTaskDialog({
  board,
  columns,
  task,
  presetStatus,
  onClose,
  onSaved,
}: {
  board: Board;
  columns: Column[];
  task: BoardTask | null;
  presetStatus: string;
  onClose(): void;
  onSaved(): void;
}) {
  const { t } = useTranslation();
  const first = useFirstField();
  const ordered = sortedColumns(columns);
  const [form, setForm] = useState({
    title: task?.title ?? "",
    description: task?.description ?? "",
    status: task?.status || presetStatus || ordered[0]?.statusValue || "",
    priority: task?.priority || "Medium",
    dueDate: datePart(task?.dueDate ?? ""),
    members: task?.members ?? [],
    aiAssisted: false,
  });
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const { busy, run } = useSave();
  const save = async () => {
    const body = taskPayload(form, ordered);
    if (!body) return;
    const ai = taskAi(form, board);
    const ok = task ? await run(() => pm.updateBoardTask(task.id, body, ai)) : await run(() => pm.createBoardTask({ ...body, projectBoardId: board.id }, ai));
    if (ok) onSaved();
  };
  return (
    <Modal
      open
      title={task ? t("boards:editTask") : t("projects:addTask")}
      width={480}
      onClose={onClose}
      testId="board-task-dialog"
      actions={<Actions onCancel={onClose} onSave={() => void save()} ready={form.title.trim() !== ""} busy={busy} editing={task !== null} />}
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input className="vk-input" ref={first} name="title" placeholder={t("boards:taskTitlePlaceholder")} value={form.title} onChange={(e) => set({ title: e.target.value })} />
        </label>
        <label className="vk-field">
          <span>{t("common:description")}</span>
          <textarea className="vk-input" name="description" rows={2} placeholder={t("boards:taskDescriptionPlaceholder")} value={form.description} onChange={(e) => set({ description: e.target.value })} />
        </label>
        <div className="vk-pm-row">
          <label className="vk-field">
            <span>{t("projects:column")}</span>
            <select className="vk-select" name="status" value={form.status} onChange={(e) => set({ status: e.target.value })}>
              {ordered.map((c) => (
                <option key={String(c.id)} value={c.statusValue}>
                  {c.title}
                </option>
              ))}
            </select>
          </label>
          <PlanFields form={form} set={set} priorities={TASK_PRIORITIES} />
        </div>
        <PeopleFields form={form} set={set} />
      </div>
    </Modal>
  );
}

export function TodoDialog({ boards, todo, onClose, onSaved }: { boards: Board[]; todo: Todo | null; onClose(): void; onSaved(): void }) {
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
      actions={<Actions onCancel={onClose} onSave={() => void save()} ready={form.title.trim() !== ""} busy={busy} editing={todo !== null} />}
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input className="vk-input" ref={first} name="title" placeholder={t("boards:todoTitlePlaceholder")} value={form.title} onChange={(e) => set({ title: e.target.value })} />
        </label>
        <div className="vk-pm-row">
          <label className="vk-field">
            <span>{t("common:status")}</span>
            <select className="vk-select" name="status" value={form.status} onChange={(e) => set({ status: e.target.value })}>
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

export function ColumnTemplatesDialog({
  boardId,
  templates,
  onClose,
  onChanged,
  onApplied,
}: {
  boardId: Id | null;
  templates: ColumnTemplate[];
  onClose(): void;
  onChanged(): void;
  onApplied(): void;
}) {
  const { t } = useTranslation();
  const [editor, setEditor] = useState<{ id: Id | null; title: string; description: string; items: string } | null>(null);
  const [seeding, setSeeding] = useState(false);
  const { busy, run } = useSave();
  const save = async () => {
    if (!editor) return;
    const body = templateBody(editor.title, editor.description, editor.items);
    if (!body) return;
    const id = editor.id;
    const ok = id === null ? await run(() => pm.createTemplate(body)) : await run(() => pm.updateTemplate(id, body));
    if (ok) {
      setEditor(null);
      onChanged();
    }
  };
  const seed = async () => {
    setSeeding(true);
    try {
      await pm.seedTemplates();
    } catch {
      // The list below says what the panel has.
    } finally {
      setSeeding(false);
      onChanged();
    }
  };
  return (
    <Modal open title={t("projects:templates")} width={520} onClose={onClose} testId="templates-dialog">
      {editor ? (
        <div className="vk-pm-form" data-testid="template-editor">
          <input className="vk-input" name="templateTitle" autoFocus placeholder={t("boards:templateTitle")} aria-label={t("boards:templateTitle")} value={editor.title} onChange={(e) => setEditor({ ...editor, title: e.target.value })} />
          <input className="vk-input" name="templateDescription" placeholder={t("common:description")} aria-label={t("common:description")} value={editor.description} onChange={(e) => setEditor({ ...editor, description: e.target.value })} />
          <textarea className="vk-input vk-pm-mono" name="templateItems" rows={10} aria-label={t("boards:templateItems")} value={editor.items} onChange={(e) => setEditor({ ...editor, items: e.target.value })} />
          <div className="vk-pm-row">
            <span className="vk-header-fill" />
            <button type="button" className="vk-button" onClick={() => setEditor(null)}>
              {t("common:cancel")}
            </button>
            <button type="button" className="vk-button primary" data-action="save-template" disabled={busy} onClick={() => void save()}>
              {t("common:save")}
            </button>
          </div>
        </div>
      ) : (
        <div className="vk-pm-form">
          <div className="vk-pm-row">
            <button type="button" className="vk-button primary" onClick={() => setEditor({ id: null, title: "", description: "", items: itemsText(DEFAULT_TEMPLATE_ITEMS) })}>
              {t("boards:newTemplate")}
            </button>
            <button type="button" className="vk-button" disabled={seeding} onClick={() => void seed()}>
              {seeding ? t("boards:seeding") : t("boards:seedDefaults")}
            </button>
          </div>
          {templates.length === 0 ? (
            <div className="vk-empty-state">{t("projects:noTemplates")}</div>
          ) : (
            <ul className="vk-pm-list">
              {templates.map((tp) => (
                <li key={String(tp.id)} className="vk-pm-list-row" data-template={String(tp.id)}>
                  <div className="vk-pm-grow">
                    <div className="vk-pm-strong">{tp.title}</div>
                    <div className="vk-pm-muted">
                      {tp.description || t("common:noData")} · {t("boards:columnCount", { count: tp.items.length })}
                    </div>
                  </div>
                  {boardId !== null && (
                    <button
                      type="button"
                      className="vk-button"
                      onClick={() => {
                        pm.applyTemplate(boardId, tp.id)
                          .catch(() => {})
                          .finally(onApplied);
                      }}
                    >
                      {t("common:apply")}
                    </button>
                  )}
                  <button type="button" className="vk-icon-button" aria-label={t("common:edit")} title={t("common:edit")} onClick={() => setEditor({ id: tp.id, title: tp.title, description: tp.description, items: itemsText(tp.items) })}>
                    ✎
                  </button>
                  <button
                    type="button"
                    className="vk-icon-button"
                    aria-label={t("common:delete")}
                    title={t("common:delete")}
                    onClick={() => {
                      pm.deleteTemplate(tp.id).catch(() => {}).finally(onChanged);
                    }}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </Modal>
  );
}

interface Repo {
  label: string;
  path: string;
}

function repoChoices(answer: unknown): Repo[] {
  const ro = (answer as { returnObject?: unknown; data?: unknown } | null)?.returnObject ?? (answer as { data?: unknown } | null)?.data;
  if (!Array.isArray(ro)) return [];
  return ro
    .map((r) => {
      const o = (r ?? {}) as Record<string, unknown>;
      const path = typeof o.path === "string" ? o.path : typeof o.repositoryPath === "string" ? o.repositoryPath : "";
      return { path, label: (typeof o.name === "string" && o.name) || path };
    })
    .filter((r) => r.path !== "");
}

export function BoardDialog({ projectId, board, onClose, onSaved, onDeleted }: { projectId: Id | null; board: Board | null; onClose(): void; onSaved(): void; onDeleted(id: Id): void }) {
  const { t } = useTranslation();
  const first = useFirstField();
  const [form, setForm] = useState({
    title: board?.title ?? "",
    type: board?.type || "Board",
    agentType: board?.agentType || "opencode",
    providerId: board?.providerId ?? "",
    modelId: board?.modelId ?? "",
    repositoryPath: board?.repositoryPath ?? "",
  });
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const [providers, setProviders] = useState<ProviderChoice[]>([]);
  const [repos, setRepos] = useState<Repo[]>([]);
  const { busy, run } = useSave();
  const editing = board !== null;
  // The lists are asked only for an existing board, as its settings are what they refine.
  useEffect(() => {
    if (!editing) return;
    pm.apiFetch("GET", "/api/v2/AIProvider/GetProvidersSettings?lang=en")
      .then((a) => {
        const o = a as { data?: unknown; returnObject?: unknown };
        setProviders(providerChoices(o?.data ?? o?.returnObject));
      })
      .catch(() => {});
    pm.apiFetch("GET", "/api/v2/AICodingChat/GetAvailableRepositories")
      .then((a) => setRepos(repoChoices(a)))
      .catch(() => {});
  }, [editing]);
  const models = providers.find((p) => p.name === form.providerId)?.models ?? [];
  const save = async () => {
    const body = boardBody(form, projectId, editing);
    if (!body) return;
    const ok = board ? await run(() => pm.apiFetch("PUT", `/api/v2/ProjectBoard/Put/${encodeURIComponent(String(board.id))}`, body)) : await run(() => pm.apiFetch("POST", "/api/v2/ProjectBoard/Post", body));
    if (ok) onSaved();
  };
  const remove = async () => {
    if (!board) return;
    if (await run(() => pm.apiFetch("DELETE", `/api/v2/ProjectBoard/Delete/${encodeURIComponent(String(board.id))}`))) onDeleted(board.id);
  };
  return (
    <Modal
      open
      title={editing ? t("boards:editBoard") : t("projects:addBoard")}
      width={480}
      onClose={onClose}
      testId="board-dialog"
      actions={
        <Actions
          onCancel={onClose}
          onSave={() => void save()}
          ready={form.title.trim() !== ""}
          busy={busy}
          editing={editing}
          extra={
            editing && (
              <button type="button" className="vk-button danger" data-action="delete" disabled={busy} onClick={() => void remove()}>
                {t("common:delete")}
              </button>
            )
          }
        />
      }
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input className="vk-input" ref={first} name="title" value={form.title} onChange={(e) => set({ title: e.target.value })} />
        </label>
        <label className="vk-field">
          <span>{t("common:type")}</span>
          <select className="vk-select" name="type" value={form.type} onChange={(e) => set({ type: e.target.value })}>
            {["Board", "Sprint", "Milestone"].map((x) => (
              <option key={x} value={x}>
                {t(`boards:type${x}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="vk-pm-strong">{t("boards:aiConfiguration")}</div>
        <label className="vk-field">
          <span>{t("ai:agent")}</span>
          <select className="vk-select" name="agentType" value={form.agentType} onChange={(e) => set({ agentType: e.target.value })}>
            {AGENT_CHOICES.map((a) => (
              <option key={a.value} value={a.value}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span>{t("common:provider")}</span>
          <select className="vk-select" name="providerId" value={form.providerId} onChange={(e) => set({ providerId: e.target.value, modelId: "" })}>
            <option value="">{t("boards:none")}</option>
            {form.providerId && !providers.some((p) => p.name === form.providerId) && <option value={form.providerId}>{form.providerId}</option>}
            {providers.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span>{t("common:model")}</span>
          <select className="vk-select" name="modelId" value={form.modelId} disabled={!form.providerId} onChange={(e) => set({ modelId: e.target.value })}>
            <option value="">{t("boards:none")}</option>
            {form.modelId && !models.includes(form.modelId) && <option value={form.modelId}>{form.modelId}</option>}
            {models.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span>{t("git:repo")}</span>
          <select className="vk-select" name="repositoryPath" value={form.repositoryPath} onChange={(e) => set({ repositoryPath: e.target.value })}>
            <option value="">{t("boards:none")}</option>
            {form.repositoryPath && !repos.some((r) => r.path === form.repositoryPath) && <option value={form.repositoryPath}>{form.repositoryPath}</option>}
            {repos.map((r) => (
              <option key={r.path} value={r.path}>
                {r.label}
              </option>
            ))}
          </select>
        </label>
      </div>
    </Modal>
  );
}

export function BoardManagementDialog({ boards, onClose, onEdit, onDeleted }: { boards: Board[]; onClose(): void; onEdit(b: Board): void; onDeleted(id: Id): void }) {
  const { t } = useTranslation();
  const [deleting, setDeleting] = useState<Id | null>(null);
  const remove = async (b: Board) => {
    setDeleting(b.id);
    try {
      await pm.apiFetch("DELETE", `/api/v2/ProjectBoard/Delete/${encodeURIComponent(String(b.id))}`);
    } catch {
      // The reload shows whether it went.
    } finally {
      setDeleting(null);
      onDeleted(b.id);
    }
  };
  return (
    <Modal open title={t("boards:boardManagement", { count: boards.length })} width={480} onClose={onClose} testId="board-management-dialog">
      {boards.length === 0 ? (
        <div className="vk-empty-state">{t("projects:noBoards")}</div>
      ) : (
        <ul className="vk-pm-list">
          {boards.map((b) => (
            <li key={String(b.id)} className="vk-pm-list-row" data-board={String(b.id)}>
              <div className="vk-pm-grow">
                <div className="vk-pm-strong">{b.title || t("boards:board")}</div>
                <div className="vk-pm-muted">
                  {b.type || t("boards:typeBoard")} · {b.status || t("boards:active")}
                </div>
              </div>
              <button type="button" className="vk-icon-button" aria-label={t("common:edit")} title={t("common:edit")} onClick={() => onEdit(b)}>
                ✎
              </button>
              <button type="button" className={`vk-icon-button${deleting === b.id ? " vk-spin" : ""}`} aria-label={t("common:delete")} title={t("common:delete")} disabled={deleting !== null} onClick={() => void remove(b)}>
                {deleting === b.id ? "⟳" : "✕"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
