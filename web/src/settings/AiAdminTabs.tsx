// The control panel's AI administration tabs: providers and models, the panel's agents, and the
// agent of each purpose. Every text from the panel is shown as text.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { openUrl } from "../frame/platform";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";
import { confirm } from "../frame/platform";
import { Modal } from "../ui/Modal";
import { readPanDrelConnection } from "../services/panDrel";
import { useViewToast, type ViewToast } from "../ui/viewToast";
import {
  ADMIN_PATHS,
  adminCall,
  AGENT_TYPES,
  agentChoices,
  agentCounters,
  agentMatches,
  agentSave,
  agentsFrom,
  agentSubtitle,
  agentTypeLabel,
  configFrom,
  cut,
  descriptorsFrom,
  editableSettings,
  errorText,
  fieldIsMasked,
  fieldText,
  isUnauthorizedText,
  keptSelection,
  listPayload,
  maxTokensOf,
  modelMatches,
  modelsOf,
  modelTypeLabels,
  newAgent,
  newModel,
  normalizeAgent,
  normalizeModel,
  NotConfigured,
  providerEntries,
  PURPOSES,
  settingsMapFrom,
  settingsOrDefault,
  settingsSaveBody,
  type AgentChoice,
  type Model,
  type PanelAgent,
  type ProviderDescriptor,
  type ProviderSettings,
} from "./aiAdmin";
import "./aiAdmin.css";

const TOAST_MS = 3500;

function useTabToast(): [ViewToast | null, (text: string, error?: boolean) => void] {
  const [toast, show] = useViewToast(TOAST_MS);
  const showTab = useCallback((text: string, error = false) => show(text, error ? "err" : "ok"), [show]);
  return [toast, showTab];
}

function ToastBox({ toast }: { toast: ViewToast | null }) {
  if (!toast) return null;
  return (
    <div
      className={toast.type === "err" ? "vk-ai-toast error" : "vk-ai-toast"}
      role="status"
      data-testid="ai-tab-toast"
    >
      {toast.msg}
    </div>
  );
}

function Spinner() {
  const { t } = useTranslation();
  return (
    <div className="vk-ai-spinner">
      <span className="vk-spinner" aria-label={t("common:loading")} />
    </div>
  );
}

// ---------------- providers ----------------

