// The dialog that adds a board to a project or edits one, with its agent, model and repository,
// or deletes it.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { AGENT_CHOICES, providerChoices, type ProviderChoice } from "../scheduling/scheduling";
import { boardBody, type Board, type Id } from "./boardsModel";
import { Actions, useFirstField, useSave } from "./DialogParts";

const pm = ProjectManagementClient;

interface Repo {
  label: string;
  path: string;
}

function repoChoices(answer: unknown): Repo[] {
  const ro =
    (answer as { returnObject?: unknown; data?: unknown } | null)?.returnObject ??
    (answer as { data?: unknown } | null)?.data;
  if (!Array.isArray(ro)) return [];
  return ro
    .map((r) => {
      const o = (r ?? {}) as Record<string, unknown>;
      const path = typeof o.path === "string" ? o.path : typeof o.repositoryPath === "string" ? o.repositoryPath : "";
      return { path, label: (typeof o.name === "string" && o.name) || path };
    })
    .filter((r) => r.path !== "");
}

export function BoardDialog({
  projectId,
  board,
  onClose,
  onSaved,
  onDeleted,
}: {
  projectId: Id | null;
  board: Board | null;
  onClose(): void;
  onSaved(): void;
  onDeleted(id: Id): void;
}) {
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
    const ok = board
      ? await run(() => pm.apiFetch("PUT", `/api/v2/ProjectBoard/Put/${encodeURIComponent(String(board.id))}`, body))
      : await run(() => pm.apiFetch("POST", "/api/v2/ProjectBoard/Post", body));
    if (ok) onSaved();
  };
  const remove = async () => {
    if (!board) return;
    if (await run(() => pm.apiFetch("DELETE", `/api/v2/ProjectBoard/Delete/${encodeURIComponent(String(board.id))}`)))
      onDeleted(board.id);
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
              <button
                type="button"
                className="vk-button danger"
                data-action="delete"
                disabled={busy}
                onClick={() => void remove()}
              >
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
          <input
            className="vk-input"
            ref={first}
            name="title"
            value={form.title}
            onChange={(e) => set({ title: e.target.value })}
          />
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
          <select
            className="vk-select"
            name="agentType"
            value={form.agentType}
            onChange={(e) => set({ agentType: e.target.value })}
          >
            {AGENT_CHOICES.map((a) => (
              <option key={a.value} value={a.value}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span>{t("common:provider")}</span>
          <select
            className="vk-select"
            name="providerId"
            value={form.providerId}
            onChange={(e) => set({ providerId: e.target.value, modelId: "" })}
          >
            <option value="">{t("boards:none")}</option>
            {form.providerId && !providers.some((p) => p.name === form.providerId) && (
              <option value={form.providerId}>{form.providerId}</option>
            )}
            {providers.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-field">
          <span>{t("common:model")}</span>
          <select
            className="vk-select"
            name="modelId"
            value={form.modelId}
            disabled={!form.providerId}
            onChange={(e) => set({ modelId: e.target.value })}
          >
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
          <select
            className="vk-select"
            name="repositoryPath"
            value={form.repositoryPath}
            onChange={(e) => set({ repositoryPath: e.target.value })}
          >
            <option value="">{t("boards:none")}</option>
            {form.repositoryPath && !repos.some((r) => r.path === form.repositoryPath) && (
              <option value={form.repositoryPath}>{form.repositoryPath}</option>
            )}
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
