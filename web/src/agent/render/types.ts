// The transcript records the chat keeps and this folder draws. Live steps and replayed
// transcripts both become these, so a turn looks the same while it streams and after a reload.

export type ChatRole = "user" | "assistant" | "tool";
// "stopped": a tool the user stopped while it ran; it neither completed nor failed.
export type ChatStatus = "pending" | "streaming" | "completed" | "error" | "stopped";
export type ChatPartType = "text" | "reasoning" | "tool" | "file";

export interface ChangedFile {
  path: string;
  name: string;
  dir: string;
  diff: string;
  toolName?: string;
  additions: number;
  deletions: number;
  isNew: boolean;
  isDelete: boolean;
}

export interface ChatPartTool {
  name: string;
  description: string;
  status?: ChatStatus;
  success?: boolean;
  output?: string;
  parameters?: Record<string, unknown>;
  subagentSessionId?: string;
}

export interface ChatPart {
  id: string;
  type: ChatPartType;
  content: string;
  timestamp: number;
  endedAt?: number;
  modelId?: string;
  status: ChatStatus;
  tool?: ChatPartTool;
  files?: ChangedFile[];
}

export interface ToolCall {
  callId: string;
  toolName: string;
  description?: string;
  parameters?: Record<string, unknown>;
  approved?: boolean;
}

export interface ToolResult {
  callId?: string;
  toolName?: string;
  success?: boolean;
  output?: string;
}

// Usage figures a transcript carries for a message or its turn; every field may be absent.
export interface MessageStats {
  agent?: string;
  model?: string;
  duration_ms?: number;
  gen_ms?: number;
  tokens_in?: number;
  tokens_out?: number;
  tok_per_sec?: number;
  cost?: number;
  reasoning?: number;
  cache_read?: number;
  cache_write?: number;
}

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  phase?: "thinking" | "tool";
  timestamp?: number;
  status?: ChatStatus;
  modelId?: string;
  part?: ChatPart;
  toolName?: string;
  toolCalls?: ToolCall[];
  toolResult?: ToolResult;
  images?: { n: number; preview: string }[];
  files?: { n: number; name: string }[];
  changedFiles?: ChangedFile[];
  compact?: "note" | "summary";
  stats?: MessageStats;
  subagentSessionId?: string;
}

export type DiffLineType = "hunk" | "meta" | "add" | "del" | "ctx";

export interface DiffLine {
  type: DiffLineType;
  text: string;
  oldNo?: number;
  newNo?: number;
}

export interface DiffFile {
  oldPath: string;
  newPath: string;
  isNew: boolean;
  isDelete: boolean;
  additions: number;
  deletions: number;
  lines: DiffLine[];
  raw: string[];
}

export interface AskOption {
  label: string;
  description?: string;
}

export interface AskQuestion {
  question: string;
  options: AskOption[];
}

export interface TodoItem {
  text: string;
  status: string;
  priority?: string;
}
