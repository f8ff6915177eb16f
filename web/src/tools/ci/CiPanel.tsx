// The CI pipelines panel: a repository, its runs (polled while the panel shows), one run's jobs
// and logs, the trigger form and the provider dialog. The rules live in the modules beside it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { errorText, pageCiClient, withPanelFallback } from "./ciClient";
import { deleteProvider, saveProvider } from "./ciProviders";
import { chooseBranch, IDLE_POLL_MS, isRateLimit, LIVE_POLL_MS, RATE_LIMIT_PAUSE_MS, requestOptions } from "./ciRepos";
import { repoBranches } from "./ciRepoSources";
import {
  badgeTone,
  CI_PROVIDERS,
  type CiProviderConfig,
  type CiProviderType,
  type CiRun,
  type CiWorkflow,
  defaultBaseUrl,
  isLiveStatus,
  PROVIDER_LABELS,
  type WorkflowInput,
} from "./ciTypes";
import { defaultInputValues, dispatchInputs } from "./workflowInputs";
import { CiRepoCard } from "./CiRepoCard";
import { useCiRepos } from "./useCiRepos";
import { CiRunDetail, type OpenRun, StatusLabel, useRunDetail } from "./CiRunDetail";
import { CiTriggerForm } from "./CiTriggerForm";
import "../tools.css";

const client = pageCiClient();

