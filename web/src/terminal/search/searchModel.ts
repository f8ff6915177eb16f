// The search panel's pure rules: scopes offered, the file-name filter, the grouping of hits and
// the cutting of a line around the query.
export interface SearchHit {
  path: string;
  line: number;
  column: number;
  content: string;
}

export interface SshTarget {
  label: string;
  host: string;
  port: number;
  username: string;
  password: string | null;
  keyPath: string | null;
  authType?: "password" | "key" | "agent";
  path: string;
}

// The folders the core skips when searching and indexing; the sub-folder list leaves them out too.
export const SKIPPED_FOLDERS = new Set([
  ".git",
  "node_modules",
  "target",
  "dist",
  "build",
  ".next",
  ".cache",
  ".nuxt",
  ".output",
  "vendor",
  ".venv",
  "venv",
  "__pycache__",
  ".velkor-zsh",
  "bin",
  "obj",
  "packages",
  ".playwright",
  ".angular",
  ".idea",
  ".vscode",
  "coverage",
  ".turbo",
  ".yarn",
  ".pnpm-store",
]);

export const trimSlashes = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") || "/" : p);
export const lastSegment = (p: string) => {
  const t = trimSlashes(p);
  return t.slice(t.lastIndexOf("/") + 1) || t;
};

function patterns(text: string): string[] {
  return text
    .split(",")
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== "");
}

function matches(name: string, pattern: string): boolean {
  if (pattern.includes("*")) return name.endsWith(pattern.replace(/\*/g, ""));
  return name.includes(pattern);
}

// A pattern of "*" alone matches every name as an include and none as an exclude.
export function filterFilenames(names: string[], include: string, exclude: string): string[] {
  const inc = patterns(include);
  const exc = patterns(exclude).filter((p) => p.replace(/\*/g, "") !== "");
  return names.filter((n) => {
    const lower = n.toLowerCase();
    if (inc.length > 0 && !inc.some((p) => matches(lower, p))) return false;
    return !exc.some((p) => matches(lower, p));
  });
}

export interface FileGroup {
  path: string;
  // The path below the searched folder, as the user reads it; the whole path for one outside it.
  relative: string;
  hits: SearchHit[];
}

// The path below `root` ("src/a.ts" under "/p"), else the path itself.
export function relativePath(path: string, root: string | null): string {
  if (!root) return path;
  const base = trimSlashes(root);
  if (base === "/") return path.startsWith("/") && path.length > 1 ? path.slice(1) : path;
  if (base === "~" && path.startsWith("~/")) return path.slice(2);
  return path.startsWith(`${base}/`) && path.length > base.length + 1 ? path.slice(base.length + 1) : path;
}

// One group a file, by path (the core's walk, spread over threads, finds them in no order),
// each with its hits by line and column.
export function groupHits(hits: SearchHit[], root: string | null): FileGroup[] {
  const files = new Map<string, FileGroup>();
  for (const h of hits) {
    let file = files.get(h.path);
    if (!file) {
      file = { path: h.path, relative: relativePath(h.path, root), hits: [] };
      files.set(h.path, file);
    }
    file.hits.push(h);
  }
  const groups = [...files.values()].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  for (const g of groups) g.hits.sort((a, b) => a.line - b.line || a.column - b.column);
  return groups;
}

// The text cut at every literal occurrence of the query (its case ignored unless asked); the odd
// pieces are the occurrences.
export function splitOnQuery(text: string, query: string, matchCase: boolean): string[] {
  if (!query) return [text];
  const hay = matchCase ? text : text.toLowerCase();
  const needle = matchCase ? query : query.toLowerCase();
  const out: string[] = [];
  let from = 0;
  for (let at = hay.indexOf(needle); at >= 0 && needle.length > 0; at = hay.indexOf(needle, from)) {
    out.push(text.slice(from, at), text.slice(at, at + needle.length));
    from = at + needle.length;
  }
  out.push(text.slice(from));
  return out;
}

export interface ScopeTab {
  title: string;
  cwd: string;
  host: string;
  port: number;
  username: string;
  password: string | null;
  keyPath: string | null;
  authType?: "password" | "key" | "agent";
}

export interface ScopeConnection {
  name: string;
  host: string;
  port: number;
  username: string;
  passphrase: string | null;
  keyPath: string | null;
  authType: "password" | "key" | "agent";
  defaultPath: string | null;
}