export function AiSettingsTab() {
  const { t } = useTranslation();
  const [toast, show] = useTabToast();
  const [loaded, setLoaded] = useState(false);
  const [descriptors, setDescriptors] = useState<ProviderDescriptor[]>([]);
  const [edited, setEdited] = useState<Record<string, ProviderSettings>>({});
  const [hideInactive, setHideInactive] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [saving, setSaving] = useState(false);
  const [panelUrl, setPanelUrl] = useState("");

  const load = useCallback(async () => {
    setLoaded(false);
    const conn = await readPanDrelConnection().catch(() => ({ url: "", apiKey: "" }));
    setPanelUrl(conn.url);
    try {
      const [config, settings] = await Promise.all([
        adminCall(ADMIN_PATHS.providersConfig),
        adminCall(ADMIN_PATHS.aiSettings),
      ]);
      const d = descriptorsFrom(config);
      setDescriptors(d);
      setEdited(editableSettings(d, settingsMapFrom(settings)));
      setSelected(d[0]?.providerName ?? null);
    } catch (e) {
      const text = errorText(e);
      if (e instanceof NotConfigured) show(`${t("aiAdmin:configureFirst")} (${t("aiAdmin:configureWhere")})`, true);
      else if (isUnauthorizedText(text))
        show(conn.apiKey ? t("aiAdmin:keyRejectedSaved") : t("aiAdmin:keyRejectedNone"), true);
      else show(cut(t("aiAdmin:loadSettingsFailed", { error: text })), true);
    }
    setLoaded(true);
  }, [show, t]);

  useEffect(() => {
    void load();
  }, [load]);

  const entries = providerEntries(descriptors, edited, hideInactive);
  const current = keptSelection(selected, entries);
  const descriptor = descriptors.find((d) => d.providerName === current) ?? null;
  const settings = descriptor ? settingsOrDefault(edited, descriptor) : null;
  const models = settings ? modelsOf(settings) : [];

  const change = (patch: Partial<ProviderSettings>) => {
    if (!descriptor) return;
    setEdited((all) => ({ ...all, [descriptor.providerName]: { ...settingsOrDefault(all, descriptor), ...patch } }));
  };
  const changeModel = (index: number, patch: Partial<Model>) =>
    change({ models: models.map((m, i) => (i === index ? { ...m, ...patch } : m)) });

  const fetchModels = async () => {
    if (!descriptor || !settings) return;
    try {
      const answer = await adminCall(ADMIN_PATHS.fetchModels, {
        method: "POST",
        body: { provider: descriptor.providerName, modelExpression: settings.modelExpression ?? "" },
      });
      const list = listPayload(answer)
        .map(normalizeModel)
        .filter((m): m is Model => m !== null);
      if (list.length === 0) return show(t("aiAdmin:noModelsReturned"));
      change({ models: list });
      show(t("aiAdmin:modelsLoaded", { n: list.length }));
    } catch (e) {
      show(t("aiAdmin:fetchFailed", { error: errorText(e) }), true);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await adminCall(ADMIN_PATHS.updateSettings, { method: "POST", body: settingsSaveBody(descriptors, edited) });
      show(t("agentic:settingsSaved"));
      dispatchWindowEvent(WINDOW_EVENTS.pandrelSettingsChanged);
    } catch (e) {
      show(t("aiAdmin:saveFailed", { error: errorText(e) }), true);
    }
    setSaving(false);
  };

  return (
    <div className="vk-ai-tab" data-testid="ai-settings-tab">
      <div className="vk-ai-head">
        <span className="vk-ai-note">{t("agentic:aiSettingsHint")}</span>
        <span className="vk-button-row">
          {panelUrl && (
            <button
              type="button"
              className="vk-button"
              title={t("settings:openFullAdminAi")}
              onClick={() => void openUrl(`${panelUrl.replace(/\/+$/, "")}/settings/ai-settings`).catch(() => {})}
            >
              {t("settings:admin")}
            </button>
          )}
          <button type="button" className="vk-button" onClick={() => void load()}>
            {t("settings:reload")}
          </button>
          <button
            type="button"
            className="vk-button primary"
            data-action="save"
            disabled={saving || !loaded}
            onClick={() => void save()}
          >
            {saving ? "…" : t("common:save")}
          </button>
        </span>
      </div>
      {!loaded ? (
        <Spinner />
      ) : (
        <div className="vk-ai-split">
          <div className="vk-ai-list" data-testid="ai-provider-list">
            <button
              type="button"
              className="vk-link-button"
              data-action="hide-inactive"
              onClick={() => setHideInactive(!hideInactive)}
            >
              {hideInactive ? t("agentic:showAll") : t("agentic:hideInactive")}
            </button>
            {entries.length === 0 ? (
              <div className="vk-empty-state">{t("settings:noProviders")}</div>
            ) : (
              entries.map((e) => (
                <button
                  type="button"
                  key={e.providerName}
                  data-provider={e.providerName}
                  className={e.providerName === current ? "vk-ai-entry active" : "vk-ai-entry"}
                  onClick={() => setSelected(e.providerName)}
                >
                  <span
                    className="vk-sched-dot"
                    style={{ background: e.active ? "var(--success)" : "var(--border)" }}
                  />
                  {e.label}
                </button>
              ))
            )}
          </div>
          {!descriptor || !settings ? (
            <div className="vk-empty-state">{t("settings:selectProvider")}</div>
          ) : (
            <div className="vk-ai-detail" data-testid="ai-provider-detail" data-provider={descriptor.providerName}>
              <label className="vk-ai-check">
                <input
                  type="checkbox"
                  name="isActive"
                  checked={settings.isActive === true}
                  onChange={(e) => change({ isActive: e.target.checked })}
                />
                {t("common:active")} {descriptor.providerName}
              </label>
              {(["apiKey", "endpoint", "baseUrl", "organization", "modelExpression"] as const).map((name) => (
                <label key={name} className="vk-ai-field">
                  <span>{name}</span>
                  <input
                    className="vk-input"
                    name={name}
                    type={fieldIsMasked(name) ? "password" : "text"}
                    autoComplete="off"
                    value={fieldText(settings[name])}
                    onChange={(e) => change({ [name]: e.target.value })}
                  />
                </label>
              ))}
              {descriptor.nestedGroups.map((g) =>
                g.fields.map((f) => {
                  const group = (
                    typeof settings[g.name] === "object" && settings[g.name] !== null ? settings[g.name] : {}
                  ) as Record<string, unknown>;
                  return (
                    <label key={`${g.name}.${f.name}`} className="vk-ai-field">
                      <span>{`${g.label} · ${f.label}`}</span>
                      <input
                        className="vk-input"
                        name={`${g.name}.${f.name}`}
                        type={f.type === "password" ? "password" : "text"}
                        autoComplete="off"
                        value={fieldText(group[f.name])}
                        onChange={(e) => change({ [g.name]: { ...group, [f.name]: e.target.value } })}
                      />
                    </label>
                  );
                }),
              )}
              <div className="vk-ai-head">
                <strong>{t("aiAdmin:modelsCount", { n: models.length })}</strong>
                <span className="vk-button-row">
                  <input
                    className="vk-input"
                    type="search"
                    placeholder={t("settings:searchModels")}
                    value={query}
                    onChange={(e) => setQuery(e.target.value)}
                  />
                  <button type="button" className="vk-button" data-action="fetch" onClick={() => void fetchModels()}>
                    {t("aiAdmin:fetch")}
                  </button>
                  <button
                    type="button"
                    className="vk-button"
                    data-action="add-model"
                    onClick={() => change({ models: [...models, newModel()] })}
                  >
                    {` ${t("aiAdmin:add")}`}
                  </button>
                </span>
              </div>
              {models.length === 0 ? (
                <div className="vk-empty-state">{t("settings:noModels")}</div>
              ) : (
                <ul className="vk-ai-models">
                  {models.map((m, i) =>
                    modelMatches(m, query) ? (
                      <li key={i} data-model={i}>
                        <input
                          className="vk-input"
                          name="modelName"
                          aria-label={t("common:name")}
                          value={m.name}
                          onChange={(e) => changeModel(i, { name: e.target.value, id: e.target.value })}
                        />
                        <input
                          className="vk-input"
                          name="modelId"
                          aria-label="id"
                          value={m.id}
                          onChange={(e) => changeModel(i, { id: e.target.value })}
                        />
                        <span className="vk-ai-types">{modelTypeLabels(m)}</span>
                        <button
                          type="button"
                          className="vk-button"
                          onClick={() => changeModel(i, { hidden: !m.hidden })}
                        >
                          {m.hidden ? t("aiAdmin:show") : t("aiAdmin:hide")}
                        </button>
                        <button
                          type="button"
                          className="vk-button"
                          onClick={() => change({ models: models.filter((_, j) => j !== i) })}
                        >
                          {t("common:remove")}
                        </button>
                      </li>
                    ) : null,
                  )}
                </ul>
              )}
            </div>
          )}
        </div>
      )}
      <ToastBox toast={toast} />
    </div>
  );
}