function ProviderDialog({
  providers,
  onClose,
  onChange,
}: {
  providers: CiProviderConfig[];
  onClose(): void;
  onChange(list: CiProviderConfig[]): void;
}) {
  const { t } = useTranslation();
  const [form, setForm] = useState<CiProviderConfig>({ id: "github", name: "", baseUrl: defaultBaseUrl("github") });
  const [editing, setEditing] = useState(false);
  const set = (patch: Partial<CiProviderConfig>) => setForm((f) => ({ ...f, ...patch }));
  const save = async () => {
    if (!form.baseUrl.trim() || !(form.token ?? "").trim()) return;
    const c: CiProviderConfig = {
      id: form.id,
      name: form.name.trim() || PROVIDER_LABELS[form.id],
      baseUrl: form.baseUrl.trim(),
      token: (form.token ?? "").trim(),
    };
    if (form.username?.trim()) c.username = form.username.trim();
    if (form.password?.trim()) c.password = form.password.trim();
    if (form.id === "github" && form.preferCli) c.preferCli = true;
    try {
      onChange(await saveProvider(invoke, providers, c));
      onClose();
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };
  const basic = form.id === "onedev" || form.id === "bitbucket";
  return (
    <div className="vk-tool-card" role="dialog" aria-label={t("ci:addProvider")} data-testid="ci-provider-dialog">
      <strong>{t("ci:addProvider")}</strong>
      <label className="vk-tool-field">
        {t("ci:provider")}
        <select
          value={form.id}
          onChange={(e) => {
            const id = e.target.value as CiProviderType;
            set(editing ? { id } : { id, baseUrl: defaultBaseUrl(id) });
          }}
        >
          {CI_PROVIDERS.map((p) => (
            <option key={p} value={p}>
              {PROVIDER_LABELS[p]}
            </option>
          ))}
        </select>
      </label>
      <label className="vk-tool-field">
        {t("ci:providerName")}
        <input
          value={form.name}
          placeholder={PROVIDER_LABELS[form.id]}
          onChange={(e) => set({ name: e.target.value })}
        />
      </label>
      <label className="vk-tool-field">
        {t("ci:baseUrl")}
        <input value={form.baseUrl} onChange={(e) => set({ baseUrl: e.target.value })} />
      </label>
      <label className="vk-tool-field">
        {t("ci:token")}
        <input type="password" value={form.token ?? ""} onChange={(e) => set({ token: e.target.value })} />
      </label>
      {basic && (
        <>
          <label className="vk-tool-field">
            {t("ci:username")}
            <input value={form.username ?? ""} onChange={(e) => set({ username: e.target.value })} />
          </label>
          <label className="vk-tool-field">
            {t("ci:appPassword")}
            <input type="password" value={form.password ?? ""} onChange={(e) => set({ password: e.target.value })} />
          </label>
        </>
      )}
      {form.id === "github" && (
        <label className="vk-tool-row">
          <input
            type="checkbox"
            checked={form.preferCli === true}
            onChange={(e) => set({ preferCli: e.target.checked })}
          />
          {t("ci:preferCli")}
        </label>
      )}
      <div className="vk-tool-row">
        <button type="button" className="vk-button vk-small" onClick={() => void save()}>
          {t("common:save")}
        </button>
        <button type="button" className="vk-button vk-small" onClick={onClose}>
          {t("common:cancel")}
        </button>
      </div>
      <span className="vk-tool-muted">{t("ci:savedProviders")}</span>
      {providers
        .filter((p) => p.id === form.id)
        .map((p) => (
          <div key={`${p.id}:${p.name}`} className="vk-tool-row" data-saved-provider={p.name}>
            <span className="vk-tool-name">{p.name}</span>
            <span className="vk-tool-muted">{p.baseUrl}</span>
            <button
              type="button"
              className="vk-button vk-small"
              onClick={() => {
                setForm({ ...p });
                setEditing(true);
              }}
            >
              {t("ci:edit")}
            </button>
            <button
              type="button"
              className="vk-button vk-small"
              onClick={() =>
                void deleteProvider(invoke, providers, p).then(onChange, (e) => showToast(errorText(e), "error"))
              }
            >
              {t("common:delete")}
            </button>
          </div>
        ))}
    </div>
  );
}

export function CiPanel({ variant }: { variant?: "view" }) {
  const { t } = useTranslation();
  const shownAsPanel = useUiStore((s) => s.leftPanelVisible && s.leftPanel === "ci-pipelines");
  const visible = variant === "view" || shownAsPanel;
  const [sshHost, setSshHost] = useState<number | null>(null);
  const [runs, setRuns] = useState<CiRun[]>([]);
  const [error, setError] = useState("");
  const [workflows, setWorkflows] = useState<CiWorkflow[]>([]);
  const [workflowError, setWorkflowError] = useState("");
  const [workflowId, setWorkflowId] = useState("");
  const [inputs, setInputs] = useState<WorkflowInput[]>([]);
  const [inputsLoading, setInputsLoading] = useState(false);
  const [values, setValues] = useState<Record<string, string | boolean>>({});
  const [jsonInputs, setJsonInputs] = useState("");
  const [branches, setBranches] = useState<string[]>([]);
  const [branch, setBranch] = useState("");
  const [dialog, setDialog] = useState(false);
  const [ghState, setGhState] = useState<"unknown" | "in" | "out">("unknown");
  const [openRun, setOpenRun] = useState<OpenRun | null>(null);
  const pausedUntil = useRef(0);
  const refreshing = useRef(false);

  const { providers, setProviders, connections, selectedKey, setSelectedKey, repos, loadRepos } = useCiRepos(
    visible,
    variant,
  );
  const repo = repos.find((r) => r.key === selectedKey) ?? null;
  const sshTarget = useMemo(() => {
    const id = repo?.sshConnId ?? sshHost;
    const c = connections.find((x) => x.id === id);
    if (!c) return null;
    return {
      host: c.host,
      port: c.port,
      username: c.username,
      password: c.authType === "password" ? (c.passphrase ?? undefined) : undefined,
      keyPath: c.authType === "key" ? (c.keyPath ?? undefined) : undefined,
    };
  }, [repo, sshHost, connections]);
  const opts = useMemo(() => requestOptions(repo, providers, sshTarget), [repo, providers, sshTarget]);

  const refreshRuns = useCallback(async () => {
    if (!opts.ok) return;
    if (refreshing.current || Date.now() < pausedUntil.current) return;
    refreshing.current = true;
    try {
      setRuns(await withPanelFallback(opts.options, (o) => client.listRuns(o)));
      setError("");
    } catch (err) {
      const text = errorText(err);
      if (isRateLimit(text)) pausedUntil.current = Date.now() + RATE_LIMIT_PAUSE_MS;
      setError(text);
    } finally {
      refreshing.current = false;
    }
  }, [opts]);

  // A repository's form: workflows, branches and gh's state; then its runs.
  useEffect(() => {
    setRuns([]);
    setError("");
    setWorkflows([]);
    setWorkflowId("");
    setInputs([]);
    setOpenRun(null);
    if (!repo) return;
    let live = true;
    void repoBranches(repo, sshTarget).then((list) => {
      const chosen = chooseBranch(list, repo.defaultBranch);
      if (!live) return;
      setBranches(chosen.branches);
      setBranch(chosen.branch);
    });
    if (opts.ok) {
      void refreshRuns();
      if (
        opts.options.mode === "local" &&
        opts.options.provider === "github" &&
        !providers.some((p) => p.id === "github")
      ) {
        void client.ghReady(opts.options).then((p) => live && setGhState(p ? "in" : "out"));
      }
      if (["github", "gitea", "onedev"].includes(opts.options.provider)) {
        void withPanelFallback(opts.options, (o) => client.listWorkflows(o)).then(
          (w) => {
            if (!live) return;
            setWorkflows(w);
            setWorkflowError("");
            setWorkflowId(w[0]?.id ?? "");
          },
          (e) => live && setWorkflowError(errorText(e).slice(0, 160)),
        );
      }
    }
    return () => {
      live = false;
    };
  }, [repo?.key, opts.ok, opts.ok ? opts.options.mode : "", opts.ok ? opts.options.owner : ""]);

  // The chosen workflow's inputs, with their defaults.
  const workflow = workflows.find((w) => w.id === workflowId) ?? null;
  useEffect(() => {
    setInputs([]);
    if (!opts.ok || !workflow || !["github", "gitea"].includes(opts.options.provider)) return;
    let live = true;
    setInputsLoading(true);
    void client.workflowInputs(opts.options, workflow.path, branch || repo?.defaultBranch || "main").then((list) => {
      if (!live) return;
      setInputs(list);
      setValues(defaultInputValues(list));
      setInputsLoading(false);
    });
    return () => {
      live = false;
    };
  }, [workflow?.id, workflow?.path, opts.ok]);

  // Polling: every 5 s while a run is live, else every 15 s.
  const anyLive = runs.some((r) => isLiveStatus(r.status));
  useEffect(() => {
    if (!opts.ok || !visible) return;
    const timer = setInterval(() => void refreshRuns(), anyLive ? LIVE_POLL_MS : IDLE_POLL_MS);
    return () => clearInterval(timer);
  }, [opts.ok, visible, anyLive, refreshRuns]);
  const detail = useRunDetail(openRun, setOpenRun, opts, pausedUntil);
  const open = detail.open;

  const trigger = async () => {
    if (!opts.ok) return showToast(opts.text, "error");
    const o = opts.options;
    if (["github", "gitea", "onedev"].includes(o.provider) && !workflow) return showToast(t("ci:noWorkflows"), "error");
    let payload: Record<string, string> | null = null;
    if ((o.provider === "github" || o.provider === "gitea") && inputs.length) {
      const r = dispatchInputs(inputs, values);
      if ("missing" in r) return showToast(`${t("ci:requiredInputs")}: ${r.missing.join(", ")}`, "error");
      payload = r.inputs;
    } else if (jsonInputs.trim()) {
      try {
        payload = JSON.parse(jsonInputs) as Record<string, string>;
      } catch {
        return showToast(t("ci:invalidInputs"), "error");
      }
    }
    try {
      await withPanelFallback(o, (x) =>
        client.trigger(
          x,
          branch,
          workflow?.id ?? "",
          payload ?? (o.provider === "github" || o.provider === "gitea" ? {} : null),
        ),
      );
      showToast(t("ci:triggered"), "success");
      setTimeout(() => void refreshRuns(), 3000);
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };
  const act = async (kind: "cancel" | "retry", run: CiRun) => {
    if (!opts.ok) return showToast(opts.text, "error");
    try {
      await withPanelFallback(opts.options, (x) =>
        kind === "cancel" ? client.cancel(x, run.id) : client.retry(x, run.id),
      );
      showToast(t(kind === "cancel" ? "ci:cancelled" : "ci:retried"), "success");
      void refreshRuns();
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };

  const shownRuns = workflow ? runs.filter((r) => r.name.toLowerCase() === workflow.name.toLowerCase()) : runs;

  const config = opts.ok ? providers.find((p) => p.id === opts.options.provider) : undefined;

  return (
    <div className={`vk-panel-frame vk-tool${variant === "view" ? " vk-tool-wide" : ""}`} data-testid="ci-panel">
      <div className="vk-panel-head vk-tool-row">
        <span className="vk-panel-title">{t("ci:pipelines")}</span>
        <span className="vk-header-fill" />
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("ci:refresh")}
          title={t("ci:refresh")}
          onClick={() => void loadRepos(true).then(refreshRuns)}
        >
          ⟳
        </button>
        <button type="button" className="vk-button vk-small" onClick={() => setDialog((d) => !d)}>
          {t("ci:addProvider")}
        </button>
      </div>
      <div className="vk-tool-scroll">
        {dialog && <ProviderDialog providers={providers} onClose={() => setDialog(false)} onChange={setProviders} />}
        <CiRepoCard
          repos={repos}
          repo={repo}
          setSelectedKey={setSelectedKey}
          connections={connections}
          sshHost={sshHost}
          setSshHost={setSshHost}
          opts={opts}
          config={config}
          ghState={ghState}
        />
        {repo && opts.ok && !openRun && (
          <CiTriggerForm
            provider={opts.options.provider}
            branches={branches}
            branch={branch}
            setBranch={setBranch}
            workflows={workflows}
            workflowId={workflowId}
            setWorkflowId={setWorkflowId}
            workflowError={workflowError}
            workflow={workflow}
            inputs={inputs}
            inputsLoading={inputsLoading}
            values={values}
            setValues={setValues}
            jsonInputs={jsonInputs}
            setJsonInputs={setJsonInputs}
            onTrigger={() => void trigger()}
          />
        )}
        {error && (
          <div className="vk-tool-error vk-tool-card" data-testid="ci-error">
            {error}
          </div>
        )}
        {repo && opts.ok && !openRun && (
          <div data-testid="ci-runs">
            {shownRuns.length === 0 && (
              <div className="vk-tool-muted vk-tool-card">
                {t("ci:noRuns")}
                {workflow ? ` (${workflow.name})` : ""}
              </div>
            )}
            {shownRuns.map((r) => {
              const live = isLiveStatus(r.status);
              return (
                <div key={r.id} className="vk-tool-card" data-run={r.id} data-live={live}>
                  <div className="vk-tool-row" onClick={() => open(r, "logs")} style={{ cursor: "pointer" }}>
                    <span className={`vk-tool-dot ${badgeTone(r.conclusion, r.status)}${live ? " live" : ""}`} />
                    <span className="vk-tool-name">{r.name || `#${r.id}`}</span>
                    {live && <span className="vk-tool-chip blue">LIVE</span>}
                  </div>
                  <div className="vk-tool-row vk-tool-muted">
                    <span>{r.branch}</span>
                    <span className={`vk-tool-chip ${badgeTone(r.conclusion, r.status)}`}>
                      <StatusLabel status={r.status} />
                    </span>
                    {r.conclusion && <span>{r.conclusion}</span>}
                    <span>{r.commitSha.slice(0, 12)}</span>
                  </div>
                  <div className="vk-tool-row">
                    <button type="button" className="vk-button vk-small" onClick={() => open(r, "logs")}>
                      {t("ci:logs")}
                    </button>
                    <button type="button" className="vk-button vk-small" onClick={() => open(r, "jobs")}>
                      {t("ci:jobs")}
                    </button>
                    <button type="button" className="vk-button vk-small" onClick={() => void act("retry", r)}>
                      {t("ci:retry")}
                    </button>
                    <button type="button" className="vk-button vk-small" onClick={() => void act("cancel", r)}>
                      {t("ci:cancel")}
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
        {openRun && <CiRunDetail openRun={openRun} setOpenRun={setOpenRun} detail={detail} />}
      </div>
    </div>
  );
}
