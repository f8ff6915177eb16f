// The fields a board task and a to-do share: priority, due date, the assignees and whether an
// agent works on it.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ProjectManagementClient } from "./projectManagementClient";
import { answerRows, rowsOf, toUserChoice, userSuggestions, type Member, type UserChoice } from "./boardsModel";

const pm = ProjectManagementClient;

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
              <button
                type="button"
                className="vk-icon-button"
                aria-label={`${t("common:delete")} ${m.username}`}
                onClick={() => onChange(members.filter((x) => x.username !== m.username))}
              >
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

export const TASK_PRIORITIES = ["Low", "Medium", "High", "Critical"];
export const TODO_PRIORITIES = ["Low", "Medium", "High"];

// What a board task and a to-do share: priority and due date (the end of the first row), then
// the assignees and whether an agent works on it.
interface Planned {
  priority: string;
  dueDate: string;
  members: Member[];
  aiAssisted: boolean;
}

export function PlanFields({
  form,
  set,
  priorities,
}: {
  form: Planned;
  set(patch: Partial<Planned>): void;
  priorities: readonly string[];
}) {
  const { t } = useTranslation();
  return (
    <>
      <label className="vk-field">
        <span>{t("projects:priority")}</span>
        <select
          className="vk-select"
          name="priority"
          value={form.priority}
          onChange={(e) => set({ priority: e.target.value })}
        >
          {priorities.map((p) => (
            <option key={p} value={p}>
              {t(`boards:priority${p}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="vk-field">
        <span>{t("projects:dueDate")}</span>
        <input
          className="vk-input"
          type="date"
          name="dueDate"
          value={form.dueDate}
          onChange={(e) => set({ dueDate: e.target.value })}
        />
      </label>
    </>
  );
}

export function PeopleFields({ form, set }: { form: Planned; set(patch: Partial<Planned>): void }) {
  const { t } = useTranslation();
  return (
    <>
      <Assignees members={form.members} onChange={(members) => set({ members })} />
      <label className="vk-pm-check">
        <input
          type="checkbox"
          name="aiAssisted"
          checked={form.aiAssisted}
          onChange={(e) => set({ aiAssisted: e.target.checked })}
        />
        {t("boards:aiAssisted")}
      </label>
    </>
  );
}
