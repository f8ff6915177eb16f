// The records of the agent chat around its messages: what a conversation keeps, one live step of
// a turn, and the repositories a turn can run in. The messages are the transcript records of
// ../render: live turns and replayed transcripts become the same ones, so the renderer never
// needs to know which one it draws.

import type { ChatMessage } from "../render";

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
