// The Cross-AI view: the run history, the setup form of a new run and the card of the active one.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { invoke } from "../../frame/bridge";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { showToast } from "../../frame/toastStore";
import { useExplorerRoot } from "../../services/explorerRoot";
import { openSettings } from "../../services/navigation";
import { panDrelRequest, readPanDrelConnection } from "../../services/panDrel";
import { writeClipboardText } from "../../services/clipboard";
import {
  type AgentSlot,
  type CrossAiRun,
  MAX_CONTEXT_CHARS,
  markdownReport,
  type Round,
  runTitle,
  slotComplete,
} from "./crossAiModel";
import { CrossAiRunner, providerList } from "./crossAiRunner";
import "../tools.css";

const panel = async (path: string) => {
  const c = await readPanDrelConnection();
  if (!c.url || !c.apiKey) throw new Error("Pandrel URL/API key missing");
  return panDrelRequest(c.url, c.apiKey, path);
};

let pageRunner: CrossAiRunner | null = null;
export function crossAiRunner(): CrossAiRunner {
  pageRunner ??= new CrossAiRunner({ invoke, panel, now: () => Date.now() });
  return pageRunner;
}

const CLI_ENGINES = [
  { id: "opencode", name: "OpenCode" },
  { id: "antigravity", name: "Antigravity" },
  { id: "claude", name: "Claude Code" },
  { id: "codex", name: "Codex" },
  { id: "cursor", name: "Cursor Agent" },
];

interface Provider {
  provider: string;
  models: { id: string; name: string }[];
}

const CHIP: Record<string, string> = {
  running: "crossai:running",
  waiting: "crossai:waiting",
  done: "crossai:done",
  failed: "crossai:failed",
  cancelled: "crossai:cancelled",
};

function Chip({ status }: { status: string }) {
  const { t } = useTranslation();
  return (
    <span className="vk-tool-chip" data-status={status}>
      {t(CHIP[status] ?? "crossai:waiting")}
    </span>
  );
}

