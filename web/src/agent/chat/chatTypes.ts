// The records of the agent chat: what a conversation keeps, one live step of a turn, and the
// repositories a turn can run in. Live turns and replayed transcripts become the same messages,
// so the renderer never needs to know which one it draws.

import type { ChangedFile, ChatMessage as DrawnMessage } from "../render/types";

export type MessageRole = "user" | "assistant" | "tool";
export type MessageStatus = "pending" | "streaming" | "completed" | "error";
export type PartType = "text" | "reasoning" | "tool" | "file";

// The renderer owns the shape of a changed file; the chat only carries it along.
export type { ChangedFile };

export interface ToolCall {
  callId: string;
  toolName: string;
  description: string;
  parameters: Record<string, unknown>;
  approved: true;
}

export interface ToolResult {
  callId: string;
  toolName: string;
  success: boolean;
  output: string;
}

export interface PartTool {
  name: string;
  description: string;
  status: MessageStatus;
  success?: boolean;
  output?: string;
  parameters?: Record<string, unknown>;
  subagentSessionId?: string;
}

export interface ChatPart {
  id: string;
  type: PartType;
  content: string;
  timestamp: number;
  endedAt?: number;
  modelId?: string;
  status: MessageStatus;
  tool?: PartTool;
  files?: ChangedFile[];
}

// The renderer's message, with what a message of the chat always has.
export interface ChatMessage extends DrawnMessage {
  role: MessageRole;
  timestamp: number;
  status?: MessageStatus;
  part?: ChatPart;
  toolCalls?: ToolCall[];
  toolResult?: ToolResult;
}

export interface RunContext {
  agent: string;
  repoKey: string;
  providerId: string;
  model: string;
  variant: string;
}

export interface ChatSession {
  key: string;
  messages: ChatMessage[];
  cliSessionId: string | null;
  running: boolean;
  requestId: string | null;
  context: RunContext | null;
  startedAt: number;
  updatedAt: number;
  title: string;
  agent: string | null;
  autoApprove: boolean;
}

export interface QueuedPrompt {
  id: string;
  text: string;
  message?: ChatMessage;
}

export type RepoMode = "local" | "ssh" | "pandrel";

export interface RepoTarget {
  key: string;
  name: string;
  path: string;
  mode: RepoMode;
  sshConnId?: number;
  sshHostName?: string;
}

// One step of the core's "cli-continue-step" event, as far as it could be read.
export interface StepEvent {
  requestId: string;
  sessionId?: string;
  op: string;
  kind: string;
  partId?: string;
  delta: string;
  tool?: string;
  success?: boolean;
  output?: string;
}

// One entry of the run command's answer.
export interface ContinueStep {
  kind: string;
  content: string;
  tool?: string | null;
  success?: boolean | null;
  output?: string | null;
  id?: string | null;
}