export interface ScopeChoice {
  key: string;
  text: string;
  ssh?: SshTarget;
  root?: string | null;
}

// The scope picker's choices: the explorer root, each workspace folder, each open SSH tab, and
// each saved connection that no open tab already stands for.
export function scopeChoices(
  explorerRoot: string | null,
  workspaceFolders: string[],
  tabs: ScopeTab[],
  saved: ScopeConnection[],
): ScopeChoice[] {
  const out: ScopeChoice[] = [
    { key: "root", text: explorerRoot ? `Workspace · ${lastSegment(explorerRoot)}` : "Workspace", root: null },
  ];
  for (const f of workspaceFolders) {
    const path = trimSlashes(f);
    out.push({ key: `ws:${path}`, text: `Workspace · ${lastSegment(path)}`, root: path });
  }
  const sshPath = (p: string | null | undefined) => trimSlashes(p || "~");
  tabs.forEach((t, i) => {
    out.push({
      key: `tab:${i}:${t.host}:${t.port}:${t.username}`,
      text: `SSH · ${t.title} (${t.username}@${t.host})`,
      ssh: {
        label: `${t.title} · ${t.username}@${t.host}`,
        host: t.host,
        port: t.port,
        username: t.username,
        password: t.password,
        keyPath: t.keyPath,
        authType: t.authType,
        path: sshPath(t.cwd),
      },
    });
  });
  for (const c of saved) {
    if (tabs.some((t) => t.host === c.host && t.port === c.port && t.username === c.username)) continue;
    out.push({
      key: `conn:${c.host}:${c.port}:${c.username}`,
      text: `SSH · ${c.name} (${c.username}@${c.host})`,
      ssh: {
        label: `${c.name} · ${c.username}@${c.host}`,
        host: c.host,
        port: c.port,
        username: c.username,
        password: c.passphrase,
        keyPath: c.keyPath,
        authType: c.authType,
        path: sshPath(c.defaultPath),
      },
    });
  }
  return out;
}

// The folders of the setting "workspaces" (each workspace's folders: resolved path, else path).
export function workspaceFolders(setting: unknown): string[] {
  if (!Array.isArray(setting)) return [];
  const out: string[] = [];
  for (const ws of setting) {
    const folders = (ws as { folders?: unknown })?.folders;
    if (!Array.isArray(folders)) continue;
    for (const f of folders) {
      const p = (f as { resolved_path?: unknown; path?: unknown }) ?? {};
      const path =
        typeof p.resolved_path === "string" && p.resolved_path
          ? p.resolved_path
          : typeof p.path === "string"
            ? p.path
            : "";
      if (path) out.push(trimSlashes(path));
    }
  }
  return out;
}

export type StatusLine =
  | { key: "searching" | "typeAtLeast" | "noResults" }
  | { key: "error"; text: string }
  | { key: "results"; hits: number; files: number; truncated: boolean };

// What the line above the hits says; the view words it in the page's language.
export function statusLine(s: {
  searching: boolean;
  query: string;
  hits: number;
  files: number;
  truncated: boolean;
  error: string | null;
}): StatusLine {
  if (s.searching) return { key: "searching" };
  if (s.query.length === 1) return { key: "typeAtLeast" };
  if (s.error) return { key: "error", text: s.error };
  if (s.hits > 0) return { key: "results", hits: s.hits, files: s.files, truncated: s.truncated };
  return { key: "noResults" };
}

// The scopes of the open SSH tabs: those whose connection the tab store knows.
export function sshScopeTabs(
  tabs: readonly { id: string; type: string; title: string; customTitle?: string; cwd: string }[],
  sshInfo: Readonly<
    Record<
      string,
      {
        host: string;
        port: number;
        username: string;
        password?: string | null;
        keyPath?: string | null;
        authType?: ScopeTab["authType"];
      }
    >
  >,
): ScopeTab[] {
  return tabs
    .filter((tab) => tab.type === "ssh" && sshInfo[tab.id])
    .map((tab) => {
      const info = sshInfo[tab.id];
      return {
        title: tab.customTitle || tab.title,
        cwd: tab.cwd,
        host: info.host,
        port: info.port,
        username: info.username,
        password: info.password ?? null,
        keyPath: info.keyPath ?? null,
        authType: info.authType,
      };
    });
}
