// The CI pipelines panel: a repository, its runs (polled while the panel shows), one run's jobs
// and logs, the trigger form and the provider dialog. The rules live in the modules beside it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import { defaultPanelRequest, errorText, pageCiClient, withPanelFallback } from "./ciClient";
import { deleteProvider, loadProviders, saveProvider } from "./ciProviders";
import {
  autoSelect,
  chooseBranch,
  type CiRepo,
  IDLE_POLL_MS,
  isRateLimit,
  LIVE_POLL_MS,
  linkServerIds,
  MAX_LOG_ATTEMPTS,
  matchesSearch,
  mergeRepos,
  notReady,
  RATE_LIMIT_PAUSE_MS,
  requestOptions,
} from "./ciRepos";
import { localRepos, panelRepos, resolveSshRepo, sshRepos } from "./ciRepoSources";
import {
  badgeTone,
  CI_PROVIDERS,
  type CiJob,
  type CiProviderConfig,
  type CiProviderType,
  type CiRun,
  type CiWorkflow,
  defaultBaseUrl,
  isLiveStatus,
  isUnfinished,
  PROVIDER_LABELS,
  statusLabelKey,
  type WorkflowInput,
} from "./ciTypes";
import { cleanLog } from "./ciNormalize";
import { defaultInputValues, dispatchInputs } from "./workflowInputs";
import "../tools.css";

const client = pageCiClient();
const LOCAL_CACHE_MS = 20_000;
let localCache: { at: number; repos: CiRepo[] } | null = null;

