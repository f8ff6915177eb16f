// The pure pieces of sending a prompt: what text goes out, to which conversation, with which
// arguments.
import { autoApproveKey, readWebStorage } from "../../frame/webStorage";
import { agentHas } from "../../services/agentCatalog";
import { collapseWhitespace, cutCodePoints } from "./chatText";
import type { ChatMessage } from "../render";

export const PLAN_PREFIX = "[PLAN MODE - Do NOT make any file changes. Only provide analysis, suggestions, and plans.]";

export type ComposerMode = "build" | "plan";

export function shownPrompt(text: string, mode: ComposerMode): string {
  return mode === "plan" ? `${PLAN_PREFIX}\n\n${text}` : text;
}

export interface Attachment {
  n: number;
  path: string;
}

// "[image 2]" becomes the path of pasted image 2; a number without an attachment stays, so the
// agent still sees what the user typed.
export function replaceAttachmentTokens(
  text: string,
  images: readonly Attachment[],
  files: readonly Attachment[],
): string {
  return text.replace(/\[(image|file) (\d+)\]/g, (token, kind: string, n: string) => {
    const list = kind === "image" ? images : files;
    const hit = list.find((a) => a.n === Number(n));
    return hit ? `[${kind} ${hit.path}]` : token;
  });
}

export const CLINE_PREFACE_MESSAGES = 8;
export const CLINE_PREFACE_CHARS = 800;

// Cline cannot resume a session, so it gets the conversation so far in front of the message.
export function clinePreface(history: readonly ChatMessage[], message: string): string {
  const lines = history
    .filter((m) => (m.role === "user" || m.role === "assistant") && m.phase !== "thinking" && m.content.trim() !== "")
    .slice(-CLINE_PREFACE_MESSAGES)
    .map(
      (m) =>
        `${m.role === "user" ? "User" : "Assistant"}: ${cutCodePoints(collapseWhitespace(m.content), CLINE_PREFACE_CHARS)}`,
    );
  return `[Previous conversation — continue it, do not restart from scratch]\n${lines.join("\n")}\n\n[New message]\n${message}`;
}

export function outgoingMessage(agent: string, history: readonly ChatMessage[], message: string): string {
  return agentHas(agent, "replaysHistory") && history.length > 0 ? clinePreface(history, message) : message;
}

const base36 = (n: number, random: () => number) =>
  Array.from({ length: n }, () => Math.floor(random() * 36).toString(36)).join("");

export function newRequestId(now: number, random: () => number = Math.random): string {
  return `cli-${now}-${base36(6, random)}`;
}

export function newQueuedId(now: number, random: () => number = Math.random): string {
  return `q-${now}-${base36(4, random)}`;
}

let taskCounter = 0;
export function newTaskKey(now: number): string {
  taskCounter += 1;
  return `task:${now.toString(36)}-${taskCounter}`;
}

export interface TargetInput {
  givenKey?: string;
  activeKey: string | null;
  repoKey: string | null;
  currentTask: { key: string; repoKey: string } | null;
}

// The conversation a prompt goes to; null means a control-panel conversation.
export function targetKey(input: TargetInput, fresh: () => string | null): string | null {
  if (input.givenKey) return input.givenKey;
  if (input.activeKey && !input.activeKey.startsWith("pdl:")) return input.activeKey;
  if (input.repoKey?.startsWith("pdl:")) return null;
  if (input.currentTask && input.currentTask.repoKey === input.repoKey) return input.currentTask.key;
  return fresh();
}

export interface RunArgsInput {
  requestId: string;
  agent: string;
  path: string;
  message: string;
  sessionId: string | null;
  modelId: string;
  variant: string;
  autoApprove: boolean;
  // The chosen Antigravity project: "auto", or its name (else id).
  project: string;
}

export function localRunArgs(i: RunArgsInput): Record<string, unknown> {
  const args: Record<string, unknown> = { requestId: i.requestId, agent: i.agent, path: i.path, message: i.message };
  if (i.sessionId) args.sessionId = i.sessionId;
  if (i.modelId) args.modelId = i.modelId;
  if (i.variant) args.variant = i.variant;
  if (agentHas(i.agent, "autoApprove")) args.autoApprove = i.autoApprove;
  if (agentHas(i.agent, "projects") && i.project && i.project !== "auto") args.project = i.project;
  return args;
}

export interface SshLogin {
  host: string;
  port: number;
  username: string;
  password: string | null;
  keyPath: string | null;
}

export function sshRunArgs(i: RunArgsInput, login: SshLogin): Record<string, unknown> {
  const args = localRunArgs({ ...i, project: "auto" });
  return {
    ...args,
    host: login.host,
    port: login.port || 22,
    username: login.username,
    password: login.password,
    keyPath: login.keyPath,
  };
}

// The session an agent resumes: the one it told us, else the one in a "cli:" key.
export function resumeSessionId(cliSessionId: string | null, key: string): string | null {
  if (cliSessionId) return cliSessionId;
  return key.startsWith("cli:") && key.length > 4 ? key.slice(4) : null;
}

export const DOUBLE_ENTER_MS = 800;

export function isDoubleEnter(lastAt: number | null, now: number): boolean {
  return lastAt !== null && now - lastAt <= DOUBLE_ENTER_MS;
}

// Antigravity's auto-approval of a conversation's tools: the store's flag wins; after a reload the
// store starts false and the page's storage remembers.
export function autoApproveOn(storeFlag: boolean, stored: string | null): boolean {
  return storeFlag || stored === "true";
}

export const conversationAutoApprove = (key: string, storeFlag: boolean): boolean =>
  autoApproveOn(storeFlag, readWebStorage(autoApproveKey(key)));
