// Transcript records of an agent's own store turned into the chat's messages, and the view's own
// prompts merged back into them. Pure, so both the first page and older pages are tested by
// tables; the controller only feeds answers in.
import { clipMiddle, collapseWhitespace, cutCodePoints } from "../chat/chatText";
import { type ContextUsage, parseContextUsage, usageFromHistory } from "../chat/contextUsage";
import { type AskQuestion, isAskTool, parseQuestion } from "../chat/question";
import { changedFilesOfMessages, type ChatMessage, type MessageStats } from "../render";

// One record of `cli_read_session`, as far as the view reads it.
export interface HistoryRecord {
  role?: string;
  content?: string;
  timestamp?: number;
  kind?: string | null;
  tool?: string | null;
  output?: string | null;
  model?: string | null;
  session_id?: string | null;
  success?: boolean | null;
  stats?: MessageStats | null;
}

export interface HistoryPage {
  records: HistoryRecord[];
  truncated: boolean;
  hasMore: boolean;
  usage: ContextUsage | null;
}

const asObject = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

// The answer of a read; a bare list is taken as the records.
export function readHistoryAnswer(answer: unknown): HistoryPage {
  if (Array.isArray(answer))
    return { records: answer.filter(asObject) as HistoryRecord[], truncated: false, hasMore: false, usage: null };
  const o = asObject(answer);
  if (!o) return { records: [], truncated: false, hasMore: false, usage: null };
  const list = Array.isArray(o.messages) ? (o.messages.filter(asObject) as HistoryRecord[]) : [];
  return {
    records: list,
    truncated: o.truncated === true,
    hasMore: o.has_more === true || o.hasMore === true,
    usage: usageFromHistory(o.usage),
  };
}

export const THINKING_PREAMBLE = "IMPORTANT: Write your internal reasoning/thinking";
export const DESCRIPTION_LIMIT = 200;
const SECONDS_FLOOR = 1e9;

export interface ConvertOptions {
  now: number;
  // Ids of the messages; the first page uses "cli-hist-<i>", older pages add the time.
  idPrefix: string;
  // Older pages take no pending question, and a lone "tool_result" is drawn as text.
  older: boolean;
  askFallback?: string;
}

