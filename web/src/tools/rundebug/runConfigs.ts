// Run configurations as the panel lists and runs them: watch forms, extra arguments, the line a
// run types into a shell, custom commands, grouping, and the scan of a folder tree on an SSH host.

export interface RunConfig {
  id: string;
  name: string;
  configType: string;
  subType: string;
  dirLabel: string;
  cwd: string;
  command: string;
  args: string[];
  filePath: string;
}

export const TYPE_DEFS = [
  { type: "csharp", label: "C# (.NET)", color: "#569cd6" },
  { type: "node", label: "Node.js", color: "#68c75b" },
  { type: "rust", label: "Rust", color: "#e5751e" },
  { type: "go", label: "Go", color: "#6ad4e6" },
  { type: "python", label: "Python", color: "#e6b422" },
  { type: "java", label: "Java", color: "#e6563a" },
  { type: "docker", label: "Docker", color: "#0db7ed" },
] as const;

export const SUBTYPE_DEFS = [
  { sub: "run", label: "Run", color: "#68c75b" },
  { sub: "dev", label: "Dev", color: "#569cd6" },
  { sub: "build", label: "Build", color: "#d4a84b" },
  { sub: "test", label: "Test", color: "#c567e0" },
  { sub: "other", label: "Other", color: "#888" },
] as const;

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function normalizeConfig(raw: Record<string, unknown>): RunConfig {
  return {
    id: str(raw.id),
    name: str(raw.name),
    configType: str(raw.configType),
    subType: str(raw.subType) || "other",
    dirLabel: str(raw.dirLabel),
    cwd: str(raw.cwd),
    command: str(raw.command),
    args: Array.isArray(raw.args) ? raw.args.filter((a): a is string => typeof a === "string") : [],
    filePath: str(raw.filePath),
  };
}

// For every .NET run configuration, its "dotnet watch" twin, unless already listed.
export function withWatchConfigs(configs: RunConfig[]): RunConfig[] {
  const ids = new Set(configs.map((c) => c.id));
  const out: RunConfig[] = [];
  for (const c of configs) {
    out.push(c);
    if (c.configType !== "csharp" || c.subType !== "run" || ids.has(`${c.id}-watch`)) continue;
    out.push({
      ...c,
      id: `${c.id}-watch`,
      name: `${c.name} (watch)`,
      subType: "dev",
      args: ["watch", ...c.args.slice(1)],
    });
  }
  return out;
}

// A long or short dash typed (or put there by the keyboard's smart punctuation) means "--".
export function normalizeDashes(text: string): string {
  return text.replace(/[–—]/g, "--");
}

export function extraArgsFor(id: string, memory: Record<string, string>, stored: Record<string, string>): string {
  const own = memory[id] ?? stored[id];
  if (own !== undefined && own !== "") return own;
  if (id.endsWith("-watch")) {
    const base = id.slice(0, -"-watch".length);
    return memory[base] ?? stored[base] ?? "";
  }
  return own ?? "";
}

export function withExtraArgs(stored: Record<string, string>, id: string, text: string): Record<string, string> {
  const next = { ...stored };
  const value = normalizeDashes(text).trim();
  if (value === "") delete next[id];
  else next[id] = value;
  return next;
}

