// The last known use of a conversation's context window, as the agents report it. Agents name
// the same counts differently, so both spellings are added up.

export interface ContextUsage {
  used: number;
  input: number;
  output: number;
  reasoning: number;
  cacheRead: number;
  cacheWrite: number;
  cost?: number;
  model?: string;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function fromCounts(
  input: number,
  output: number,
  reasoning: number,
  cacheRead: number,
  cacheWrite: number,
  cost: unknown,
  model: unknown,
): ContextUsage | null {
  const used = input + output + reasoning + cacheRead + cacheWrite;
  if (!(used > 0)) return null;
  const usage: ContextUsage = { used, input, output, reasoning, cacheRead, cacheWrite };
  if (typeof cost === "number" && Number.isFinite(cost)) usage.cost = cost;
  if (typeof model === "string" && model !== "") usage.model = model;
  return usage;
}

function asObject(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

// A usage JSON text of a live step or a transcript line; anything else is no usage.
export function parseContextUsage(text: string | null | undefined): ContextUsage | null {
  if (!text) return null;
  let o: Record<string, unknown> | null;
  try {
    o = asObject(JSON.parse(text));
  } catch {
    return null;
  }
  if (!o) return null;
  const cache = asObject(o.cache) ?? {};
  return fromCounts(
    num(o.input) + num(o.input_tokens),
    num(o.output) + num(o.output_tokens),
    num(o.reasoning),
    num(cache.read) + num(o.cache_read_input_tokens),
    num(cache.write) + num(o.cache_creation_input_tokens),
    o.cost,
    o.model,
  );
}

// The usage record of a history answer.
export function usageFromHistory(record: unknown): ContextUsage | null {
  const o = asObject(record);
  if (!o) return null;
  return fromCounts(
    num(o.tokens_in),
    num(o.tokens_out),
    num(o.reasoning),
    num(o.cache_read),
    num(o.cache_write),
    o.cost,
    o.model,
  );
}