export interface Converted {
  messages: ChatMessage[];
  usage: ContextUsage | null;
  question: AskQuestion | null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The user's own text without the reasoning instructions a run put before it.
export function stripPreamble(content: string): string {
  if (!content.startsWith(THINKING_PREAMBLE)) return content;
  const at = content.indexOf("\n\n");
  return at < 0 ? content : content.slice(at + 2);
}

function usageOfRecord(r: HistoryRecord): ContextUsage | null {
  if (r.kind === "usage") {
    const u = parseContextUsage(text(r.content)) ?? usageFromHistory(r.stats ?? r);
    return u ? { ...u, ...(r.model ? { model: r.model } : {}) } : null;
  }
  const c = text(r.content).trim();
  if (!c.startsWith("{")) return null;
  const u = parseContextUsage(c);
  return u ? { ...u, ...(r.model ? { model: r.model } : {}) } : null;
}

export function convertRecords(records: readonly HistoryRecord[], o: ConvertOptions): Converted {
  const out: ChatMessage[] = [];
  let usage: ContextUsage | null = null;
  let question: AskQuestion | null = null;
  let lastTool = -1;
  const count = records.length;
  records.forEach((r, i) => {
    const id = `${o.idPrefix}${i}`;
    const found = usageOfRecord(r);
    if (found || r.kind === "usage") {
      if (found) usage = found;
      return;
    }
    const ts =
      typeof r.timestamp === "number" && r.timestamp > SECONDS_FLOOR ? r.timestamp * 1000 : o.now - (count - i) * 1000;
    const content = text(r.content);
    const modelId = r.model ?? undefined;
    const base = { id, timestamp: ts, status: "completed" as const };
    switch (r.kind) {
      case "compaction":
        out.push({ ...base, role: "user", content: "[compact]", compact: "note" });
        return;
      case "compactionSummary":
        out.push({ ...base, role: "assistant", content, compact: "summary" });
        return;
      case "ask": {
        const raw = content || text(r.output);
        const q = parseQuestion(raw, o.askFallback);
        const status = r.success === true ? "completed" : r.success === false ? "error" : "pending";
        out.push({
          ...base,
          role: "tool",
          toolName: "question",
          content: q?.question ?? content,
          phase: "tool",
          status,
          toolCalls: [
            {
              callId: `hist-ask-${i}`,
              toolName: "question",
              description: q?.question ?? cutCodePoints(content, DESCRIPTION_LIMIT),
              parameters: {},
              approved: true,
            },
          ],
          toolResult: { callId: `hist-ask-${i}`, toolName: "question", success: r.success === true, output: content },
        });
        lastTool = out.length - 1;
        if (q && !o.older) question = q;
        return;
      }
    }
    if (r.role === "user") {
      out.push({ ...base, role: "user", content: stripPreamble(content) });
      return;
    }
    if (r.kind === "thinking") {
      out.push({ ...base, role: "assistant", content, phase: "thinking", ...(modelId ? { modelId } : {}) });
      return;
    }
    if (r.kind === "tool") {
      const toolName = r.tool || "tool";
      const output = text(r.output).trim();
      const msg: ChatMessage = {
        ...base,
        role: "tool",
        toolName,
        content,
        status: r.success === false ? "error" : "completed",
        toolCalls: [
          {
            callId: `hist-call-${i}`,
            toolName,
            description: cutCodePoints(content, DESCRIPTION_LIMIT),
            parameters: {},
            approved: true,
          },
        ],
        toolResult: {
          callId: `hist-call-${i}`,
          toolName,
          success: r.success !== false,
          output: output ? clipMiddle(output) : r.success === false ? "failed" : "",
        },
      };
      if (modelId) msg.modelId = modelId;
      if (r.session_id) msg.subagentSessionId = r.session_id;
      out.push(msg);
      lastTool = out.length - 1;
      if (isAskTool(toolName) && r.success !== true && !o.older) {
        const q = parseQuestion(content || text(r.output), o.askFallback);
        if (q) question = q;
      }
      return;
    }
    if (r.kind === "tool_result") {
      const output = clipMiddle(text(r.output).trim());
      if (lastTool >= 0) {
        const prev = out[lastTool];
        const success = typeof r.success === "boolean" ? r.success : prev.toolResult?.success !== false;
        const callId = prev.toolResult?.callId ?? prev.toolCalls?.[0]?.callId ?? `hist-call-${i}`;
        out[lastTool] = {
          ...prev,
          ...(typeof r.success === "boolean" ? { status: r.success ? "completed" : "error" } : {}),
          toolResult: { callId, toolName: prev.toolName ?? "tool", success, output },
        };
        return;
      }
      if (!o.older) return;
      out.push({ ...base, role: "assistant", content });
      return;
    }
    const msg: ChatMessage = { ...base, role: "assistant", content };
    if (modelId) msg.modelId = modelId;
    if (r.stats) msg.stats = r.stats;
    out.push(msg);
  });
  return { messages: withTurnFiles(out, o.idPrefix), usage, question };
}

// The files each turn's tools changed go under the turn's last answer, as the live turn put
// them, else under an empty answer of their own: a transcript read again, after its turn or
// reopened, keeps its "Changed files".
export function withTurnFiles(messages: readonly ChatMessage[], idPrefix: string): ChatMessage[] {
  const out: ChatMessage[] = [];
  let turn: ChatMessage[] = [];
  const close = () => {
    // A tool that failed changed nothing.
    const files = changedFilesOfMessages(turn.filter((m) => m.toolResult?.success !== false));
    if (files.length > 0) {
      let at = turn.length - 1;
      while (at >= 0 && !(turn[at].role === "assistant" && !turn[at].phase && turn[at].compact === undefined)) at--;
      if (at >= 0) {
        turn[at] = { ...turn[at], changedFiles: files };
      } else {
        const last = turn[turn.length - 1];
        turn.push({
          id: `${idPrefix}files-${out.length + turn.length}`,
          role: "assistant",
          content: "",
          timestamp: last.timestamp,
          status: "completed",
          changedFiles: files,
        });
      }
    }
    out.push(...turn);
    turn = [];
  };
  for (const m of messages) {
    if (m.role === "user") {
      close();
      out.push(m);
    } else {
      turn.push(m);
    }
  }
  close();
  return out;
}

// Tokens " [image n]" and " [file n]" are the composer's; the store holds the paths instead.
const TOKENS = / ?\[(?:image|file) \d+\]/g;
const comparable = (s: string) => collapseWhitespace(s.replace(TOKENS, " ")).trim();

// The view's own prompts: their pictures and files come back, and prompts the store has not
// written yet stay visible after the converted records.
export function mergeOwnPrompts(converted: readonly ChatMessage[], existing: readonly ChatMessage[]): ChatMessage[] {
  const candidates = existing.map((m, i) => ({ m, i })).filter(({ m }) => m.role === "user" && m.content.trim() !== "");
  const used = new Set<number>();
  let highest = -1;
  const out = converted.map((c) => {
    if (c.role !== "user" || c.compact) return c;
    const want = comparable(c.content);
    const hit = candidates.find(({ m, i }) => !used.has(i) && (want === "" || comparable(m.content) === want));
    if (!hit) return c;
    used.add(hit.i);
    highest = Math.max(highest, hit.i);
    const merged: ChatMessage = { ...c };
    if (want === "") merged.content = hit.m.content;
    if (hit.m.images) merged.images = hit.m.images;
    if (hit.m.files) merged.files = hit.m.files;
    return merged;
  });
  const rest = candidates.find(({ i }) => i > highest && !used.has(i));
  return rest ? [...out, ...existing.slice(rest.i)] : out;
}

// The newest message that names a model, for the model rule.
export function newestModel(messages: readonly ChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i].modelId;
    if (m && m.trim() !== "") return m;
  }
  return null;
}