function SlotForm({
  label,
  slot,
  onChange,
  providers,
  cliDefault,
}: {
  label: string;
  slot: AgentSlot;
  onChange(s: AgentSlot): void;
  providers: Provider[];
  cliDefault: string;
}) {
  const { t } = useTranslation();
  const [models, setModels] = useState<string[]>([]);
  const engine = slot.engine ?? "cloud";
  useEffect(() => {
    if (engine !== "cli" || !slot.cliAgent) return;
    let live = true;
    invoke<unknown>("cli_list_local_models", { agent: slot.cliAgent }).then(
      (list) =>
        live &&
        setModels(
          Array.isArray(list)
            ? list.map((m) => (typeof m === "string" ? m : String((m as { id?: unknown }).id ?? ""))).filter(Boolean)
            : [],
        ),
      () => live && setModels([]),
    );
    return () => {
      live = false;
    };
  }, [engine, slot.cliAgent]);
  const provider = providers.find((p) => p.provider === slot.providerId);
  return (
    <fieldset className="vk-tool-card" data-slot={label}>
      <legend>{t(label)}</legend>
      <label className="vk-tool-field">
        {t("crossai:source")}
        <select
          value={engine}
          onChange={(e) => {
            if (e.target.value === "cli") onChange({ engine: "cli", cliAgent: cliDefault, modelId: "" });
            else
              onChange({
                engine: "cloud",
                providerId: providers[0]?.provider ?? "",
                modelId: providers[0]?.models[0]?.id ?? "",
              });
          }}
        >
          <option value="cloud">{t("crossai:cloud")}</option>
          <option value="cli">{t("crossai:localCli")}</option>
        </select>
      </label>
      {engine === "cli" ? (
        <>
          <label className="vk-tool-field">
            {t("crossai:cliAgent")}
            <select
              value={slot.cliAgent ?? ""}
              onChange={(e) => onChange({ ...slot, cliAgent: e.target.value, modelId: "" })}
            >
              {CLI_ENGINES.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
          </label>
          <label className="vk-tool-field">
            {t("crossai:model")}
            <select value={slot.modelId ?? ""} onChange={(e) => onChange({ ...slot, modelId: e.target.value })}>
              <option value="">{t("crossai:cliDefaultModel")}</option>
              {models.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          </label>
        </>
      ) : (
        <>
          <label className="vk-tool-field">
            {t("crossai:provider")}
            <select
              value={slot.providerId ?? ""}
              onChange={(e) =>
                onChange({
                  engine: "cloud",
                  providerId: e.target.value,
                  modelId: providers.find((p) => p.provider === e.target.value)?.models[0]?.id ?? "",
                })
              }
            >
              <option value="">{t("crossai:selectProvider")}</option>
              {providers.map((p) => (
                <option key={p.provider} value={p.provider}>
                  {p.provider}
                </option>
              ))}
            </select>
          </label>
          <label className="vk-tool-field">
            {t("crossai:model")}
            <select value={slot.modelId ?? ""} onChange={(e) => onChange({ ...slot, modelId: e.target.value })}>
              <option value="">{t("crossai:selectModel")}</option>
              {(provider?.models ?? []).map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
    </fieldset>
  );
}

function RoundCard({ round }: { round: Round }) {
  const { t } = useTranslation();
  return (
    <div className="vk-tool-card" data-round={round.index} data-round-status={round.status}>
      <div className="vk-tool-row">
        <strong>{t("crossai:round", { n: round.index })}</strong>
        <Chip status={round.status} />
        <span className="vk-tool-muted">
          A {round.workerUsage?.total ?? 0} · B {round.reviewerUsage?.total ?? 0}
        </span>
      </div>
      <div className="vk-tool-field" data-side="worker">
        <span className="vk-tool-row">
          {t("crossai:worker")} <Chip status={round.workerStatus} />
        </span>
        <div className="vk-tool-text">{round.worker ?? t("crossai:waiting")}</div>
      </div>
      <div className="vk-tool-field" data-side="reviewer">
        <span className="vk-tool-row">
          {t("crossai:reviewer")} <Chip status={round.reviewerStatus} />
          {round.verdict && (
            <span className="vk-tool-chip" data-verdict={round.verdict}>
              {t(round.verdict === "approve" ? "crossai:approve" : "crossai:revise")}
            </span>
          )}
          {round.noVerdict && (
            <span className="vk-tool-chip" data-no-verdict="">
              {t("crossai:noVerdict")}
            </span>
          )}
        </span>
        <div className="vk-tool-text">{round.review ?? t("crossai:waiting")}</div>
      </div>
      {round.error && <div className="vk-tool-error">{round.error}</div>}
    </div>
  );
}

function RunCard({ run, runner }: { run: CrossAiRun; runner: CrossAiRunner }) {
  const { t } = useTranslation();
  const elapsed = useStore(runner.store, (s) => s.elapsedMs);
  const stopNote = useStore(runner.store, (s) => s.stopNote);
  const copy = () =>
    writeClipboardText(markdownReport(run)).then(
      () => showToast(t("crossai:copied"), "success"),
      (e) => showToast(String(e), "error"),
    );
  return (
    <div className="vk-tool-card" data-testid="cross-ai-run" data-run-status={run.status}>
      <div className="vk-tool-row">
        <span className="vk-tool-name">
          {t("crossai:worker")} ↔ {t("crossai:reviewer")} · R{run.currentRound}/{run.maxRounds}
        </span>
        <span className="vk-tool-chip" data-testid="run-status">
          {run.status}
        </span>
        {run.status === "running" ? (
          <>
            <span className="vk-tool-muted">{t("crossai:elapsed", { s: Math.floor(elapsed / 1000) })}</span>
            <button type="button" className="vk-button vk-small" onClick={() => runner.stop()}>
              {t("crossai:stop")}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="vk-button vk-small" onClick={copy}>
              {t("crossai:copy")}
            </button>
            <button type="button" className="vk-button vk-small" onClick={copy}>
              {t("crossai:export")}
            </button>
            <button type="button" className="vk-button vk-small" onClick={() => void runner.retry(run.id)}>
              {t("crossai:retry")}
            </button>
            <button
              type="button"
              className="vk-icon-button"
              aria-label={t("common:close")}
              onClick={() => runner.remove(run.id)}
            >
              ×
            </button>
          </>
        )}
      </div>
      {stopNote && run.status === "paused" && <div className="vk-tool-muted">{t("crossai:stopNote")}</div>}
      {run.error && (
        <div className="vk-tool-row" data-testid="run-error" data-kind={run.error.kind}>
          <span className="vk-tool-error">{run.error.message}</span>
          {run.error.kind === "auth" && (
            <button type="button" className="vk-button vk-small" onClick={openSettings}>
              {t("crossai:openSettings")}
            </button>
          )}
          {run.error.kind !== "auth" && (
            <button type="button" className="vk-button vk-small" onClick={() => void runner.retry(run.id)}>
              {t("crossai:retry")}
            </button>
          )}
          {(run.error.kind === "provider" || run.error.kind === "config") && (
            <button type="button" className="vk-button vk-small" onClick={() => void runner.retry(run.id)}>
              {t("crossai:skipRound")}
            </button>
          )}
        </div>
      )}
      {run.rounds.map((r) => (
        <RoundCard key={r.index} round={r} />
      ))}
      {run.status === "running" && <div className="vk-tool-muted">{t("crossai:running")}</div>}
      {run.status === "completed" && (
        <div className="vk-tool-field" data-testid="run-final">
          <strong>{run.verdict === "approve" ? t("crossai:approved") : t("crossai:finalReview")}</strong>
          <div className="vk-tool-text">{run.finalResult}</div>
          <div className="vk-tool-text">{run.finalReview}</div>
        </div>
      )}
    </div>
  );
}

export function CrossAiView() {
  const { t } = useTranslation();
  const runner = crossAiRunner();
  const runs = useStore(runner.store, (s) => s.runs);
  const activeId = useStore(runner.store, (s) => s.activeId);
  const root = useExplorerRoot((s) => s.root);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [configured, setConfigured] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [agentA, setAgentA] = useState<AgentSlot>({ engine: "cloud" });
  const [agentB, setAgentB] = useState<AgentSlot>({ engine: "cloud" });
  const [task, setTask] = useState("");
  const [rounds, setRounds] = useState(3);
  const [contextOn, setContextOn] = useState(false);
  const [context, setContext] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    const load = async () => {
      const c = await readPanDrelConnection().catch(() => ({ url: "", apiKey: "" }));
      const ok = Boolean(c.url && c.apiKey);
      let list: Provider[] = [];
      if (ok) list = await panel("/api/v2/AIProvider/GetProvidersSettings?lang=en").then(providerList, () => []);
      if (!live) return;
      setConfigured(ok);
      setProviders(list);
      setLoaded(true);
    };
    const first = setTimeout(() => void load(), 0);
    void runner.restore();
    const onChange = () => void load();
    window.addEventListener(WINDOW_EVENTS.pandrelSettingsChanged, onChange);
    return () => {
      live = false;
      clearTimeout(first);
      window.removeEventListener(WINDOW_EVENTS.pandrelSettingsChanged, onChange);
    };
  }, [runner]);

  const active = useMemo(() => runs.find((r) => r.id === activeId) ?? null, [runs, activeId]);
  const needsPanel = [agentA, agentB].some((s) => (s.engine ?? "cloud") === "cloud") && !configured;
  const canStart = task.trim() !== "" && slotComplete(agentA) && slotComplete(agentB) && !needsPanel;

  const start = () => {
    if (!canStart) return;
    const run = runner.create(agentA, agentB, task, root || "/", rounds, contextOn ? context : undefined);
    void runner.start(run.id);
  };
  const onClear = () => {
    if (!confirmClear) {
      setConfirmClear(true);
      clearTimer.current = setTimeout(() => setConfirmClear(false), 3000);
      return;
    }
    if (clearTimer.current) clearTimeout(clearTimer.current);
    setConfirmClear(false);
    runner.clearHistory();
  };

  return (
    <div className="vk-panel-frame vk-tool" data-testid="cross-ai-view">
      <div className="vk-panel-head vk-tool-row">
        <span className="vk-panel-title">{t("crossai:title")}</span>
        <span className="vk-header-fill" />
        {runs.length > 0 && (
          <button type="button" className="vk-button vk-small" onClick={onClear}>
            {t(confirmClear ? "crossai:confirmClear" : "crossai:clearHistory")}
          </button>
        )}
        <button
          type="button"
          className="vk-button vk-small"
          onClick={() => {
            runner.select(null);
            setTask("");
          }}
        >
          {t("crossai:newRun")}
        </button>
      </div>
      <div className="vk-tool-scroll">
        {!loaded && (
          <div className="vk-tool-muted" role="status">
            …
          </div>
        )}
        {runs.map((r) => (
          <div key={r.id} className="vk-tool-row" data-run={r.id} style={{ margin: "2px 8px" }}>
            <button
              type="button"
              className={r.id === activeId ? "vk-button vk-small active" : "vk-button vk-small"}
              onClick={() => runner.select(r.id)}
            >
              {runTitle(r) || t("crossai:title")}
            </button>
            <span className="vk-tool-chip">{r.status}</span>
            <button
              type="button"
              className="vk-icon-button"
              aria-label={t("crossai:remove")}
              onClick={() => runner.remove(r.id)}
            >
              ×
            </button>
          </div>
        ))}
        {active ? (
          <RunCard run={active} runner={runner} />
        ) : (
          <div className="vk-tool-card" data-testid="cross-ai-setup">
            <SlotForm
              label="crossai:worker"
              slot={agentA}
              onChange={setAgentA}
              providers={providers}
              cliDefault="opencode"
            />
            <SlotForm
              label="crossai:reviewer"
              slot={agentB}
              onChange={setAgentB}
              providers={providers}
              cliDefault="antigravity"
            />
            <label className="vk-tool-field">
              {t("crossai:task")}
              <textarea
                value={task}
                rows={4}
                placeholder={t("crossai:describeTask")}
                onChange={(e) => setTask(e.target.value)}
              />
            </label>
            <label className="vk-tool-field">
              {t("crossai:maxRounds")}
              <input
                type="number"
                min={1}
                max={10}
                value={rounds}
                onChange={(e) => setRounds(Math.min(10, Math.max(1, Number(e.target.value) || 1)))}
              />
            </label>
            <label className="vk-tool-row">
              <input type="checkbox" checked={contextOn} onChange={(e) => setContextOn(e.target.checked)} />
              {t("crossai:context")}
            </label>
            {contextOn && (
              <label className="vk-tool-field">
                <textarea
                  value={context}
                  rows={4}
                  placeholder={t("crossai:contextPlaceholder")}
                  onChange={(e) => setContext(e.target.value.slice(0, MAX_CONTEXT_CHARS))}
                />
                <span className="vk-tool-muted">{t("crossai:contextHint")}</span>
              </label>
            )}
            <div className="vk-tool-row">
              <button type="button" className="vk-button" disabled={!canStart} onClick={start}>
                {t("crossai:start")}
              </button>
              {!canStart && (
                <span className="vk-tool-muted">
                  {t(needsPanel ? "crossai:needPandrell" : "crossai:startDisabled")}
                </span>
              )}
              {!configured && (
                <button type="button" className="vk-button vk-small" onClick={openSettings}>
                  {t("crossai:openSettings")}
                </button>
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
