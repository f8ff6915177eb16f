// What the phone and tablet views make of the control panel's answers: the SFTP gateway's
// listings and the repository registry with the panel's own git status. The views only draw.

export interface SftpEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
}

export interface PanelRepo {
  name: string;
  path: string;
  defaultBranch: string;
  provider: string;
}

export interface RepoFile {
  path: string;
  status: string;
  staged: boolean;
}

export interface RepoStatus {
  name: string;
  path: string;
  branch: string;
  files: RepoFile[];
  ahead: number;
  behind: number;
}

export interface PanelEnvelope<T> {
  isSuccess?: boolean;
  message?: string;
  returnObject?: T;
  data?: T;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

// Folders first, then names in the reader's collation; "." and ".." are the gateway's, not files.
export function visibleEntries(raw: unknown, locale?: string): SftpEntry[] {
  if (!Array.isArray(raw)) return [];
  const entries: SftpEntry[] = [];
  for (const item of raw) {
    if (!item || typeof item !== "object") continue;
    const e = item as Record<string, unknown>;
    const name = text(e.name);
    if (!name || name === "." || name === "..") continue;
    entries.push({ name, path: text(e.path) || name, isDir: e.isDir === true, size: count(e.size) });
  }
  const collator = new Intl.Collator(locale);
  return entries.sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
}

export function parentPath(path: string): string {
  const parts = path.split("/").filter(Boolean);
  parts.pop();
  return parts.length ? "/" + parts.join("/") : "/";
}

export function formatSize(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${(bytes / k).toFixed(1)} KB`;
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`;
  return `${(bytes / (k * k * k)).toFixed(1)} GB`;
}

export function listPath(sessionId: string, path: string): string {
  return `/api/v2/SFTP/List?sessionId=${encodeURIComponent(sessionId)}&path=${encodeURIComponent(path)}`;
}

export interface ConnectForm {
  host: string;
  port: string;
  username: string;
  password: string;
}

export function connectBody(form: ConnectForm): Record<string, unknown> {
  const port = Number.parseInt(form.port, 10);
  const body: Record<string, unknown> = {
    host: form.host.trim(),
    port: Number.isFinite(port) ? port : 22,
    username: form.username.trim(),
  };
  if (form.password) body.password = form.password;
  return body;
}

export function sessionIdOf(answer: PanelEnvelope<{ sessionId?: unknown }> | null): string | null {
  if (!answer?.isSuccess) return null;
  const id = answer.returnObject?.sessionId;
  return typeof id === "string" && id ? id : typeof id === "number" ? String(id) : null;
}

export function reposOf(answer: PanelEnvelope<unknown> | null): PanelRepo[] {
  const list = Array.isArray(answer?.returnObject)
    ? answer.returnObject
    : Array.isArray(answer?.data)
      ? answer.data
      : [];
  return list
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => ({
      name: text(r.name),
      path: text(r.path),
      defaultBranch: text(r.defaultBranch),
      provider: text(r.provider),
    }));
}

// The panel's TerminalHub answers {result: {...}} for a folder on its server; no result is no
// repository there, which the view shows as no file list.
export function statusFromResult(repo: PanelRepo, answer: unknown): RepoStatus | null {
  const result = answer && typeof answer === "object" ? (answer as { result?: unknown }).result : null;
  if (!result || typeof result !== "object") return null;
  const r = result as Record<string, unknown>;
  const files = Array.isArray(r.files) ? r.files : [];
  return {
    name: repo.name,
    path: repo.path,
    branch: text(r.branch) || repo.defaultBranch,
    files: files
      .filter((f): f is Record<string, unknown> => !!f && typeof f === "object")
      .map((f) => ({ path: text(f.path) || text(f.name), status: text(f.status) || "?", staged: f.staged === true })),
    ahead: count(r.ahead),
    behind: count(r.behind),
  };
}

export type StatusTone = "warning" | "success" | "error" | "info" | "muted";

export function statusTone(letter: string): StatusTone {
  switch (letter) {
    case "M":
      return "warning";
    case "A":
      return "success";
    case "D":
      return "error";
    case "U":
    case "??":
      return "info";
    default:
      return "muted";
  }
}
