// How figures and model names read in a transcript: run statistics, model pills, reasoning times.
import type { MessageStats } from "./types";

const positive = (v: number | undefined | null): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function formatDuration(ms: number | undefined | null): string | null {
  if (!positive(ms)) return null;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  const whole = Math.floor(ms / 1000);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function formatSpeed(tokPerSec: number | undefined | null): string | null {
  return positive(tokPerSec) ? `${tokPerSec.toFixed(1)} tok/s` : null;
}

export function formatCost(cost: number | undefined | null): string | null {
  if (typeof cost !== "number" || Number.isNaN(cost) || cost < 0) return null;
  if (cost === 0) return "$0";
  return cost >= 0.01 ? `$${cost.toFixed(2)}` : `$${cost.toFixed(3)}`;
}

export function formatTokens(n: number): string {
  return n >= 1000 ? `${(n / 1000).toFixed(1)}K` : String(n);
}

const capital = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);

const STATS_WORDS: Record<string, string> = { deepseek: "DeepSeek", openai: "OpenAI", gpt: "GPT", glm: "GLM" };

// The model as the statistics line names it: "anthropic/claude-opus-4" reads "Claude Opus 4".
export function statsModelLabel(model: string): string {
  const last = model.slice(model.lastIndexOf("/") + 1);
  return last
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => STATS_WORDS[w.toLowerCase()] ?? (/^(\d|v\d)/i.test(w) ? w.toUpperCase() : capital(w)))
    .join(" ");
}

const PILL_SPELLINGS = ["DeepSeek", "Kimi", "Gemma", "Claude", "OpenAI", "GPT", "GLM"];

// The model as the message header's pill names it.
export function modelPillLabel(model: string): string {
  let s = model.replace(/^opencode-go\//, "").replace(/^opencode\//, "");
  s = s.replace(/:(\d+)b$/, ":$1B");
  s = s.replace(/[-:]latest$/, "");
  s = s.replace(/:cloud$/, " (Cloud)");
  s = s.replace(/^gpt-/, "GPT-").replace(/^glm-/, "GLM-");
  s = s.replace(/-(?=\d)/g, "");
  s = s.replace(/[_-]/g, " ");
  s = s
    .split(" ")
    .map((w) => capital(w))
    .join(" ");
  for (const word of PILL_SPELLINGS) s = s.replace(new RegExp(`\\b${word}\\b`, "gi"), word);
  return s;
}

// Time a reasoning part took: tenths below a second, whole seconds above.
export function thoughtTime(startMs: number, endMs: number): string {
  const s = (endMs - startMs) / 1000;
  return s < 1 ? `${Math.max(0, s).toFixed(1)}s` : `${Math.round(s)}s`;
}

export function resultDuration(seconds: number): string {
  return `${seconds >= 10 ? seconds.toFixed(1) : seconds.toFixed(2)}s`;
}

export interface RunStatsInput {
  mode?: string;
  model?: string;
  durationMs?: number;
  tokPerSec?: number;
  contextTokens?: number;
  contextPercent?: number;
  cost?: number;
}

// The statistics line under an assistant block, or null when mode, model, duration or speed is
// missing.
export function runStatsLine(input: RunStatsInput): string | null {
  const duration = formatDuration(input.durationMs);
  const speed = formatSpeed(input.tokPerSec);
  if (!input.mode || !input.model || !duration || !speed) return null;
  const parts = [capital(input.mode), statsModelLabel(input.model), duration, speed];
  if (positive(input.contextTokens)) {
    const pct =
      typeof input.contextPercent === "number" && Number.isFinite(input.contextPercent)
        ? ` (${Math.round(input.contextPercent)}%)`
        : "";
    parts.push(formatTokens(input.contextTokens) + pct);
  }
  const cost = formatCost(input.cost);
  if (cost) parts.push(cost);
  return parts.join(" · ");
}

// A turn the view is still timing, as the chat keeps it.
export interface LiveTurnStats {
  mode: string;
  model: string;
  startedAt: number;
  endedAt?: number;
  tokensOut: number;
}

export function statsFromMessage(stats: MessageStats, mode: string, fallbackModel?: string): RunStatsInput {
  return {
    mode,
    model: stats.model || fallbackModel,
    durationMs: stats.duration_ms,
    tokPerSec: stats.tok_per_sec,
    cost: stats.cost,
  };
}

export function statsFromLiveTurn(live: LiveTurnStats): RunStatsInput {
  const durationMs = (live.endedAt ?? 0) - live.startedAt;
  return {
    mode: live.mode,
    model: live.model,
    durationMs: live.endedAt ? durationMs : undefined,
    tokPerSec: live.endedAt && durationMs > 0 ? live.tokensOut / (durationMs / 1000) : undefined,
  };
}