// ---------------- the control panel's agents ----------------

export function PanelAgentsTab() {
  const { t } = useTranslation();
  const [toast, show] = useTabToast();
  const [loaded, setLoaded] = useState(false);
  const [agents, setAgents] = useState<PanelAgent[]>([]);
  const [query, setQuery] = useState("");
  const [editing, setEditing] = useState<PanelAgent | null>(null);

  const load = useCallback(async () => {
    try {
      setAgents(agentsFrom(await adminCall(ADMIN_PATHS.agents)));
    } catch (e) {
      show(
        e instanceof NotConfigured
          ? t("aiAdmin:configureFirst")
          : t("aiAdmin:loadAgentsFailed", { error: errorText(e) }),
        true,
      );
    }
    setLoaded(true);
  }, [show, t]);
  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (a: PanelAgent) => {
    if (a.id === undefined) return;
    if (!(await confirm(t("aiAdmin:deleteAgentAsk", { name: a.name })).catch(() => false))) return;
    try {
      await adminCall(ADMIN_PATHS.agentDelete(a.id), { method: "DELETE" });
      show(t("aiAdmin:deleted"));
      await load();
    } catch (e) {
      show(t("aiAdmin:deleteFailed", { error: errorText(e) }), true);
    }
  };

  const counters = agentCounters(agents);
  const shown = agents.filter((a) => agentMatches(a, query));
  return (
    <div className="vk-ai-tab" data-testid="ai-agents-tab">
      <div className="vk-ai-head">
        <input
          className="vk-input"
          type="search"
          placeholder={t("common:search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <span className="vk-button-row">
          <button type="button" className="vk-button" onClick={() => void load()}>
            {t("settings:reload")}
          </button>
          <button
            type="button"
            className="vk-button primary"
            data-action="new-agent"
            onClick={() => setEditing(newAgent())}
          >
            {t("agentic:newAgent")}
          </button>
        </span>
      </div>
      <div className="vk-ai-counters" data-testid="agent-counters">
        <span data-counter="total">{`${t("agentic:totalAgents")}: ${counters.total}`}</span>
        <span data-counter="active">{`${t("common:active")}: ${counters.active}`}</span>
        <span data-counter="public">{`${t("agentic:public")}: ${counters.public}`}</span>
        <span data-counter="disabled">{`${t("agentic:disabled")}: ${counters.disabled}`}</span>
      </div>
      {!loaded ? (
        <Spinner />
      ) : shown.length === 0 ? (
        <div className="vk-empty-state">{t("settings:noAgents")}</div>
      ) : (
        <ul className="vk-ai-agents">
          {shown.map((a, i) => (
            <li
              key={a.id === undefined ? `new-${i}` : String(a.id)}
              data-agent={a.id === undefined ? "" : String(a.id)}
            >
              <div className="vk-ai-agent-text">
                <span>
                  <strong>{a.name}</strong> <span className="vk-ai-badge">{agentTypeLabel(a.type)}</span>
                  {a.isPublic && <span className="vk-ai-badge">{t("agentic:public")}</span>}
                  {a.disabled && <span className="vk-ai-badge">{t("agentic:disabled")}</span>}
                </span>
                <span className="vk-sched-meta">{agentSubtitle(a)}</span>
              </div>
              <button
                type="button"
                className="vk-button"
                data-action="edit"
                onClick={() => setEditing(normalizeAgent(a))}
              >
                {t("agentic:editAgent")}
              </button>
              <button type="button" className="vk-button" data-action="delete" onClick={() => void remove(a)}>
                {t("common:delete")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing && (
        <AgentEditor
          agent={editing}
          onClose={() => setEditing(null)}
          onSaved={async () => {
            setEditing(null);
            show(t("common:save"));
            await load();
          }}
          onFailed={(e) => show(t("aiAdmin:saveFailed", { error: e }), true)}
        />
      )}
      <ToastBox toast={toast} />
    </div>
  );
}

function AgentEditor({
  agent,
  onClose,
  onSaved,
  onFailed,
}: {
  agent: PanelAgent;
  onClose(): void;
  onSaved(): Promise<void>;
  onFailed(e: string): void;
}) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState<PanelAgent>(agent);
  const [maxTokens, setMaxTokens] = useState(String(agent.llmConfig.maxOutputTokens));
  const [saving, setSaving] = useState(false);
  const set = (patch: Partial<PanelAgent>) => setDraft((d) => ({ ...d, ...patch }));
  const setLlm = (patch: Partial<PanelAgent["llmConfig"]>) =>
    setDraft((d) => ({ ...d, llmConfig: { ...d.llmConfig, ...patch } }));

  const save = async () => {
    if (!draft.name.trim() || saving) return;
    setSaving(true);
    const { method, path, body } = agentSave({
      ...draft,
      llmConfig: { ...draft.llmConfig, maxOutputTokens: maxTokensOf(maxTokens) },
    });
    try {
      await adminCall(path, { method, body });
      await onSaved();
    } catch (e) {
      onFailed(errorText(e));
    }
    setSaving(false);
  };

  return (
    <Modal
      open
      title={agent.id === undefined ? t("agentic:newAgent") : t("agentic:editAgent")}
      width={520}
      onClose={onClose}
      testId="agent-editor"
      actions={
        <>
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:cancel")}
          </button>
          <button
            type="button"
            className="vk-button primary"
            data-action="save"
            disabled={saving || !draft.name.trim()}
            onClick={() => void save()}
          >
            {saving ? "…" : t("common:save")}
          </button>
        </>
      }
    >
      <div className="vk-sched-form">
        <label className="vk-ai-field">
          <span>{`${t("agentic:agentName")} *`}</span>
          <input className="vk-input" name="name" value={draft.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="vk-ai-field">
          <span>{t("agentic:agentDescription")}</span>
          <input
            className="vk-input"
            name="description"
            value={draft.description}
            onChange={(e) => set({ description: e.target.value })}
          />
        </label>
        <label className="vk-ai-field">
          <span>{t("common:type")}</span>
          <select className="vk-select" name="type" value={draft.type} onChange={(e) => set({ type: e.target.value })}>
            {AGENT_TYPES.map((a) => (
              <option key={a.value} value={a.value}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label className="vk-ai-field">
          <span>{t("settings:maxTokens")}</span>
          <input
            className="vk-input"
            name="maxTokens"
            inputMode="numeric"
            value={maxTokens}
            onChange={(e) => setMaxTokens(e.target.value)}
          />
        </label>
        <label className="vk-ai-field">
          <span>{t("common:provider")}</span>
          <input
            className="vk-input"
            name="provider"
            value={draft.llmConfig.provider}
            onChange={(e) => setLlm({ provider: e.target.value })}
          />
        </label>
        <label className="vk-ai-field">
          <span>{t("common:model")}</span>
          <input
            className="vk-input"
            name="model"
            value={draft.llmConfig.model}
            onChange={(e) => setLlm({ model: e.target.value })}
          />
        </label>
        <label className="vk-ai-field">
          <span>{t("agentic:instruction")}</span>
          <textarea
            className="vk-input"
            name="instruction"
            rows={5}
            value={draft.instruction}
            onChange={(e) => set({ instruction: e.target.value })}
          />
        </label>
        <label className="vk-ai-check">
          <input
            type="checkbox"
            name="isPublic"
            checked={draft.isPublic}
            onChange={(e) => set({ isPublic: e.target.checked })}
          />
          {t("agentic:public")}
        </label>
        <label className="vk-ai-check">
          <input
            type="checkbox"
            name="disabled"
            checked={draft.disabled}
            onChange={(e) => set({ disabled: e.target.checked })}
          />
          {t("agentic:disabled")}
        </label>
      </div>
    </Modal>
  );
}

// ---------------- purposes ----------------

export function AgentConfigTab() {
  const { t } = useTranslation();
  const [toast, show] = useTabToast();
  const [loaded, setLoaded] = useState(false);
  const [config, setConfig] = useState<Record<string, unknown>>({});
  const [choices, setChoices] = useState<AgentChoice[]>([]);

  const load = useCallback(async () => {
    const [c, a] = await Promise.allSettled([adminCall(ADMIN_PATHS.agentConfig), adminCall(ADMIN_PATHS.agents)]);
    if (c.status === "fulfilled") setConfig(configFrom(c.value));
    if (a.status === "fulfilled") setChoices(agentChoices(agentsFrom(a.value)));
    else setChoices([]);
    const failed = c.status === "rejected" ? c.reason : a.status === "rejected" ? a.reason : null;
    if (failed)
      show(
        failed instanceof NotConfigured
          ? t("aiAdmin:configureFirst")
          : t("aiAdmin:loadFailed", { error: errorText(failed) }),
        true,
      );
    setLoaded(true);
  }, [show, t]);
  useEffect(() => {
    void load();
  }, [load]);

  const save = async () => {
    try {
      await adminCall(ADMIN_PATHS.saveConfig, { method: "POST", body: config });
      show(t("agentic:settingsSaved"));
    } catch (e) {
      show(t("aiAdmin:saveFailed", { error: errorText(e) }), true);
    }
  };

  return (
    <div className="vk-ai-tab" data-testid="ai-agent-config-tab">
      <div className="vk-ai-head">
        <span className="vk-ai-note">{`${t("agentic:agentConfigHint")} — ${t("agentic:agentConfigHint2")}`}</span>
        <span className="vk-button-row">
          <button type="button" className="vk-button" onClick={() => void load()}>
            {t("settings:reload")}
          </button>
          <button
            type="button"
            className="vk-button primary"
            data-action="save"
            disabled={!loaded}
            onClick={() => void save()}
          >
            {t("common:save")}
          </button>
        </span>
      </div>
      {!loaded ? (
        <Spinner />
      ) : (
        <table className="vk-ai-table">
          <thead>
            <tr>
              <th>{t("settings:purpose")}</th>
              <th>{t("common:description")}</th>
              <th>{t("settings:selectedAgent")}</th>
            </tr>
          </thead>
          <tbody>
            {PURPOSES.map((p) => (
              <tr key={p.key} data-purpose={p.key}>
                <td>{t(`aiAdmin:purpose_${p.key}`, { defaultValue: p.label })}</td>
                <td>{t(`aiAdmin:purposeHint_${p.key}`, { defaultValue: p.description })}</td>
                <td>
                  <select
                    className="vk-select"
                    aria-label={p.label}
                    value={config[p.key] === undefined || config[p.key] === null ? "" : String(config[p.key])}
                    onChange={(e) => setConfig((c) => ({ ...c, [p.key]: e.target.value || null }))}
                  >
                    <option value="">—</option>
                    {choices.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name}
                      </option>
                    ))}
                  </select>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ToastBox toast={toast} />
    </div>
  );
}