function StatusLabel({ status }: { status: string }) {
  const { t } = useTranslation();
  const l = statusLabelKey(status);
  return <>{l.key ? t(l.key) : l.text}</>;
}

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
  const remoteRepos = useRemoteRepoStore((s) => s.remoteRepos);
  const detectedRepos = useRemoteRepoStore((s) => s.detectedRepos);
  const [providers, setProviders] = useState<CiProviderConfig[]>([]);
  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const [baseRepos, setBaseRepos] = useState<CiRepo[]>([]);
  const [resolved, setResolved] = useState<Record<string, CiRepo>>({});
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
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
  const [openRun, setOpenRun] = useState<{ run: CiRun; tab: "logs" | "jobs" } | null>(null);
  const [jobs, setJobs] = useState<CiJob[]>([]);
  const [runLog, setRunLog] = useState<string | null>(null);
  const [detailError, setDetailError] = useState("");
  const [jobLogs, setJobLogs] = useState<Record<number, { text?: string; error?: string }>>({});
  const [folded, setFolded] = useState<Record<number, boolean>>({});
  const [openSteps, setOpenSteps] = useState<Record<string, boolean>>({});
  const pickerButton = useRef<HTMLButtonElement | null>(null);
  const pausedUntil = useRef(0);
  const refreshing = useRef(false);
  const attempts = useRef<{ run: number; jobs: Record<number, number> }>({ run: 0, jobs: {} });

  const repos = useMemo(() => {
    const ssh = sshRepos(remoteRepos, detectedRepos, connections).map((r) => resolved[r.key] ?? r);
    return linkServerIds(mergeRepos([...baseRepos, ...ssh]));
  }, [baseRepos, remoteRepos, detectedRepos, connections, resolved]);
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

  const loadRepos = useCallback(async (force = false) => {
    // The SSH hosts' repositories come from the git views' store, which scans every host.
    void useRemoteRepoStore.getState().scanAllSshConnections();
    const [list, conns] = await Promise.all([loadProviders(invoke), loadConnections().catch(() => [])]);
    setProviders(list);
    setConnections(conns);
    if (force || !localCache || Date.now() - localCache.at >= LOCAL_CACHE_MS) {
      const [local, fromPanel] = await Promise.all([
        localRepos().catch(() => []),
        panelRepos(defaultPanelRequest).catch(() => []),
      ]);
      localCache = { at: Date.now(), repos: [...local, ...fromPanel] };
    }
    setBaseRepos(localCache.repos);
  }, []);

  useEffect(() => {
    if (visible) void loadRepos();
  }, [visible, loadRepos]);
  useEffect(() => {
    if (variant === "view" && !selectedKey && repos.length) setSelectedKey(autoSelect(repos)?.key ?? null);
  }, [variant, selectedKey, repos]);

  // SSH entries without owner/repo are resolved one every 200 ms in the background; so are those
  // the git views named "owner/repo", since only the origin tells their provider.
  useEffect(() => {
    const pending = sshRepos(remoteRepos, detectedRepos, connections).filter(
      (r) => !resolved[r.key] && (!r.owner || !r.repo || !r.provider),
    );
    if (!pending.length) return;
    let i = 0;
    let live = true;
    const next = () => {
      const r = pending[i++];
      if (!r || !live) return;
      void resolveSshRepo(
        r,
        connections.find((c) => c.id === r.sshConnId),
      ).then((x) => {
        if (!live) return;
        setResolved((s) => ({ ...s, [r.key]: x }));
        timer = setTimeout(next, 200);
      });
    };
    let timer = setTimeout(next, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [remoteRepos, detectedRepos, connections, resolved]);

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
    void (async () => {
      let list: string[] = [];
      try {
        if (repo.mode === "local" && repo.localPath) {
          const out = await invoke<{ stdout: string; code: number | null }>("run_command", {
            cmd: "git",
            args: ["branch", "--list", "--format=%(refname:short)"],
            cwd: repo.localPath,
          });
          list =
            out.code === 0
              ? out.stdout
                  .split("\n")
                  .map((s) => s.trim())
                  .filter(Boolean)
              : [];
        } else if (repo.mode === "ssh" && sshTarget && repo.remotePath) {
          list = await invoke<string[]>("remote_git_branch_list", {
            ...sshTarget,
            password: sshTarget.password ?? null,
            keyPath: sshTarget.keyPath ?? null,
            repoPath: repo.remotePath,
          });
        }
      } catch {
        list = [];
      }
      const chosen = chooseBranch(list, repo.defaultBranch);
      if (!live) return;
      setBranches(chosen.branches);
      setBranch(chosen.branch);
    })();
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

  // The open run: its jobs and logs, refreshed every 5 s.
  const detailTick = useCallback(async () => {
    if (!openRun || !opts.ok || Date.now() < pausedUntil.current) return;
    const o = opts.options;
    const live = isLiveStatus(openRun.run.status);
    let currentJobs = jobs;
    if (openRun.tab === "jobs") {
      try {
        currentJobs = await withPanelFallback(o, (x) => client.jobs(x, openRun.run.id));
        setJobs(currentJobs);
      } catch (err) {
        setDetailError(errorText(err));
      }
    }
    if (!live && runLog === null && attempts.current.run < MAX_LOG_ATTEMPTS + 1) {
      try {
        setRunLog(await withPanelFallback(o, (x) => client.runLogs(x, openRun.run.id)));
        setDetailError("");
      } catch (err) {
        const text = errorText(err);
        attempts.current.run++;
        if (isRateLimit(text)) pausedUntil.current = Date.now() + RATE_LIMIT_PAUSE_MS;
        if (!notReady(text) || attempts.current.run > MAX_LOG_ATTEMPTS) {
          setDetailError(text);
          showToast(text, "error");
        }
      }
    }
    if (openRun.tab !== "jobs") return;
    const due = currentJobs
      .filter(
        (j) =>
          !folded[j.id] &&
          j.steps.some((s) => openSteps[`${j.id}:${s.number}`]) &&
          !isUnfinished(j) &&
          !jobLogs[j.id]?.text &&
          !(jobLogs[j.id]?.error && !notReady(jobLogs[j.id]!.error!)),
      )
      .filter((j) => (attempts.current.jobs[j.id] ?? 0) <= MAX_LOG_ATTEMPTS)
      .slice(0, 3);
    for (const j of due) {
      try {
        const text = await withPanelFallback(o, (x) => client.jobLogs(x, openRun.run.id, j.id));
        setJobLogs((s) => ({ ...s, [j.id]: { text } }));
      } catch (err) {
        const text = errorText(err);
        const n = (attempts.current.jobs[j.id] = (attempts.current.jobs[j.id] ?? 0) + 1);
        if (isRateLimit(text)) pausedUntil.current = Date.now() + RATE_LIMIT_PAUSE_MS;
        setJobLogs((s) => ({ ...s, [j.id]: { error: notReady(text) && n <= MAX_LOG_ATTEMPTS ? undefined : text } }));
      }
    }
  }, [openRun, opts, jobs, runLog, folded, openSteps, jobLogs]);
  const tickRef = useRef(detailTick);
  tickRef.current = detailTick;
  const ticking = useRef(false);
  useEffect(() => {
    if (!openRun) return;
    // A tick still waiting on its answers is not overtaken by the next.
    const tick = () => {
      if (ticking.current) return;
      ticking.current = true;
      void tickRef.current().finally(() => (ticking.current = false));
    };
    tick();
    const timer = setInterval(tick, 5000);
    return () => clearInterval(timer);
  }, [openRun]);

  const open = (run: CiRun, tab: "logs" | "jobs") => {
    setJobs([]);
    setRunLog(null);
    setDetailError("");
    setJobLogs({});
    setFolded({});
    setOpenSteps({});
    attempts.current = { run: 0, jobs: {} };
    setOpenRun({ run, tab });
  };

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
  const filtered = repos.filter((r) => matchesSearch(r, search));
  const section = (mode: CiRepo["mode"], key: string) => {
    const list = filtered.filter((r) => r.mode === mode);
    return (
      <div data-section={mode}>
        <div className="vk-tool-muted">{t(key)}</div>
        {list.length === 0 && mode === "local" && <div className="vk-tool-muted">{t("ci:noRepos")}</div>}
        {list.map((r) => (
          <button
            key={r.key}
            type="button"
            data-repo={r.key}
            data-server-id={r.serverId ?? ""}
            className="vk-button vk-small vk-tool-pick"
            style={{ display: "block", width: "100%", textAlign: "start" }}
            onClick={() => {
              setSelectedKey(r.key);
              setPickerOpen(false);
              pickerButton.current?.focus();
            }}
          >
            {r.name} {r.provider && <span className="vk-tool-muted">{PROVIDER_LABELS[r.provider]}</span>}
          </button>
        ))}
      </div>
    );
  };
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
        <div className="vk-tool-card">
          <button
            ref={pickerButton}
            type="button"
            className="vk-button vk-small vk-tool-pick"
            data-testid="ci-repo-picker"
            aria-expanded={pickerOpen}
            onClick={() => setPickerOpen((v) => !v)}
          >
            {repo ? repo.name : t("ci:selectRepo")}
          </button>
          {pickerOpen && (
            <div
              data-testid="ci-repo-list"
              onKeyDown={(e) => {
                if (e.key !== "Escape") return;
                e.stopPropagation();
                setPickerOpen(false);
                pickerButton.current?.focus();
              }}
            >
              <input
                className="vk-input"
                value={search}
                placeholder={t("ci:searchRepos")}
                onChange={(e) => setSearch(e.target.value)}
                autoFocus
              />
              {section("local", "ci:modeLocal")}
              {section("ssh", "ci:modeSsh")}
              {section("pandrel", "ci:modePandrell")}
            </div>
          )}
          {repo && (
            <div className="vk-tool-row">
              <span className="vk-tool-chip">{repo.mode}</span>
              {repo.mode === "ssh" && connections.find((c) => c.id === repo.sshConnId)?.name}
              {repo.mode === "ssh" && !repo.sshConnId && (
                <select value={sshHost ?? ""} onChange={(e) => setSshHost(Number(e.target.value) || null)}>
                  <option value="">{t("ci:selectSshHost")}</option>
                  {connections.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.name} ({c.host})
                    </option>
                  ))}
                </select>
              )}
              {opts.ok && (
                <span className="vk-tool-muted">
                  {PROVIDER_LABELS[opts.options.provider]}
                  {config ? ` · ${config.name}` : ""}
                </span>
              )}
              {opts.ok && opts.options.mode === "pandrel" && (
                <span className="vk-tool-chip">{t("ci:modePandrell")}</span>
              )}
              {opts.ok && opts.options.mode === "ssh" && <span className="vk-tool-chip">{t("ci:modeSsh")}</span>}
              {opts.ok &&
                opts.options.mode === "local" &&
                !config &&
                opts.options.provider === "github" &&
                ghState === "in" && <span className="vk-tool-chip">gh CLI</span>}
              {opts.ok &&
                opts.options.mode === "local" &&
                !config &&
                opts.options.provider === "github" &&
                ghState === "out" && <span className="vk-tool-chip">{t("ci:ghHint")}</span>}
              {opts.ok && opts.options.mode === "local" && !config && opts.options.provider !== "github" && (
                <span className="vk-tool-chip">{t("ci:noConfigForProvider")}</span>
              )}
            </div>
          )}
          {!opts.ok && repo && (
            <div className="vk-tool-error" data-testid="ci-options-error">
              {t(opts.errorKey)}
            </div>
          )}
        </div>
        {repo && opts.ok && !openRun && (
          <div className="vk-tool-card" data-testid="ci-trigger-form">
            <label className="vk-tool-field">
              {t("ci:branch")}
              <select value={branch} onChange={(e) => setBranch(e.target.value)}>
                {branches.map((b) => (
                  <option key={b} value={b}>
                    {b}
                  </option>
                ))}
              </select>
            </label>
            {["github", "gitea", "onedev"].includes(opts.options.provider) && (
              <label className="vk-tool-field">
                {t("ci:workflow")}
                {workflows.length ? (
                  <select value={workflowId} onChange={(e) => setWorkflowId(e.target.value)} data-testid="ci-workflow">
                    {workflows.map((w) => (
                      <option key={w.id} value={w.id}>
                        {w.name}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span className="vk-tool-muted">
                    {workflowError ? `${t("ci:workflowLoadError")}: ${workflowError}` : t("ci:noWorkflows")}
                  </span>
                )}
              </label>
            )}
            {(opts.options.provider === "github" || opts.options.provider === "gitea") && workflow && (
              <div data-testid="ci-inputs">
                {inputsLoading ? (
                  <span className="vk-tool-muted">{t("ci:inputsLoading")}</span>
                ) : inputs.length === 0 ? (
                  <span className="vk-tool-muted">{t("ci:noInputs")}</span>
                ) : (
                  inputs.map((i) => (
                    <label key={i.name} className="vk-tool-field" data-input={i.name}>
                      <span>
                        {i.name}
                        {i.required ? " *" : ""}
                        {i.description ? ` — ${i.description}` : ""}
                      </span>
                      {i.type === "boolean" ? (
                        <span className="vk-tool-row">
                          <input
                            type="checkbox"
                            checked={values[i.name] === true}
                            onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.checked }))}
                          />
                          {values[i.name] === true ? "true" : "false"}
                        </span>
                      ) : i.type === "choice" ? (
                        <select
                          value={String(values[i.name] ?? "")}
                          onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.value }))}
                        >
                          {!i.required && <option value="">—</option>}
                          {i.options.map((o) => (
                            <option key={o} value={o}>
                              {o}
                            </option>
                          ))}
                        </select>
                      ) : (
                        <input
                          type={i.type === "number" ? "number" : "text"}
                          value={String(values[i.name] ?? "")}
                          placeholder={i.description}
                          onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.value }))}
                        />
                      )}
                    </label>
                  ))
                )}
              </div>
            )}
            {["onedev", "gitlab", "bitbucket"].includes(opts.options.provider) && (
              <input
                className="vk-input"
                value={jsonInputs}
                placeholder={t("ci:inputsPlaceholder")}
                onChange={(e) => setJsonInputs(e.target.value)}
              />
            )}
            <button type="button" className="vk-button" onClick={() => void trigger()}>
              {t("ci:trigger")}
            </button>
          </div>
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
        {openRun && (
          <div className="vk-tool-card" data-testid="ci-run-detail">
            <div className="vk-tool-row">
              <button type="button" className="vk-button vk-small" onClick={() => setOpenRun(null)}>
                {t("ci:back")}
              </button>
              <span className="vk-tool-name">
                {openRun.run.name} #{openRun.run.id}
              </span>
              {isLiveStatus(openRun.run.status) && <span className="vk-tool-muted"> {t("ci:tracking")}</span>}
            </div>
            <div className="vk-tool-row">
              <button
                type="button"
                className="vk-button vk-small"
                aria-pressed={openRun.tab === "logs"}
                onClick={() => setOpenRun({ ...openRun, tab: "logs" })}
              >
                {t("ci:logs")}
              </button>
              <button
                type="button"
                className="vk-button vk-small"
                aria-pressed={openRun.tab === "jobs"}
                onClick={() => setOpenRun({ ...openRun, tab: "jobs" })}
              >
                {t("ci:jobs")}
              </button>
            </div>
            {detailError && (
              <div className="vk-tool-error" data-testid="ci-detail-error">
                {detailError}
              </div>
            )}
            {openRun.tab === "logs" ? (
              runLog !== null ? (
                <pre className="vk-tool-log" data-testid="ci-run-log">
                  {cleanLog(runLog)}
                </pre>
              ) : (
                <div className="vk-tool-muted">
                  {isLiveStatus(openRun.run.status) ? t("ci:fetchingLive") : detailError ? "" : t("ci:loadingLogs")}
                </div>
              )
            ) : jobs.length === 0 ? (
              <div className="vk-tool-muted">{t("ci:noJobs")}</div>
            ) : (
              jobs.map((j) => (
                <div key={j.id} className="vk-tool-card" data-job={j.id}>
                  <button
                    type="button"
                    className="vk-button vk-small"
                    onClick={() => setFolded((f) => ({ ...f, [j.id]: !f[j.id] }))}
                  >
                    {j.name} · <StatusLabel status={j.conclusion || j.status} />
                  </button>
                  {!folded[j.id] &&
                    j.steps.map((s) => {
                      const key = `${j.id}:${s.number}`;
                      const log = jobLogs[j.id];
                      return (
                        <div key={key} data-step={key}>
                          <button
                            type="button"
                            className="vk-button vk-small"
                            onClick={() => setOpenSteps((o) => ({ ...o, [key]: !o[key] }))}
                          >
                            {s.name}
                          </button>
                          {openSteps[key] && (
                            <div className="vk-tool-field">
                              <span className="vk-tool-muted">
                                {t("ci:step")} #{s.number} · {t("ci:status")} {s.status} · {t("ci:result")}{" "}
                                {s.conclusion}
                              </span>
                              {runLog !== null ? (
                                <pre className="vk-tool-log">{cleanLog(runLog)}</pre>
                              ) : log?.text !== undefined ? (
                                <pre className="vk-tool-log" data-testid="ci-job-log">
                                  {cleanLog(log.text)}
                                </pre>
                              ) : isUnfinished(j) || isUnfinished(s) ? (
                                <span className="vk-tool-muted">{t("ci:fetchingLive")}</span>
                              ) : log?.error ? (
                                <span className="vk-tool-error" data-testid="ci-job-log-error">
                                  {isRateLimit(log.error)
                                    ? t("ci:rateLimited")
                                    : `${t("ci:jobLogsFailed")}${log.error.includes("404") ? "" : ` ${log.error}`}`}
                                </span>
                              ) : (
                                <span className="vk-tool-muted">{t("ci:loadingLogs")}</span>
                              )}
                            </div>
                          )}
                        </div>
                      );
                    })}
                </div>
              ))
            )}
          </div>
        )}
      </div>
    </div>
  );
}