export function splitWords(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

export function runArgs(c: RunConfig, extra: string): string[] {
  const words = splitWords(extra);
  if (words.length > 0 && c.args.length > 0) return [c.args[0], ...words, ...c.args.slice(1)];
  return c.args;
}

// One word for a POSIX shell: a plain word stays bare, anything else in single quotes.
export function shellWord(word: string): string {
  if (word !== "" && /^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

export function isCustom(c: RunConfig): boolean {
  return c.configType === "startup";
}

// The line a run types. Words of a found configuration come from files (a script's name, a
// project path) and are quoted; the user's extra arguments and custom commands are what the
// user typed, and go in as typed.
export function runLine(c: RunConfig, extra: string): string {
  if (isCustom(c)) return [c.command, ...runArgs(c, extra)].join(" ");
  const words = splitWords(extra);
  const quoted = c.args.map(shellWord);
  const args = words.length > 0 && quoted.length > 0 ? [quoted[0], ...words, ...quoted.slice(1)] : quoted;
  return [shellWord(c.command), ...args].join(" ");
}

// What the row shows: the command and the extra text or the arguments.
export function displayLine(c: RunConfig, extra: string): string {
  return `${c.command} ${extra || c.args.join(" ")}`.trim();
}

export function customCommand(name: string, cwd: string, commandText: string, now = Date.now()): RunConfig | null {
  const words = splitWords(commandText);
  if (name.trim() === "" || words.length === 0) return null;
  const folder = cwd.trim() || "~";
  return {
    id: `custom-${now}`,
    name: name.trim(),
    configType: "startup",
    subType: "other",
    dirLabel: folder,
    cwd: folder,
    command: words[0],
    args: words.slice(1),
    filePath: "",
  };
}

export function matchesSearch(c: RunConfig, search: string): boolean {
  const s = search.trim().toLowerCase();
  if (s === "") return true;
  return c.name.toLowerCase().includes(s) || c.dirLabel.toLowerCase().includes(s);
}

export interface SubGroup {
  sub: string;
  label: string;
  color: string;
  configs: RunConfig[];
}
export interface TypeGroup {
  type: string;
  label: string;
  color: string;
  count: number;
  subs: SubGroup[];
}

export function groupConfigs(configs: RunConfig[]): TypeGroup[] {
  const out: TypeGroup[] = [];
  for (const t of TYPE_DEFS) {
    const ofType = configs.filter((c) => c.configType === t.type);
    if (ofType.length === 0) continue;
    const subs = SUBTYPE_DEFS.map((s) => ({
      sub: s.sub,
      label: s.label,
      color: s.color,
      configs: ofType.filter((c) => c.subType === s.sub),
    })).filter((g) => g.configs.length > 0);
    out.push({ type: t.type, label: t.label, color: t.color, count: ofType.length, subs });
  }
  return out;
}

export function subtypeColor(sub: string): string {
  return SUBTYPE_DEFS.find((s) => s.sub === sub)?.color ?? "#888";
}

// `runDebugStartupCmds`: the ids and the records of those ids; an older plain list is read too.
export function parseStartupCmds(text: string | null): string[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    if (Array.isArray(v)) return v.filter((x): x is string => typeof x === "string");
    if (v && typeof v === "object" && Array.isArray((v as { ids?: unknown }).ids))
      return (v as { ids: unknown[] }).ids.filter((x): x is string => typeof x === "string");
  } catch {
    // nothing stored
  }
  return [];
}

export function startupRecord(ids: string[], pool: RunConfig[]): { ids: string[]; configs: RunConfig[] } {
  const wanted = new Set(ids);
  const seen = new Set<string>();
  const configs = pool.filter((c) => wanted.has(c.id) && !seen.has(c.id) && seen.add(c.id));
  return { ids, configs };
}

// ---- the scan of a folder tree on an SSH host ----

export interface RemoteEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export const SKIPPED_FOLDERS = new Set([
  "node_modules",
  ".git",
  "target",
  "bin",
  "obj",
  ".venv",
  "venv",
  "dist",
  "build",
  "packages",
  "__pycache__",
  ".next",
]);
export const SCAN_DEPTH = 3;

function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

export function remoteDirLabel(start: string, folder: string): string {
  const base = start.replace(/\/+$/, "");
  let rel =
    folder === start || folder.replace(/\/+$/, "") === base
      ? ""
      : folder.startsWith(base + "/")
        ? folder.slice(base.length + 1)
        : folder;
  rel = rel.replace(/^\/+|\/+$/g, "");
  if (rel === "") return ".";
  const parts = rel.split("/").filter((p) => p !== "");
  return parts.length === 1 ? parts[0] : parts.slice(-3).join("/");
}

export function configsOfFolder(start: string, folder: string, entries: RemoteEntry[]): RunConfig[] {
  const files = entries.filter((e) => !e.is_dir);
  const names = new Set(files.map((f) => f.name));
  const dirLabel = remoteDirLabel(start, folder);
  const out: RunConfig[] = [];
  const hasCsproj = files.some((f) => f.name.endsWith(".csproj"));
  const hasEntry = names.has("Program.cs") || names.has("Startup.cs");
  const base = { dirLabel, cwd: folder };
  let node = false;
  let cargo = false;
  let go = false;
  for (const f of files) {
    const path = f.path || joinPath(folder, f.name);
    if (f.name.endsWith(".csproj")) {
      if (hasEntry)
        out.push({
          ...base,
          id: `ssh-cs-${path}`,
          name: f.name.slice(0, -".csproj".length),
          configType: "csharp",
          subType: "run",
          command: "dotnet",
          args: ["run", "--project", path],
          filePath: path,
        });
    } else if (f.name === "package.json" && !hasCsproj && !node) {
      node = true;
      out.push({
        ...base,
        id: `ssh-node-start-${folder}`,
        name: "start",
        configType: "node",
        subType: "run",
        command: "npm",
        args: ["run", "start"],
        filePath: path,
      });
      out.push({
        ...base,
        id: `ssh-node-dev-${folder}`,
        name: "dev",
        configType: "node",
        subType: "dev",
        command: "npm",
        args: ["run", "dev"],
        filePath: path,
      });
    } else if (f.name === "Cargo.toml" && !cargo) {
      cargo = true;
      out.push({
        ...base,
        id: `ssh-cargo-${folder}`,
        name: "cargo run",
        configType: "rust",
        subType: "run",
        command: "cargo",
        args: ["run"],
        filePath: path,
      });
    } else if (f.name === "go.mod" && !go) {
      go = true;
      out.push({
        ...base,
        id: `ssh-go-${folder}`,
        name: "go run",
        configType: "go",
        subType: "run",
        command: "go",
        args: ["run", "."],
        filePath: path,
      });
    }
  }
  return out;
}

// Breadth-first from the start, three levels below it; a folder whose listing fails is skipped.
export async function scanRemote(start: string, list: (path: string) => Promise<RemoteEntry[]>): Promise<RunConfig[]> {
  const out: RunConfig[] = [];
  let level: string[] = [start];
  for (let depth = 0; depth <= SCAN_DEPTH && level.length > 0; depth++) {
    const next: string[] = [];
    for (const folder of level) {
      let entries: RemoteEntry[];
      try {
        entries = await list(folder);
      } catch (err) {
        // The start itself not listed is the scan failing, not an empty tree.
        if (depth === 0) throw err;
        continue;
      }
      out.push(...configsOfFolder(start, folder, entries));
      for (const e of entries)
        if (e.is_dir && !SKIPPED_FOLDERS.has(e.name)) next.push(e.path || joinPath(folder, e.name));
    }
    level = next;
  }
  return out;
}

// The explorer root's last folder, as the panel names the list's source ("" without a root).
export function rootLabel(root: string | null): string {
  return root ? root.replace(/\/+$/, "").split("/").pop() || root : "";
}
