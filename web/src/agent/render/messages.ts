// Transcript messages read for drawing: the part a message stands for, the user's text without
// the tokens and wrappers the agents add, the assistant's text without a leaked rules preamble,
// and the files a transcript changed.
import { diffFilePath, parseUnifiedDiff } from "./diff";
import { isPlainObject, parseJsonObject } from "./json";
import { codePointLength, collapseWhitespace, cutCodePoints } from "./text";
import type { ChangedFile, ChatMessage, ChatPart } from "./types";

export function messageToPart(m: ChatMessage): ChatPart {
  if (m.part) return m.part;
  const base = { id: m.id, timestamp: m.timestamp ?? 0, modelId: m.modelId };
  if (m.phase === "thinking")
    return { ...base, type: "reasoning", content: m.content, status: m.status ?? "completed" };
  if (m.role === "tool") {
    const call = m.toolCalls?.[0];
    const status = m.status === "error" || m.status === "pending" || m.status === "stopped" ? m.status : "completed";
    const content = m.content || call?.description || "";
    return {
      ...base,
      type: "tool",
      content,
      status,
      tool: {
        name: call?.toolName || m.toolName || "tool",
        description: call?.description || content,
        parameters: call?.parameters ?? {},
        success: m.toolResult?.success !== false,
        output: (m.toolResult?.output ?? "").trim(),
        status,
        subagentSessionId: m.subagentSessionId,
      },
    };
  }
  if (m.changedFiles && m.content.trim() === "")
    return { ...base, type: "file", content: "", status: m.status ?? "completed", files: m.changedFiles };
  return { ...base, type: "text", content: m.content, status: m.status ?? "completed" };
}

const TOKEN = /\[(image|file) ([^\]]*)\]/gi;
const WRAPPER_TAGS = /<\/?(USER_REQUEST|ADDITIONAL_METADATA|USER_SETTINGS_CHANGE)>/gi;

export interface UserText {
  text: string;
  paths: string[];
}

export function prepareUserText(content: string): UserText {
  let text = content;
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.slice(1, -1);
  const paths: string[] = [];
  text = text.replace(TOKEN, (whole, _kind: string, value: string) => {
    if (/^\d+$/.test(value)) return whole;
    paths.push(value);
    return "";
  });
  text = text.replace(/[ \t]+/g, " ").trim();
  const open = /<USER_REQUEST>/i.exec(text);
  if (open) {
    const after = text.slice(open.index + open[0].length);
    const close = /<\/USER_REQUEST>/i.exec(after);
    text = close ? after.slice(0, close.index) : after;
  }
  text = text.replace(/<ADDITIONAL_METADATA>[\s\S]*?<\/ADDITIONAL_METADATA>/gi, "");
  text = text.replace(/<USER_SETTINGS_CHANGE>[\s\S]*?<\/USER_SETTINGS_CHANGE>/gi, "");
  text = text.replace(WRAPPER_TAGS, "").trim();
  return { text, paths };
}

export const TURN_LABEL_MAX = 140;

// A user turn's text for the turn rail; null when nothing is left ("Message" is shown).
export function turnLabel(content: string): string | null {
  const text = collapseWhitespace(content.replace(TOKEN, ""));
  return text ? cutCodePoints(text, TURN_LABEL_MAX) : null;
}

export type FileIconKind = "image" | "archive" | "sheet" | "audio" | "video" | "document" | "code" | "file";

