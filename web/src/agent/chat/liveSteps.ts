// A turn's live steps folded into parts and messages. Everything here is pure: the controller
// owns the timers and the store, and hands each step through these functions.
import { clipMiddle, cutCodePoints } from "./chatText";
import type { ChangedFile, ChatMessage, ChatPart, ChatPartType, ChatStatus } from "../render";
import type { ContinueStep, StepEvent } from "./chatTypes";
import { type ContextUsage, parseContextUsage } from "./contextUsage";
import { type AskQuestion, isAskTool, parseQuestion } from "./question";

const OPS = new Set(["session", "start", "append", "end", "reset", "done"]);

// The event's payload as far as it can be trusted; null when it names no request or no known op.
export function readStepEvent(payload: unknown): StepEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === "string" ? v : undefined);
  const requestId = str(p.requestId);
  const op = str(p.op);
  if (!requestId || !op || !OPS.has(op)) return null;
  const step: StepEvent = { requestId, op, kind: str(p.kind) ?? "", delta: str(p.delta) ?? "" };
  const sessionId = str(p.sessionId);
  if (sessionId) step.sessionId = sessionId;
  const partId = str(p.partId);
  if (partId) step.partId = partId;
  const tool = str(p.tool);
  if (tool) step.tool = tool;
  if (typeof p.success === "boolean") step.success = p.success;
  const output = str(p.output);
  if (output !== undefined) step.output = output;
  return step;
}

// A step of this turn, or null for another turn's step or a payload that cannot be read.
export function stepFor(payload: unknown, requestId: string): StepEvent | null {
  const step = readStepEvent(payload);
  return step && step.requestId === requestId ? step : null;
}

export function partTypeOfKind(kind: string, fallback: ChatPartType = "text"): ChatPartType {
  switch (kind) {
    case "assistant":
    case "text":
    case "text_delta":
      return "text";
    case "thinking":
    case "reasoning":
    case "thinking_delta":
      return "reasoning";
    case "tool":
    case "tool_result":
      return "tool";
    case "file":
      return "file";
    default:
      return fallback;
  }
}

const SIDE_KINDS = new Set(["usage", "todo", "ask"]);

export interface TodoItem {
  content: string;
  status: string;
  priority?: string;
}

export function parseTodos(text: string): TodoItem[] | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(v)) return null;
  const items: TodoItem[] = [];
  for (const raw of v) {
    if (typeof raw !== "object" || raw === null) continue;
    const o = raw as Record<string, unknown>;
    const content = [o.content, o.title, o.text].find((x): x is string => typeof x === "string" && x !== "");
    if (!content) continue;
    const item: TodoItem = { content, status: typeof o.status === "string" && o.status ? o.status : "pending" };
    if (typeof o.priority === "string") item.priority = o.priority;
    items.push(item);
  }
  return items;
}

// What one step of this turn asks of the controller besides the part list.
export interface StepEffects {
  sessionId?: string;
  // The turn's "done" says it was stopped (success false).
  stopped?: boolean;
  usage?: ContextUsage;
  todos?: TodoItem[];
  question?: AskQuestion;
  apply: boolean;
  refresh: "now" | "soon" | null;
}

export function stepEffects(step: StepEvent, cliSessionId: string | null, askFallback?: string): StepEffects {
  const fx: StepEffects = { apply: false, refresh: null };
  if (step.sessionId && step.sessionId !== cliSessionId) fx.sessionId = step.sessionId;
  if (step.op === "done" && step.success === false) fx.stopped = true;
  if (step.op === "session" || step.op === "done") return fx;
  if (step.op === "start") {
    if (step.kind === "usage") {
      const usage = parseContextUsage(step.delta);
      if (usage) fx.usage = usage;
      return fx;
    }
    if (step.kind === "todo") {
      const todos = parseTodos(step.delta);
      if (todos) fx.todos = todos;
      return fx;
    }
    if (step.kind === "ask") {
      const q = parseQuestion(step.delta, askFallback ?? "");
      if (q) fx.question = q;
      return fx;
    }
  }
  if (step.op === "start" || step.op === "end") {
    const name = step.kind === "tool" ? step.tool : step.kind;
    if (isAskTool(name)) {
      const q = parseQuestion(step.delta, askFallback ?? "");
      if (q) fx.question = q;
    }
  }
  fx.apply = true;
  fx.refresh = step.op === "append" ? "soon" : "now";
  return fx;
}

