// The Cross-AI run records and their pure rules: the verdict of a review, the prompts of each
// round, the saved form without secrets, the history read back, and the Markdown report.

export type Engine = "cloud" | "cli";

export interface AgentSlot {
  engine?: Engine;
  providerId?: string;
  modelId?: string;
  cliAgent?: string;
}

export type RoundStatus = "running" | "waiting" | "done" | "failed" | "cancelled";
export type RunStatus = "idle" | "running" | "paused" | "completed" | "error";
export type ErrorKind = "auth" | "rate_limit" | "provider" | "config";

export interface Usage {
  input: number;
  output: number;
  total: number;
}

export interface Round {
  index: number;
  status: RoundStatus;
  workerStatus: RoundStatus;
  reviewerStatus: RoundStatus;
  worker?: string;
  review?: string;
  verdict?: "approve" | "revise";
  noVerdict?: boolean;
  workerUsage?: Usage;
  reviewerUsage?: Usage;
  error?: string;
}

export interface RunMessage {
  id: string;
  sender: "user" | "agent-a" | "agent-b";
  content: string;
  providerId?: string;
  modelId?: string;
  timestamp: number;
}

export interface RunError {
  kind: ErrorKind;
  message: string;
  round?: number;
}

export interface CrossAiRun {
  id: string;
  agentA: AgentSlot;
  agentB: AgentSlot;
  task: string;
  cwd: string;
  context?: string;
  contextLabel?: string;
  contextSize?: number;
  maxRounds: number;
  currentRound: number;
  status: RunStatus;
  rounds: Round[];
  messages: RunMessage[];
  startedAt?: number;
  finishedAt?: number;
  error?: RunError | null;
  verdict?: "approve" | "revise";
  finalResult?: string;
  finalReview?: string;
}

export const MAX_RUNS = 10;
export const MAX_SAVED_CHARS = 200 * 1024;
export const MAX_CONTEXT_CHARS = 8000;

export const WORKER_INSTRUCTION =
  "You are the Worker agent. Complete the user task with a concrete, useful result. " +
  "You are read-only: do not claim to edit files or run shell commands. Never end the run; the Reviewer decides when to stop.";

export const REVIEWER_INSTRUCTION = [
  "You are the Reviewer agent. Be critical and compare the Worker output against the task. List concrete issues and a recommendation. Reply with EXACTLY one verdict line first:",
  "VERDICT: APPROVE",
  "or",
  "VERDICT: REVISE",
  "Then your review. Only use APPROVE when the work fully meets the task.",
].join("\n");

export function slotComplete(s: AgentSlot): boolean {
  return (s.engine ?? "cloud") === "cli" ? Boolean(s.cliAgent) : Boolean(s.providerId && s.modelId);
}

export function parseVerdict(answer: string): { verdict: "approve" | "revise"; noVerdict: boolean; body: string } {
  const lines = answer.split(/\r?\n/);
  const i = lines.findIndex((l) => /^\s*verdict:\s*(approve|revise)\s*$/i.test(l));
  if (i < 0) return { verdict: "revise", noVerdict: true, body: answer.trim() };
  const verdict = /approve/i.test(lines[i]) ? "approve" : "revise";
  return { verdict, noVerdict: false, body: [...lines.slice(0, i), ...lines.slice(i + 1)].join("\n").trim() };
}

export function workerPrompt(task: string, round: number, previousOutput: string, lastReview: string): string {
  if (round <= 1) return task;
  return [
    task,
    "",
    "--- Previous output ---",
    previousOutput,
    "",
    "--- Reviewer advice ---",
    lastReview,
    "",
    "Revise the work.",
  ].join("\n");
}

export function reviewerPrompt(task: string, workerText: string): string {
  return ["Task:", task, "", "Worker output:", workerText].join("\n");
}

export function withContext(instruction: string, context: string | undefined): string {
  if (!context) return instruction;
  return [instruction, "", "---", "Read-only context (do not modify files):", context].join("\n");
}

// Keys whose values are secrets, at any depth of a saved run.
export function isSecretKey(key: string): boolean {
  const k = key.toLowerCase();
  if (k === "key") return true;
  return ["apikey", "api_key", "api-key", "token", "authorization", "secret", "password"].some((w) => k.includes(w));
}

export function stripSecrets(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(stripSecrets);
  if (typeof value !== "object" || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (!isSecretKey(k)) out[k] = stripSecrets(v);
  return out;
}

const SAVED_FIELDS = [
  "id",
  "agentA",
  "agentB",
  "messages",
  "status",
  "maxRounds",
  "currentRound",
  "task",
  "cwd",
  "rounds",
  "startedAt",
  "finishedAt",
  "error",
  "verdict",
  "finalResult",
  "finalReview",
] as const;

export function savedForm(run: CrossAiRun): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of SAVED_FIELDS) if (run[f] !== undefined) out[f] = run[f];
  if (run.context) {
    out.contextLabel = "context";
    out.contextSize = run.context.length;
  } else if (run.contextLabel) {
    out.contextLabel = run.contextLabel;
    out.contextSize = run.contextSize;
  }
  return stripSecrets(out) as Record<string, unknown>;
}

// The JSON text saved: at most ten runs, the oldest dropped while the text is too long.
export function serializeRuns(runs: CrossAiRun[]): string {
  const list = runs.slice(0, MAX_RUNS).map(savedForm);
  let text = JSON.stringify(list);
  while (text.length > MAX_SAVED_CHARS && list.length > 1) {
    list.pop();
    text = JSON.stringify(list);
  }
  return text;
}

const unfinished = (s: unknown) => s === "running" || s === "waiting";

// A history read back after the page went: what was under way is paused, its round cancelled.
export function restoreRuns(text: unknown): CrossAiRun[] {
  let list: unknown;
  try {
    list = typeof text === "string" ? JSON.parse(text) : [];
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is CrossAiRun => typeof r === "object" && r !== null && typeof (r as CrossAiRun).id === "string")
    .slice(0, MAX_RUNS)
    .map((r) => ({
      ...r,
      rounds: Array.isArray(r.rounds) ? r.rounds : [],
      messages: Array.isArray(r.messages) ? r.messages : [],
      status: r.status === "running" ? "paused" : r.status,
    }))
    .map((r) => ({
      ...r,
      rounds: r.rounds.map((round) => ({
        ...round,
        status: unfinished(round.status) ? "cancelled" : round.status,
        workerStatus: round.workerStatus === "running" ? "cancelled" : round.workerStatus,
        reviewerStatus: unfinished(round.reviewerStatus) ? "cancelled" : round.reviewerStatus,
      })),
    }));
}

export function markdownReport(run: CrossAiRun): string {
  const lines = ["# Cross-AI run", "", `**Task:** ${run.task}`, ""];
  for (const r of run.rounds) {
    lines.push(`## Round ${r.index}`, "", "### Worker", "", r.worker ?? "", "", "### Reviewer", "", r.review ?? "", "");
    if (r.verdict) lines.push(`**Verdict:** ${r.verdict.toUpperCase()}`, "");
  }
  if (run.finalResult) lines.push("## Final result", "", run.finalResult, "");
  if (run.finalReview) lines.push("## Final review", "", run.finalReview, "");
  return lines.join("\n");
}

export function runTitle(run: CrossAiRun): string {
  return run.task.slice(0, 40);
}
