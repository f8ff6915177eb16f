// The run history and the loop that drives one run. One run executes at a time: starting or
// retrying moves the generation on, so an earlier loop stops at its next check and leaves the
// store alone.
import { createStore, type StoreApi } from "zustand/vanilla";
import {
  callCli,
  callCloud,
  Cancelled,
  cliRequestId,
  type EngineAnswer,
  type Invoke,
  providerBase,
  RunFailure,
  type Turn,
} from "./crossAiEngines";
import {
  type AgentSlot,
  type CrossAiRun,
  MAX_CONTEXT_CHARS,
  MAX_RUNS,
  parseVerdict,
  REVIEWER_INSTRUCTION,
  restoreRuns,
  reviewerPrompt,
  type Round,
  serializeRuns,
  WORKER_INSTRUCTION,
  workerPrompt,
} from "./crossAiModel";

export const CROSS_AI_KEY = "crossAIRuns";

export interface CrossAiState {
  runs: CrossAiRun[];
  activeId: string | null;
  elapsedMs: number;
  stopNote: "stopped" | null;
}

export type PanelRequest = (path: string) => Promise<unknown>;

export interface RunnerDeps {
  invoke: Invoke;
  panel: PanelRequest | null;
  now: () => number;
}

interface ProviderInfo {
  provider: string;
  models: { id: string; name: string }[];
}

const listOf = (a: unknown): unknown[] => {
  const o = a as { data?: unknown; returnObject?: unknown } | null;
  return Array.isArray(o?.data) ? o.data : Array.isArray(o?.returnObject) ? o.returnObject : [];
};

export function providerList(answer: unknown): ProviderInfo[] {
  return listOf(answer)
    .filter(
      (p): p is Record<string, unknown> =>
        typeof p === "object" && p !== null && typeof (p as { provider?: unknown }).provider === "string",
    )
    .map((p) => ({
      provider: p.provider as string,
      models: (Array.isArray(p.models) ? p.models : [])
        .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null)
        .map((m) => ({ id: String(m.id ?? ""), name: String(m.name ?? m.id ?? "") })),
    }));
}

export function keyFromConfig(answer: unknown): string {
  const r = (answer as { returnObject?: Record<string, unknown> } | null)?.returnObject;
  if (typeof r !== "object" || r === null) return "";
  for (const part of ["zen", "go"]) {
    const p = r[part] as { apikey?: unknown } | undefined;
    if (p && typeof p.apikey === "string" && p.apikey) return p.apikey;
  }
  return typeof r.apiKey === "string" ? r.apiKey : "";
}