// An open part closed: completed, but a tool at a stopped end of the turn, which was stopped.
const settle = (p: ChatPart, now: number, stopped = false): ChatPart => {
  if (p.status !== "pending" && p.status !== "streaming") return p;
  if (stopped && p.tool)
    return { ...p, status: "stopped", endedAt: now, tool: { ...p.tool, status: "stopped", success: false } };
  const done: ChatPart = { ...p, status: "completed", endedAt: now };
  if (p.tool) done.tool = { ...p.tool, status: "completed", success: p.tool.success !== false };
  return done;
};

export interface ApplyContext {
  requestId: string;
  modelId: string;
  now: number;
}

// One step on the turn's part list. A step that changes nothing answers the same list, so the
// caller can tell.
export function applyStep(parts: ChatPart[], step: StepEvent, ctx: ApplyContext): ChatPart[] {
  if (step.op === "reset") return parts.length === 0 ? parts : [];
  if (SIDE_KINDS.has(step.kind) || !step.partId) return parts;
  const id = `${ctx.requestId}:${step.partId}`;
  const type = partTypeOfKind(step.kind);
  if (step.op === "start") {
    const next = parts.map((p) => (p.id === id ? p : settle(p, ctx.now)));
    const part: ChatPart = { id, type, content: step.delta, timestamp: ctx.now, status: "streaming" };
    if (ctx.modelId) part.modelId = ctx.modelId;
    if (type === "tool") part.tool = { name: step.tool || "tool", description: step.delta, status: "pending" };
    const at = next.findIndex((p) => p.id === id);
    if (at >= 0) next[at] = part;
    else next.push(part);
    return next;
  }
  const at = parts.findIndex((p) => p.id === id);
  if (at < 0) return parts;
  const old = parts[at];
  let updated: ChatPart;
  if (step.op === "append") {
    if (step.delta === "") return parts;
    const content = old.content + step.delta;
    updated = { ...old, content };
    if (old.tool) updated.tool = { ...old.tool, description: content };
  } else if (step.op === "end") {
    const status: ChatStatus = step.success === false ? "error" : "completed";
    let content = old.type === "reasoning" ? clipMiddle(old.content) : old.content;
    const delta = step.delta.trim();
    if (delta !== "") content = delta;
    updated = { ...old, status, endedAt: ctx.now, content };
    if (old.tool) {
      const tool = { ...old.tool, status, success: step.success !== false };
      if (delta !== "") tool.description = delta;
      if (step.output && step.output.trim() !== "") tool.output = clipMiddle(step.output);
      updated.tool = tool;
    }
  } else {
    return parts;
  }
  const next = parts.slice();
  next[at] = updated;
  return next;
}

export const TOOL_DESCRIPTION_LIMIT = 200;

export function partToMessage(part: ChatPart): ChatMessage {
  const base = { id: part.id, timestamp: part.timestamp, part, ...(part.modelId ? { modelId: part.modelId } : {}) };
  if (part.type === "tool") {
    const tool = part.tool ?? { name: "tool", description: "", status: part.status };
    const status: ChatStatus =
      part.status === "error" || part.status === "stopped"
        ? part.status
        : part.status === "streaming" || part.status === "pending"
          ? "pending"
          : "completed";
    const callId = `call-${part.id}`;
    const output = tool.output?.trim() ?? "";
    return {
      ...base,
      role: "tool",
      phase: "tool",
      content: part.content,
      status,
      toolName: tool.name,
      toolCalls: [
        {
          callId,
          toolName: tool.name,
          description: cutCodePoints(tool.description || part.content, TOOL_DESCRIPTION_LIMIT),
          parameters: tool.parameters ?? {},
          approved: true,
        },
      ],
      toolResult: {
        callId,
        toolName: tool.name,
        success: tool.success !== false,
        output: output || (status === "error" ? "failed" : ""),
      },
    };
  }
  if (part.type === "reasoning")
    return { ...base, role: "assistant", phase: "thinking", content: part.content, status: part.status };
  if (part.type === "file")
    return { ...base, role: "assistant", content: "", status: part.status, changedFiles: part.files ?? [] };
  return { ...base, role: "assistant", content: part.content, status: part.status };
}

// The messages of a running turn; before its first part, its placeholder.
export function liveBlock(parts: ChatPart[], placeholder: ChatMessage): ChatMessage[] {
  if (parts.length === 0) return [placeholder];
  return parts.map(partToMessage).sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));
}

