// What the composer's attachments, compaction, export and dictation compute, apart from the
// views: names and remote paths of attached files, the prompt's tokens, the summarizing turn's
// message, the exported transcript, and the dictated clip's base64.
import { collapseWhitespace, cutCodePoints } from "../chat/chatText";
import type { ChatMessage } from "../render";
import { bytesToBase64 } from "../../frame/base64";

export interface AttachedFile {
  n: number;
  name: string;
  path: string;
  size: number;
}

export interface PastedImage {
  n: number;
  path: string;
  preview: string;
}

// The last path segment with anything but letters, digits, "_", ".", "-" and blanks as "_".
export function attachmentName(path: string): string {
  const last =
    path
      .replace(/[\\/]+$/, "")
      .split(/[\\/]/)
      .pop() ?? "";
  return last.replace(/[^\p{L}\p{N}_.\- ]/gu, "_");
}

// Where an attached file lands on an SSH host: a name nobody can guess in advance, created by
// the upload exclusively and readable by the account alone.
export function remoteAttachmentPath(now: number, randomHex: string, name: string): string {
  return `/tmp/velkor_${now}_${randomHex}_${name}`;
}

export const ATTACHMENT_MODE = 0o600;

export function randomHex16(
  bytes: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n)),
): string {
  return Array.from(bytes(8), (b) => b.toString(16).padStart(2, "0")).join("");
}

export const fileToken = (n: number) => ` [file ${n}]`;
export const imageToken = (n: number) => ` [image ${n}]`;

// The token goes after the text; an empty composer gets it without the leading blank.
export function appendToken(text: string, token: string): string {
  return text === "" ? token.trimStart() : text + token;
}

export function removeToken(text: string, token: string): string {
  if (text.includes(token)) return text.replace(token, "");
  const bare = token.trimStart();
  return text.startsWith(bare) ? text.slice(bare.length).trimStart() : text;
}

export const nextNumber = (list: readonly { n: number }[]) => list.reduce((m, x) => Math.max(m, x.n), 0) + 1;

// ---- Compaction ----

export const COMPACT_MESSAGES = 40;
export const COMPACT_MESSAGE_CHARS = 1_200;

const roleWord = (m: ChatMessage) => (m.role === "user" ? "User" : "Assistant");

export function compactMessage(prompt: string, messages: readonly ChatMessage[], hasSessionId: boolean): string {
  const head = `[compact] ${prompt}`;
  if (hasSessionId) return head;
  const lines = messages
    .filter((m) => m.role !== "tool" && m.content.trim() !== "")
    .slice(-COMPACT_MESSAGES)
    .map((m) => `${roleWord(m)}: ${cutCodePoints(collapseWhitespace(m.content).trim(), COMPACT_MESSAGE_CHARS)}`);
  return `${head}\n\n[Conversation]\n${lines.join("\n")}`;
}

export function compactSummary(steps: readonly { kind?: string; content?: string }[]): string {
  return steps
    .filter((s) => s.kind === "assistant")
    .map((s) => (s.content ?? "").trim())
    .filter((s) => s !== "")
    .join("\n\n");
}

export function exportMarkdown(messages: readonly ChatMessage[]): string {
  return messages.map((m) => `## ${m.role}\n\n${m.content}`).join("\n\n");
}

// ---- Dictation ----

export const MIN_CLIP_BYTES = 256;
// The whole clip as one base64 text, which the core decodes strictly.
export const clipBase64 = bytesToBase64;

export function dictationMime(supported: (type: string) => boolean): string {
  return supported("audio/webm;codecs=opus") ? "audio/webm;codecs=opus" : "audio/webm";
}

export const dictationLang = (language: string | undefined) =>
  language && language.trim() !== "" ? language : "tr-TR";

export function appendDictation(text: string, heard: string): string {
  const t = heard.trim();
  if (t === "") return text;
  return text === "" ? t : `${text} ${t}`;
}

export const isMicRefusal = (err: unknown) => {
  const name = typeof err === "object" && err !== null ? (err as { name?: unknown }).name : undefined;
  return name === "NotAllowedError" || name === "PermissionDeniedError";
};