export class CrossAiRunner {
  readonly store: StoreApi<CrossAiState>;
  private generation = 0;
  private abort = new AbortController();
  private ticker: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: RunnerDeps) {
    this.store = createStore<CrossAiState>()(() => ({ runs: [], activeId: null, elapsedMs: 0, stopNote: null }));
  }

  get state(): CrossAiState {
    return this.store.getState();
  }

  run(id: string): CrossAiRun | undefined {
    return this.state.runs.find((r) => r.id === id);
  }

  private patchRun(id: string, patch: Partial<CrossAiRun> | ((r: CrossAiRun) => Partial<CrossAiRun>)): void {
    this.store.setState((s) => ({
      runs: s.runs.map((r) => (r.id === id ? { ...r, ...(typeof patch === "function" ? patch(r) : patch) } : r)),
    }));
  }

  private patchRound(id: string, index: number, patch: Partial<Round>): void {
    this.patchRun(id, (r) => ({ rounds: r.rounds.map((x) => (x.index === index ? { ...x, ...patch } : x)) }));
  }

  save(): void {
    this.deps.invoke("save_setting", { key: CROSS_AI_KEY, value: serializeRuns(this.state.runs) }).catch(() => {});
  }

  async restore(): Promise<void> {
    let text: unknown = null;
    try {
      text = await this.deps.invoke<string | null>("get_setting", { key: CROSS_AI_KEY });
    } catch {
      text = null;
    }
    const runs = restoreRuns(text);
    this.store.setState({ runs, activeId: runs[0]?.id ?? null });
  }

  select(id: string | null): void {
    this.store.setState({ activeId: id });
  }

  create(
    agentA: AgentSlot,
    agentB: AgentSlot,
    task: string,
    cwd: string,
    maxRounds: number,
    context?: string,
  ): CrossAiRun {
    const run: CrossAiRun = {
      id: `cross-ai-${this.deps.now()}`,
      agentA,
      agentB,
      task: task.trim(),
      cwd: cwd || "/",
      context: context ? context.slice(0, MAX_CONTEXT_CHARS) : undefined,
      maxRounds: Math.min(10, Math.max(1, Math.round(maxRounds) || 3)),
      currentRound: 0,
      status: "idle",
      rounds: [],
      messages: [],
    };
    this.store.setState((s) => ({ runs: [run, ...s.runs].slice(0, MAX_RUNS), activeId: run.id }));
    return run;
  }

  remove(id: string): void {
    this.store.setState((s) => ({
      runs: s.runs.filter((r) => r.id !== id),
      activeId: s.activeId === id ? null : s.activeId,
    }));
    this.save();
  }

  clearHistory(): void {
    this.store.setState({ runs: [], activeId: null });
    this.deps.invoke("save_setting", { key: CROSS_AI_KEY, value: "[]" }).catch(() => {});
  }

  // The run shows as paused at once: the provider's answer may still come, and is dropped.
  stop(): void {
    this.abort.abort();
    this.generation++;
    this.stopTicker();
    for (const run of this.state.runs.filter((r) => r.status === "running")) {
      this.patchRun(run.id, (r) => ({
        status: "paused",
        rounds: r.rounds.map((x) =>
          x.status === "running"
            ? {
                ...x,
                status: "cancelled",
                workerStatus: x.workerStatus === "running" ? "cancelled" : x.workerStatus,
                reviewerStatus:
                  x.reviewerStatus === "running" || x.reviewerStatus === "waiting" ? "cancelled" : x.reviewerStatus,
              }
            : x,
        ),
      }));
    }
    this.store.setState({ stopNote: "stopped" });
    this.save();
  }

  retry(id: string): Promise<void> {
    return this.start(id);
  }

  private stopTicker(): void {
    if (this.ticker) clearInterval(this.ticker);
    this.ticker = null;
  }

  private async keysFor(providers: string[]): Promise<Record<string, string>> {
    const panel = this.deps.panel;
    if (!panel) throw new RunFailure("config", "Pandrel URL/API key missing");
    // The settings and each provider's key are asked side by side: a run waits for one answer
    // of the panel, not three in a row.
    const used = [...new Set(providers)];
    const [, ...found] = await Promise.all([
      panel("/api/v2/AIProvider/GetProvidersSettings?lang=en"),
      ...used.map((p) =>
        panel(`/api/v2/AIProvider/GetProviderConnectionConfig?provider=${encodeURIComponent(p)}`).then(
          keyFromConfig,
          () => "",
        ),
      ),
    ]);
    return Object.fromEntries(used.map((p, i) => [p, found[i] as string]));
  }

  async start(id: string): Promise<void> {
    const gen = ++this.generation;
    this.abort = new AbortController();
    const signal = this.abort.signal;
    const stale = () => gen !== this.generation || signal.aborted;
    const first = this.run(id);
    if (!first) return;
    const startedAt = this.deps.now();
    this.patchRun(id, {
      status: "running",
      currentRound: 0,
      messages: [],
      rounds: [],
      error: null,
      startedAt,
      finishedAt: undefined,
      verdict: undefined,
      finalResult: undefined,
      finalReview: undefined,
    });
    this.save();
    this.stopTicker();
    this.store.setState({ elapsedMs: 0, stopNote: null });
    this.ticker = setInterval(() => {
      if (stale()) return this.stopTicker();
      this.store.setState({ elapsedMs: this.deps.now() - startedAt });
    }, 500);
    const run = this.run(id)!;
    const cloud = (s: AgentSlot) => (s.engine ?? "cloud") === "cloud";
    let keys: Record<string, string> = {};
    try {
      const slots = [run.agentA, run.agentB].filter(cloud);
      // A provider without an address of its own is refused before its key is even asked for.
      const unknown = slots.find((s) => providerBase(s.providerId ?? "", s.modelId ?? "") === null);
      if (unknown) throw new RunFailure("config", `No API address for provider ${unknown.providerId ?? ""}`);
      const used = slots.map((s) => s.providerId ?? "");
      if (used.length) {
        keys = await this.keysFor(used);
        for (const p of used) if (!keys[p]) throw new RunFailure("auth", `No API key for ${p}`);
      }
    } catch (err) {
      if (stale()) return;
      this.stopTicker();
      const kind = err instanceof RunFailure ? err.kind : "config";
      this.patchRun(id, {
        status: "error",
        error: { kind, message: err instanceof Error ? err.message : String(err) },
      });
      return this.save();
    }
    const msg = (sender: "user" | "agent-a" | "agent-b", content: string, slot?: AgentSlot) =>
      this.patchRun(id, (r) => ({
        messages: [
          ...r.messages,
          {
            id: `${sender}-${this.deps.now()}-${r.messages.length}`,
            sender,
            content,
            providerId: slot?.providerId,
            modelId: slot?.modelId,
            timestamp: this.deps.now(),
          },
        ],
      }));
    msg("user", run.task);
    const workerTurns: Turn[] = [];
    const reviewerTurns: Turn[] = [];
    let lastWorker = "";
    let lastReview = "";
    const call = (slot: AgentSlot, turns: Turn[], instruction: string): Promise<EngineAnswer> =>
      cloud(slot)
        ? callCloud(this.deps.invoke, {
            turns,
            instruction,
            context: run.context,
            provider: slot.providerId ?? "",
            modelId: slot.modelId ?? "",
            apiKey: keys[slot.providerId ?? ""] ?? "",
            signal,
          })
        : callCli(this.deps.invoke, {
            turns,
            instruction,
            agent: slot.cliAgent ?? "",
            modelId: slot.modelId,
            cwd: run.cwd,
            signal,
            requestId: cliRequestId(this.deps.now()),
          });
    for (let t = 1; t <= run.maxRounds; t++) {
      if (stale()) return;
      this.patchRun(id, (r) => ({
        currentRound: t,
        rounds: [...r.rounds, { index: t, status: "running", workerStatus: "running", reviewerStatus: "waiting" }],
      }));
      // Saved as it starts, so that a page that goes mid-round finds it again, as cancelled.
      this.save();
      let side: "workerStatus" | "reviewerStatus" = "workerStatus";
      try {
        workerTurns.push({ role: "user", content: workerPrompt(run.task, t, lastWorker, lastReview) });
        const w = await call(run.agentA, workerTurns, WORKER_INSTRUCTION);
        if (stale()) throw new Cancelled();
        workerTurns.push({ role: "assistant", content: w.text });
        msg("agent-a", w.text, run.agentA);
        this.patchRound(id, t, {
          worker: w.text,
          workerStatus: "done",
          workerUsage: w.usage,
          reviewerStatus: "running",
        });
        lastWorker = w.text;
        side = "reviewerStatus";
        reviewerTurns.push({ role: "user", content: reviewerPrompt(run.task, w.text) });
        const r = await call(run.agentB, reviewerTurns, REVIEWER_INSTRUCTION);
        if (stale()) throw new Cancelled();
        const parsed = parseVerdict(r.text);
        reviewerTurns.push({ role: "assistant", content: r.text });
        msg("agent-b", r.text, run.agentB);
        lastReview = r.text;
        this.patchRound(id, t, {
          review: parsed.body,
          verdict: parsed.verdict,
          noVerdict: parsed.noVerdict,
          reviewerStatus: "done",
          reviewerUsage: r.usage,
          status: "done",
        });
        this.patchRun(id, { verdict: parsed.verdict, finalResult: w.text, finalReview: parsed.body });
        if (parsed.verdict === "approve") break;
      } catch (err) {
        // A stopped run was marked by stop(); a loop a newer start replaced leaves the store alone.
        if (err instanceof Cancelled || stale()) return;
        this.stopTicker();
        const message = err instanceof Error ? err.message : String(err);
        this.patchRound(id, t, { status: "failed", [side]: "failed", error: message });
        this.patchRun(id, {
          status: "error",
          error: { kind: err instanceof RunFailure ? err.kind : "provider", message, round: t },
        });
        return this.save();
      }
    }
    if (stale()) return;
    this.stopTicker();
    this.patchRun(id, { status: "completed", finishedAt: this.deps.now() });
    this.save();
  }
}