// Puts a turn's block (the messages with ids in `blockIds` taken out) back into the transcript.
export function mergeBlock(
  messages: ChatMessage[],
  blockIds: ReadonlySet<string>,
  user: ChatMessage | null,
  block: ChatMessage[],
): ChatMessage[] {
  const oldAt = messages.findIndex((m) => blockIds.has(m.id));
  const rest = messages.filter((m) => !blockIds.has(m.id));
  let removedBefore = 0;
  if (oldAt >= 0) for (let i = 0; i < oldAt; i++) if (blockIds.has(messages[i].id)) removedBefore++;
  let oldPos = oldAt >= 0 ? oldAt - removedBefore : -1;
  if (user && !rest.some((m) => m.id === user.id)) {
    const at = oldPos >= 0 ? oldPos : rest.length;
    rest.splice(at, 0, user);
    if (oldPos >= 0) oldPos++;
  }
  let insertAt: number;
  const userAt = user ? rest.findIndex((m) => m.id === user.id) : -1;
  if (userAt >= 0) insertAt = userAt + 1;
  else if (oldPos >= 0) insertAt = oldPos;
  else {
    let lastUser = -1;
    rest.forEach((m, i) => m.role === "user" && (lastUser = i));
    insertAt = lastUser >= 0 ? lastUser + 1 : rest.length;
  }
  rest.splice(insertAt, 0, ...block);
  return rest;
}

// The run command's answer turned into the turn's final messages. At a stopped end a tool step
// with no success was stopped: the agent never said it completed.
export function finalMessages(steps: ContinueStep[], now: number, modelId: string, stopped = false): ChatMessage[] {
  const parts: ChatPart[] = [];
  let lastWasText = false;
  steps.forEach((s, index) => {
    const kind = typeof s?.kind === "string" ? s.kind : "";
    if (SIDE_KINDS.has(kind)) return;
    const type = partTypeOfKind(kind, "text");
    const content = typeof s.content === "string" ? s.content : "";
    if (type === "text" && lastWasText) {
      const prev = parts[parts.length - 1];
      prev.content = `${prev.content}\n${content}`;
      return;
    }
    lastWasText = type === "text";
    const cut = stopped && type === "tool" && typeof s.success !== "boolean";
    const part: ChatPart = {
      id: `cli-${type}-${now}-${index}`,
      type,
      content,
      timestamp: now + index,
      status: s.success === false ? "error" : cut ? "stopped" : "completed",
    };
    if (modelId) part.modelId = modelId;
    if (type === "tool") {
      const tool = {
        name: s.tool || "tool",
        description: content,
        status: part.status,
        success: s.success !== false && !cut,
      } as ChatPart["tool"] & object;
      if (typeof s.output === "string") tool.output = clipMiddle(s.output);
      part.tool = tool;
    }
    parts.push(part);
  });
  return parts.map(partToMessage);
}

// The answer's messages take the ids of the live messages they repeat (same role, phase and
// text, in order), so what was drawn while the turn streamed stays drawn: a new id would read
// and draw a long answer anew in one task at the turn's end.
export function keepLiveIds(final: ChatMessage[], live: readonly ChatMessage[]): ChatMessage[] {
  let from = 0;
  return final.map((m) => {
    for (let i = from; i < live.length; i++) {
      const l = live[i];
      if (l.role === m.role && l.phase === m.phase && l.content === m.content) {
        from = i + 1;
        return l.id === m.id ? m : { ...m, id: l.id };
      }
    }
    return m;
  });
}

// Parts still open when a run fails are closed, so nothing spins on for ever; the open tools of a
// stopped run as stopped.
export function settleParts(parts: ChatPart[], now: number, stopped = false): ChatPart[] {
  return parts.map((p) => settle(p, now, stopped));
}

// The files a turn changed go under its last answer text, else under an empty answer of their own.
export function attachChangedFiles(messages: ChatMessage[], files: ChangedFile[], now: number): ChatMessage[] {
  if (files.length === 0) return messages;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role === "assistant" && !m.phase && !m.changedFiles && m.compact === undefined) {
      const next = messages.slice();
      next[i] = { ...m, changedFiles: files };
      return next;
    }
  }
  return [
    ...messages,
    { id: `files-${now}`, role: "assistant", content: "", timestamp: now, status: "completed", changedFiles: files },
  ];
}

// Some agents end a transcript with their usage as a JSON answer; it is a gauge reading, not a
// message.
export function trailingUsage(
  messages: readonly ChatMessage[],
): { usage: ContextUsage; messages: ChatMessage[] } | null {
  const last = messages[messages.length - 1];
  if (!last || last.role !== "assistant") return null;
  const text = last.content.trim();
  if (!text.startsWith("{")) return null;
  const usage = parseContextUsage(text);
  return usage ? { usage, messages: messages.slice(0, -1) } : null;
}
