// One engine turn of a Cross-AI side: a cloud model called through the core's http_request, or
// a local agent CLI run headless through cli_continue_session.
import { endpoint } from "../endpoints";
import { type ErrorKind, type Usage, withContext } from "./crossAiModel";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface Turn {
  role: "user" | "assistant";
  content: string;
}

export class RunFailure extends Error {
  constructor(
    readonly kind: ErrorKind,
    message: string,
  ) {
    super(message);
  }
}

export class Cancelled extends Error {
  constructor() {
    super("cancelled");
  }
}

export interface EngineAnswer {
  text: string;
  usage?: Usage;
}

// Providers with an address of their own; any other provider gets none, so that its key is
// never sent to another company's API.
export function providerBase(provider: string, modelId: string): string | null {
  switch (provider) {
    case "openai":
      return endpoint("openai");
    case "anthropic":
      return endpoint("anthropic");
    case "deepseek-ai":
      return endpoint("deepseek-ai");
    case "google-ai":
      return endpoint("google-ai");
    case "opencode":
      return modelId.startsWith("opencode-go/") ? endpoint("opencode-go") : endpoint("opencode");
    default:
      return null;
  }
}

interface HttpAnswer {
  ok: boolean;
  status: number;
  body: string;
}

export interface CloudCall {
  turns: Turn[];
  instruction: string;
  context?: string;
  provider: string;
  modelId: string;
  apiKey: string;
  signal: AbortSignal;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export async function callCloud(invoke: Invoke, c: CloudCall): Promise<EngineAnswer> {
  if (c.signal.aborted) throw new Cancelled();
  if (!c.apiKey) throw new RunFailure("auth", `No API key for ${c.provider}`);
  const base = providerBase(c.provider, c.modelId);
  if (!base) throw new RunFailure("config", `No API address for provider ${c.provider}`);
  const model = c.modelId.replace(/^opencode-go\//, "").replace(/^opencode\//, "");
  const system = withContext(c.instruction, c.context);
  const messages = c.turns.map((t) => ({ role: t.role, content: t.content }));
  const anthropic = c.provider === "anthropic" || (c.provider === "opencode" && c.modelId.includes("claude"));
  const request = anthropic
    ? {
        url: `${base}/messages`,
        method: "POST",
        headers: { "Content-Type": "application/json", "x-api-key": c.apiKey, "anthropic-version": "2023-06-01" },
        body: JSON.stringify({ model, max_tokens: 4096, system, messages }),
      }
    : {
        url: `${base}/chat/completions`,
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${c.apiKey}` },
        body: JSON.stringify({ model, messages: [{ role: "system", content: system }, ...messages], max_tokens: 4096 }),
      };
  let answer: HttpAnswer;
  try {
    answer = await invoke<HttpAnswer>("http_request", { request: { ...request, skip_tls_verify: false } });
  } catch (err) {
    if (c.signal.aborted) throw new Cancelled();
    throw new RunFailure("provider", err instanceof Error ? err.message : String(err));
  }
  if (c.signal.aborted) throw new Cancelled();
  if (answer.status === 401 || answer.status === 403)
    throw new RunFailure("auth", `Auth failed (${answer.status}) — check provider key`);
  if (answer.status === 429) throw new RunFailure("rate_limit", "Rate limited (429)");
  if (!answer.ok)
    throw new RunFailure(
      answer.status >= 500 ? "provider" : "config",
      `API ${answer.status}: ${(answer.body ?? "").slice(0, 300)}`,
    );
  let data: Record<string, unknown>;
  try {
    data = JSON.parse(answer.body) as Record<string, unknown>;
  } catch {
    throw new RunFailure("provider", "Invalid JSON from provider");
  }
  if (anthropic) {
    const items = Array.isArray(data.content) ? (data.content as { text?: unknown }[]) : [];
    const text = items
      .map((i) => (typeof i.text === "string" ? i.text : ""))
      .filter(Boolean)
      .join("\n");
    const u = (data.usage ?? {}) as Record<string, unknown>;
    return {
      text: text || answer.body,
      usage: {
        input: num(u.input_tokens),
        output: num(u.output_tokens),
        total: num(u.input_tokens) + num(u.output_tokens),
      },
    };
  }
  const choice = Array.isArray(data.choices)
    ? (data.choices[0] as { message?: { content?: unknown } } | undefined)
    : undefined;
  const content = choice?.message?.content;
  const u = (data.usage ?? {}) as Record<string, unknown>;
  return {
    text: typeof content === "string" ? content : answer.body,
    usage: { input: num(u.prompt_tokens), output: num(u.completion_tokens), total: num(u.total_tokens) },
  };
}

export interface CliCall {
  turns: Turn[];
  instruction: string;
  agent: string;
  modelId?: string;
  cwd: string;
  signal: AbortSignal;
  requestId: string;
}

export function cliMessage(instruction: string, turns: Turn[]): string {
  const body = turns.map((t) => `${t.role === "user" ? "User:" : "Assistant:"}\n${t.content}`).join("\n\n");
  return `${instruction}\n\n--- Conversation ---\n${body}`;
}

export function cliRequestId(now: number, random: () => number = Math.random): string {
  let s = "";
  for (let i = 0; i < 6; i++) s += Math.floor(random() * 36).toString(36);
  return `cross-ai-${now}-${s}`;
}

// What the core answers for a turn whose agent printed nothing.
export const NO_OUTPUT = "(no output)";

export async function callCli(invoke: Invoke, c: CliCall): Promise<EngineAnswer> {
  if (c.signal.aborted) throw new Cancelled();
  if (!c.agent) throw new RunFailure("config", "No local CLI engine selected");
  let steps: unknown;
  try {
    steps = await invoke("cli_continue_session", {
      requestId: c.requestId,
      agent: c.agent,
      path: c.cwd,
      message: cliMessage(c.instruction, c.turns),
      sessionId: null,
      modelId: c.modelId ? c.modelId : null,
      variant: null,
      autoApprove: false,
      project: null,
    });
  } catch (err) {
    if (c.signal.aborted) throw new Cancelled();
    throw new RunFailure("provider", `${c.agent}: ${err instanceof Error ? err.message : String(err)}`);
  }
  if (c.signal.aborted) throw new Cancelled();
  const texts = (Array.isArray(steps) ? steps : [])
    .filter((s): s is { kind?: unknown; content?: unknown } => typeof s === "object" && s !== null)
    .filter((s) => s.kind === "assistant" || s.kind === "text")
    .map((s) => (typeof s.content === "string" ? s.content : ""));
  // A turn that printed nothing comes back as the core's one placeholder step.
  const text = texts
    .filter((t) => t.trim() !== NO_OUTPUT)
    .join("\n")
    .trim();
  if (!text) throw new RunFailure("provider", `${c.agent} returned no assistant text`);
  return { text };
}