const ICON_KINDS: [FileIconKind, string[]][] = [
  ["image", ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico", "avif", "heic"]],
  ["archive", ["zip", "rar", "7z", "tar", "gz", "bz2", "xz", "tgz"]],
  ["sheet", ["xls", "xlsx", "csv", "ods"]],
  ["audio", ["mp3", "wav", "ogg", "m4a", "flac"]],
  ["video", ["mp4", "mov", "avi", "mkv", "webm"]],
  ["document", ["pdf", "doc", "docx", "txt", "md", "rtf", "odt"]],
  [
    "code",
    [
      "html",
      "htm",
      "php",
      "js",
      "jsx",
      "ts",
      "tsx",
      "css",
      "scss",
      "json",
      "xml",
      "yml",
      "yaml",
      "py",
      "cs",
      "java",
      "go",
      "rs",
      "rb",
      "sh",
      "sql",
      "vue",
      "svelte",
    ],
  ],
];

export function fileIconKind(name: string): FileIconKind {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "file";
  const ext = name.slice(dot + 1).toLowerCase();
  return ICON_KINDS.find(([, exts]) => exts.includes(ext))?.[0] ?? "file";
}

export const lastSegment = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

const RULES_START = /^\s*##[ \t]+rules\b/i;
const USER_TASK_LINE = /^##[ \t]+User Task:.*(?:\n|$)\n*/im;
const STREAMING_MARKERS = /commit|push|I must|User Task|⚠️|⚠/i;

// The assistant's text as shown: a leaked rules preamble is dropped up to the user's task, and
// hidden outright while it still streams and may yet turn into one.
export function visibleAssistantText(content: string, streaming: boolean): string {
  if (!RULES_START.test(content)) return content;
  if (streaming && STREAMING_MARKERS.test(content)) return "";
  const task = USER_TASK_LINE.exec(content);
  return task ? content.slice(task.index + task[0].length) : content;
}

export interface ResultCard {
  status: string;
  error?: string;
  response?: string;
  usage: { key: string; value: number }[];
  conversationId?: string;
  finishedReason?: string;
}

export const RESULT_USAGE_KEYS = [
  "duration_seconds",
  "num_turns",
  "input_tokens",
  "output_tokens",
  "thinking_tokens",
  "cache_read_tokens",
  "total_tokens",
] as const;

// A headless run's final JSON ({"event": "result", "result": {...}}), drawn as a card.
export function parseResultCard(text: string): ResultCard | null {
  const obj = parseJsonObject(text);
  if (!obj || obj.event !== "result" || !isPlainObject(obj.result)) return null;
  const r = obj.result;
  const err = r.error;
  const errorText =
    err === undefined || err === null || err === "" ? undefined : typeof err === "string" ? err : JSON.stringify(err);
  const sources = [r, isPlainObject(r.usage) ? r.usage : {}, isPlainObject(r.stats) ? r.stats : {}];
  const usage: { key: string; value: number }[] = [];
  for (const key of RESULT_USAGE_KEYS) {
    const value = sources.map((s) => s[key]).find((v) => typeof v === "number");
    if (typeof value === "number") usage.push({ key, value });
  }
  const text_ = (v: unknown) => (typeof v === "string" ? v : undefined);
  return {
    status: text_(r.status) ?? (errorText ? "ERROR" : "SUCCESS"),
    error: errorText,
    response: text_(r.response),
    usage,
    conversationId: text_(r.conversation_id),
    finishedReason: text_(r.finished_reason),
  };
}

// --- Changed files -----------------------------------------------------------------------

export function changedFile(path: string, fields: Omit<ChangedFile, "path" | "name" | "dir">): ChangedFile {
  const segs = path.split("/").filter(Boolean);
  const name = segs[segs.length - 1] ?? path;
  return { path, name, dir: segs.slice(-3, -1).join("/"), ...fields };
}

const CHANGE_TOOL = /edit|write|patch|apply|create|delete/i;
const PATH_PARAMS = ["file_path", "filePath", "path", "filename"];
const PATH_MAX = 260;

function toolNameOf(m: ChatMessage): string {
  return m.toolCalls?.[0]?.toolName || m.toolName || m.part?.tool?.name || "";
}

// Messages keep their identity while a turn streams, so each tool's diff is read once.
const toolFiles = new WeakMap<ChatMessage, ChangedFile[]>();

// The files one tool message changed, or none.
export function changedFilesOfTool(m: ChatMessage): ChangedFile[] {
  if (m.role !== "tool") return [];
  let files = toolFiles.get(m);
  if (!files) {
    files = readToolFiles(m);
    toolFiles.set(m, files);
  }
  return files;
}

function readToolFiles(m: ChatMessage): ChangedFile[] {
  const name = toolNameOf(m);
  const output = m.toolResult?.output ?? m.part?.tool?.output ?? "";
  if (!CHANGE_TOOL.test(name) || output.trim() === "") return [];
  const parsed = parseUnifiedDiff(output).filter((f) => diffFilePath(f) !== "");
  if (parsed.length > 0) {
    return parsed.map((f) =>
      changedFile(diffFilePath(f), {
        diff: f.raw.join("\n"),
        toolName: name,
        additions: f.additions,
        deletions: f.deletions,
        isNew: f.isNew,
        isDelete: f.isDelete,
      }),
    );
  }
  const params = m.toolCalls?.[0]?.parameters ?? m.part?.tool?.parameters ?? {};
  const fromParams = PATH_PARAMS.map((k) => params[k]).find((v): v is string => typeof v === "string" && v !== "");
  const path = fromParams ?? m.toolCalls?.[0]?.description ?? m.content;
  if (!path || codePointLength(path) > PATH_MAX) return [];
  const lines = output.split("\n");
  return [
    changedFile(path, {
      diff: output,
      toolName: name,
      additions: lines.filter((l) => l.startsWith("+")).length,
      deletions: lines.filter((l) => l.startsWith("-")).length,
      isNew: /write/i.test(name),
      isDelete: /delete/i.test(name),
    }),
  ];
}

const mergeKey = (path: string) => path.split("/").filter(Boolean).slice(-3).join("/");
const sameChange = (a: ChangedFile, b: ChangedFile) =>
  a.diff === b.diff && a.additions === b.additions && a.deletions === b.deletions;

// Files merged by the last three segments of their path, in first-seen order. Lists that
// describe the same edit twice (a turn's summary and its tool messages) count it once.
export function mergeChangedFiles(...lists: ChangedFile[][]): ChangedFile[] {
  const byKey = new Map<string, { file: ChangedFile; seen: ChangedFile[] }>();
  for (const list of lists) {
    for (const f of list) {
      const key = mergeKey(f.path);
      const have = byKey.get(key);
      if (!have) {
        byKey.set(key, { file: { ...f }, seen: [f] });
        continue;
      }
      if (have.seen.some((s) => sameChange(s, f))) continue;
      have.seen.push(f);
      const keep = f.path.length < have.file.path.length ? f : have.file;
      have.file = {
        ...changedFile(keep.path, {
          diff: f.diff,
          toolName: f.toolName ?? have.file.toolName,
          additions: have.file.additions + f.additions,
          deletions: have.file.deletions + f.deletions,
          isNew: have.file.isNew || f.isNew,
          isDelete: have.file.isDelete || f.isDelete,
        }),
      };
    }
  }
  return [...byKey.values()].map((v) => v.file);
}

// Where a file of one message's list stands among a conversation's merged files: its own path,
// else the entry it was merged into; -1 when it is not there.
export function changedFileIndex(files: ChangedFile[], path: string): number {
  const exact = files.findIndex((f) => f.path === path);
  return exact >= 0 ? exact : files.findIndex((f) => mergeKey(f.path) === mergeKey(path));
}

export function changedFilesOfMessages(messages: ChatMessage[]): ChangedFile[] {
  return mergeChangedFiles(...messages.map(changedFilesOfTool));
}

// Everything a conversation changed: the lists under its messages and what its tool messages did.
export function conversationChangedFiles(messages: ChatMessage[]): ChangedFile[] {
  return mergeChangedFiles(...messages.map((m) => m.changedFiles ?? []), ...messages.map(changedFilesOfTool));
}

// Tells the shell's review files apart cheaply: path and counts of every file.
export const changedFilesSignature = (files: ChangedFile[]) =>
  files.map((f) => `${f.path}:${f.additions}:${f.deletions}`).join("|");

export const sumChanges = (files: ChangedFile[]) =>
  files.reduce((t, f) => ({ additions: t.additions + f.additions, deletions: t.deletions + f.deletions }), {
    additions: 0,
    deletions: 0,
  });

export function filterChangedFiles(files: ChangedFile[], query: string): ChangedFile[] {
  const q = query.trim().toLowerCase();
  if (!q) return files;
  return files.filter((f) => f.path.toLowerCase().includes(q) || f.name.toLowerCase().includes(q));
}

// The text a message's copy button takes; null when there is nothing to copy.
export function messageCopyText(m: ChatMessage): string | null {
  const part = messageToPart(m);
  const text =
    m.role === "assistant" && part.type === "text" ? visibleAssistantText(part.content, false) : part.content;
  return text.trim() ? text : null;
}
