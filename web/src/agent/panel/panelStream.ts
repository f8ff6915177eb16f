// The control-panel conversations' rules that need no panel: the streamed chunks folded into the
// messages, the approval, the CLI output's cap, when a prompt needs a new conversation, the
// panel's names for the agents, its repositories and providers, and the AI-commit prompt.
import type { ChatMessage } from "../render";
import { clipMiddle, cutCodePoints } from "../chat/chatText";
import { agentRow } from "../../services/agentCatalog";

export const CLI_OUTPUT_MAX = 2000;
export const THINKING_MAX = 20000;
export const TOOL_OUTPUT_MAX = 20000;

export interface PanelConversation {
  id: string;
  title: string;
  agentType: string;
  providerId: string;
  modelId: string;
  messages: ChatMessage[];
  createdAt?: string;
  updatedAt?: string;
}

export interface PendingApproval {
  callId: string;
  toolName: string;
  description: string;
  parameters: Record<string, unknown>;
  approvalRequired: true;
}

export interface StreamState {
  messages: ChatMessage[];
  pendingApproval: PendingApproval | null;
  cliOutput: string[];
}

function parseJson(data: unknown): Record<string, unknown> | null {
  if (data !== null && typeof data === "object") return data as Record<string, unknown>;
  if (typeof data !== "string") return null;
  try {
    const v = JSON.parse(data);
    return v !== null && typeof v === "object" ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const params = (v: unknown) =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function normalizeConversation(raw: unknown): PanelConversation | null {
  const r = parseJson(raw);
  if (!r || (typeof r.id !== "string" && typeof r.id !== "number")) return null;
  return {
    id: String(r.id),
    title: str(r.title),
    agentType: str(r.agentType ?? r.AgentType),
    providerId: str(r.providerId),
    modelId: str(r.modelId),
    messages: Array.isArray(r.messages) ? (r.messages as ChatMessage[]) : [],
    createdAt: str(r.createdAt),
    updatedAt: str(r.updatedAt),
  };
}

export function approvalOf(raw: unknown): PendingApproval | null {
  const r = parseJson(raw);
  if (!r || typeof r.callId !== "string") return null;
  return {
    callId: r.callId,
    toolName: str(r.toolName),
    description: str(r.description),
    parameters: params(r.parameters),
    approvalRequired: true,
  };
}

// A tool's result written into its message: the output, or "Error: <output>".
export function withToolResult(messages: ChatMessage[], raw: unknown): ChatMessage[] {
  const r = parseJson(raw);
  if (!r || typeof r.callId !== "string") return messages;
  const id = `tool-${r.callId}`;
  const success = r.success === true;
  const output = str(r.output);
  const content = clipMiddle(success ? output : `Error: ${output}`, TOOL_OUTPUT_MAX);
  return messages.map((m) =>
    m.id === id
      ? // The card draws the result's output: it shows what the message says, "Error: " included.
        {
          ...m,
          content,
          status: success ? "completed" : "error",
          toolResult: {
            callId: r.callId as string,
            toolName: str(r.toolName) || m.toolCalls?.[0]?.toolName || "",
            success,
            output: content,
          },
        }
      : m,
  );
}

// One StreamChunk {type, data} folded in; `now` and the position name new messages (chunks of one
// millisecond can start several).
export function applyChunk(state: StreamState, chunk: unknown, now: number): StreamState {
  const c = parseJson(chunk);
  if (!c) return state;
  const type = str(c.type);
  const data = c.data;
  const last = state.messages.at(-1);
  switch (type) {
    case "text": {
      const text = str(data);
      if (last && last.role === "assistant" && last.status === "streaming" && last.phase !== "thinking") {
        return { ...state, messages: [...state.messages.slice(0, -1), { ...last, content: last.content + text }] };
      }
      return {
        ...state,
        messages: [
          ...state.messages,
          {
            id: `asst-${now}-${state.messages.length}`,
            role: "assistant",
            content: text,
            timestamp: now,
            status: "streaming",
          },
        ],
      };
    }
    case "reasoning":
    case "thinking": {
      const text = str(data);
      if (last && last.role === "assistant" && last.phase === "thinking" && last.status === "streaming") {
        const joined = cutCodePoints(last.content + text, THINKING_MAX);
        return { ...state, messages: [...state.messages.slice(0, -1), { ...last, content: joined }] };
      }
      return {
        ...state,
        messages: [
          ...state.messages,
          {
            id: `think-${now}-${state.messages.length}`,
            role: "assistant",
            phase: "thinking",
            content: cutCodePoints(text, THINKING_MAX),
            timestamp: now,
            status: "streaming",
          },
        ],
      };
    }
    case "tool_start": {
      const r = parseJson(data);
      if (!r || typeof r.callId !== "string") return state;
      // The answer so far is complete: text after the tool is a message of its own.
      const settled = state.messages.map((m) =>
        m.role === "assistant" && m.status === "streaming" ? { ...m, status: "completed" as const } : m,
      );
      const tool: ChatMessage = {
        id: `tool-${r.callId}`,
        role: "tool",
        content: "",
        timestamp: now,
        status: "pending",
        toolName: str(r.toolName),
        toolCalls: [
          {
            callId: r.callId,
            toolName: str(r.toolName),
            description: str(r.description),
            parameters: {},
            approved: true,
          },
        ],
      };
      return { ...state, messages: [...settled, tool] };
    }
    case "tool_result":
      return { ...state, messages: withToolResult(state.messages, data) };
    case "approval_required": {
      const a = approvalOf(data);
      return a ? { ...state, pendingApproval: a } : state;
    }
    case "cli_output": {
      const lines = [...state.cliOutput, str(data)];
      return {
        ...state,
        cliOutput: lines.length > CLI_OUTPUT_MAX ? lines.slice(lines.length - CLI_OUTPUT_MAX) : lines,
      };
    }
    default:
      return state;
  }
}

export interface Chosen {
  agent: string;
  providerId: string;
  modelId: string;
}

// A prompt goes to the active conversation only while it runs the chosen agent and model.
export function needsNewConversation(active: PanelConversation | null, chosen: Chosen): boolean {
  if (!active) return true;
  return (
    active.agentType !== chosen.agent || active.providerId !== chosen.providerId || active.modelId !== chosen.modelId
  );
}

// The panel's name for the CLI of an agent; one the panel has no CLI for runs on OpenCode's.
export function panelAgentType(agent: string): string {
  return agentRow(agent)?.panelCli ?? "OpenCodeCLI";
}

export interface PanelRepository {
  name: string;
  path: string;
}

export function repositoriesOf(answer: unknown): PanelRepository[] {
  const r = parseJson(answer);
  const list = r ? (Array.isArray(r.returnObject) ? r.returnObject : Array.isArray(r.data) ? r.data : []) : [];
  return (list as unknown[])
    .map((x) => parseJson(x))
    .filter((x): x is Record<string, unknown> => x !== null && typeof x.path === "string" && x.path !== "")
    .map((x) => ({ name: str(x.name) || str(x.path), path: str(x.path) }));
}

export interface PanelModel {
  id: string;
  name: string;
}

export interface PanelProvider {
  provider: string;
  models: PanelModel[];
}

export function providersOf(list: unknown): PanelProvider[] {
  if (!Array.isArray(list)) return [];
  const out: PanelProvider[] = [];
  for (const x of list) {
    const r = parseJson(x);
    if (!r) continue;
    const provider = str(r.provider ?? r.Provider ?? r.id);
    if (!provider) continue;
    const raw = Array.isArray(r.models) ? r.models : Array.isArray(r.Models) ? r.Models : [];
    const models = (raw as unknown[])
      .map((m) => parseJson(m))
      .filter((m): m is Record<string, unknown> => m !== null && (typeof m.id === "string" || typeof m.id === "number"))
      .map((m) => ({ id: String(m.id), name: str(m.name) || String(m.id) }));
    out.push({ provider, models });
  }
  return out;
}

// The providers from the two answers: the CLI proxy's when it lists some, else the settings'.
export function choosePanelProviders(proxy: unknown, settings: unknown): PanelProvider[] {
  const p = parseJson(proxy);
  if (p && p.isSuccess === true) {
    const fromProxy = providersOf(parseJson(p.returnObject)?.providers);
    if (fromProxy.length > 0) return fromProxy;
  }
  const s = parseJson(settings);
  return providersOf(s ? (Array.isArray(s.data) ? s.data : s.returnObject) : null);
}

export interface GitFile {
  path: string;
  status: string;
}

export interface PanelGitStatus {
  files: GitFile[];
  branch: string;
  ahead: number;
  behind: number;
  repoName: string;
}

export function gitStatusOf(answer: unknown): PanelGitStatus | null {
  const a = parseJson(answer);
  const r = a ? parseJson(a.result) : null;
  if (!r) return null;
  const files = (Array.isArray(r.files) ? r.files : [])
    .map((f) => parseJson(f))
    .filter((f): f is Record<string, unknown> => f !== null && typeof f.path === "string")
    .map((f) => ({ path: str(f.path), status: str(f.status) }));
  return {
    files,
    branch: str(r.branch),
    ahead: Number(r.ahead) || 0,
    behind: Number(r.behind) || 0,
    repoName: str(r.repo_name),
  };
}

// Tracked files first, then the untracked and ignored ones.
export function untracked(status: string): boolean {
  return status === "?" || status === "??" || status === "!" || status === "!!";
}

export function aiCommitPrompt(git: PanelGitStatus | null): string {
  const files = git?.files ?? [];
  const label = (s: string) => (s === "A" ? "Added" : s === "D" ? "Deleted" : s === "R" ? "Renamed" : "Modified");
  const lines = files.length > 0 ? files.map((f) => `  ${label(f.status)}: ${f.path}`) : ["No changes"];
  return [
    "Review the git changes below and create a meaningful commit message, then commit and push all changes to the remote repository.",
    "",
    "Git changes:",
    ...lines,
    "",
    `Branch: ${git?.branch || "unknown"}`,
    `Repository: ${git?.repoName || "unknown"}`,
    "",
    "Please:",
    "1. Analyze the changes",
    "2. Create a concise, conventional commit message",
    "3. Stage all changed files",
    "4. Commit with the generated message",
    `5. Push to origin/${git?.branch || "main"}`,
  ].join("\n");
}
