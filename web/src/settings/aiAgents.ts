// The AI Agents page's rules: the settings it reads and writes, the tool policy's two forms, and
// the tool registry's lines.
import { AGENT_CATALOG, DEFAULT_AGENTS } from "../services/agentCatalog";

export const AGENT_IDS: readonly string[] = AGENT_CATALOG.map((a) => a.key);

export type Visibility = Record<string, boolean>;

const SHOWN_BY_DEFAULT = new Set(DEFAULT_AGENTS);

export function defaultVisibility(): Visibility {
  return Object.fromEntries(AGENT_IDS.map((id) => [id, SHOWN_BY_DEFAULT.has(id)]));
}

export function parseVisibility(text: string | null): Visibility | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const out = defaultVisibility();
    for (const [k, b] of Object.entries(v)) if (typeof b === "boolean") out[k] = b;
    return out;
  } catch {
    return null;
  }
}

export function parseDefaultArgs(text: string | null): Record<string, string[]> {
  const out: Record<string, string[]> = Object.fromEntries(AGENT_IDS.map((id) => [id, [] as string[]]));
  if (!text) return out;
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== "object" || Array.isArray(v)) return out;
    for (const [k, list] of Object.entries(v))
      if (Array.isArray(list)) out[k] = list.filter((x): x is string => typeof x === "string");
  } catch {
    // the defaults stay
  }
  return out;
}

export function splitArgs(text: string): string[] {
  return text.split(/\s+/).filter(Boolean);
}

// Every agent of the table is written, those without arguments with an empty list.
export function defaultArgsToStore(
  args: Record<string, string[]>,
  agent: string,
  text: string,
): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const id of AGENT_IDS) out[id] = id === agent ? splitArgs(text) : (args[id] ?? []);
  return out;
}

export function splitToolList(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
}

export interface PolicyState {
  subagent: boolean;
  askQuestion: boolean;
  allowText: string;
  denyText: string;
}

export interface StoredPolicy {
  subagent: boolean;
  askQuestion: boolean;
  allowTools: string[];
  denyTools: string[];
}

export const DEFAULT_POLICY: PolicyState = { subagent: true, askQuestion: true, allowText: "", denyText: "" };

// The policy as shown, and whether the stored row must be written again: runs read the tool
// lists as arrays only, so a list kept as text would be shown and never applied.
export function parsePolicy(text: string | null): { state: PolicyState; rewrite: boolean } {
  if (!text) return { state: { ...DEFAULT_POLICY }, rewrite: false };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { state: { ...DEFAULT_POLICY }, rewrite: false };
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return { state: { ...DEFAULT_POLICY }, rewrite: false };
  const o = v as Record<string, unknown>;
  let rewrite = false;
  const list = (x: unknown): string => {
    if (Array.isArray(x)) return x.filter((s): s is string => typeof s === "string").join(", ");
    if (typeof x === "string") {
      rewrite = true;
      return x;
    }
    return "";
  };
  const state: PolicyState = {
    subagent: o.subagent !== false,
    askQuestion: o.askQuestion !== false,
    allowText: list(o.allowTools),
    denyText: list(o.denyTools),
  };
  return { state, rewrite };
}

export function policyToStore(p: PolicyState): StoredPolicy {
  return {
    subagent: p.subagent,
    askQuestion: p.askQuestion,
    allowTools: splitToolList(p.allowText),
    denyTools: splitToolList(p.denyText),
  };
}

export interface PolicyCapability {
  agent: string;
  supported: boolean;
  allow_flag: string;
  deny_flag: string;
  auto_answered_ask: boolean;
}

export interface CanonicalTool {
  name: string;
  group: string;
  label: string;
}

export interface UnknownTool {
  agent: string;
  raw: string;
  count: number;
  ignored: boolean;
}

export interface RegistryDump {
  canonical: CanonicalTool[];
  groups: string[];
  overrides: {
    map: Record<string, Record<string, string>>;
    global: Record<string, string>;
    rename?: unknown;
    ignored: string[];
  };
  unknown: UnknownTool[];
}

// One name of the overrides as a change answers it: `kind` is the member of `overrides` it
// belongs to ("map" for one agent), `canonical` is empty for an ignored name and a removal.
export interface StoredName {
  kind: "map" | "global" | "rename" | "ignored";
  agent: string;
  raw: string;
  canonical: string;
}

// What a registry change answers: the names it took away and wrote, then the unresolved names as
// they now are. The canonical tools and the other names are the snapshot's.
export interface RegistryChange {
  removed: StoredName[];
  put: StoredName[];
  unknown: UnknownTool[];
}

// The snapshot after a change, as the core holds it: removals first, then the names written.
export function applyRegistryChange(dump: RegistryDump, change: RegistryChange): RegistryDump {
  const map: Record<string, Record<string, string>> = { ...dump.overrides.map };
  const global = { ...dump.overrides.global };
  const rename: Record<string, string> = { ...((dump.overrides.rename as Record<string, string> | undefined) ?? {}) };
  let ignored = dump.overrides.ignored;
  const named = (n: StoredName): Record<string, string> =>
    n.kind === "map" ? (map[n.agent] = { ...(map[n.agent] ?? {}) }) : n.kind === "global" ? global : rename;
  for (const n of change.removed) {
    if (n.kind === "ignored") {
      ignored = ignored.filter((name) => name !== n.raw);
      continue;
    }
    const names = named(n);
    delete names[n.raw];
    if (n.kind === "map" && Object.keys(names).length === 0) delete map[n.agent];
  }
  for (const n of change.put) {
    if (n.kind === "ignored") ignored = [...ignored, n.raw];
    else named(n)[n.raw] = n.canonical;
  }
  return { ...dump, overrides: { ...dump.overrides, map, global, rename, ignored }, unknown: change.unknown };
}

export const GROUP_COLOURS: Readonly<Record<string, string>> = {
  read: "#3b82f6",
  write: "#f59e0b",
  search: "#8b5cf6",
  exec: "#ef4444",
  net: "#06b6d4",
  agent: "#22c55e",
  meta: "#6b7280",
};

export function groupColour(group: string | undefined): string {
  return (group && GROUP_COLOURS[group]) || GROUP_COLOURS.meta;
}

export interface Mapping {
  agent: string; // "" for every CLI
  raw: string;
  canonical: string;
}

export function mappings(dump: RegistryDump): Mapping[] {
  const out: Mapping[] = [];
  for (const [raw, canonical] of Object.entries(dump.overrides?.global ?? {})) out.push({ agent: "", raw, canonical });
  for (const [agent, map] of Object.entries(dump.overrides?.map ?? {}))
    for (const [raw, canonical] of Object.entries(map ?? {})) out.push({ agent, raw, canonical });
  const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return out.sort((a, b) => cmp(a.raw, b.raw) || cmp(a.agent, b.agent));
}

export function unresolved(dump: RegistryDump): UnknownTool[] {
  return (dump.unknown ?? []).filter((u) => !u.ignored);
}

export const unknownKey = (u: Pick<UnknownTool, "agent" | "raw">) => `${u.agent}|${u.raw}`;

export function counters(dump: RegistryDump): { canonical: number; mappings: number; unknown: number } {
  return { canonical: dump.canonical?.length ?? 0, mappings: mappings(dump).length, unknown: unresolved(dump).length };
}

// The canonical tools in their groups, in the registry's order of groups.
export function canonicalByGroup(dump: RegistryDump): { group: string; tools: CanonicalTool[] }[] {
  const groups = dump.groups?.length ? dump.groups : [...new Set((dump.canonical ?? []).map((c) => c.group))];
  return groups
    .map((group) => ({ group, tools: (dump.canonical ?? []).filter((c) => c.group === group) }))
    .filter((g) => g.tools.length > 0);
}

export function chipFor(dump: RegistryDump, canonical: string): { label: string; colour: string } {
  const found = (dump.canonical ?? []).find((c) => c.name === canonical);
  return found
    ? { label: found.label, colour: groupColour(found.group) }
    : { label: canonical, colour: GROUP_COLOURS.meta };
}

export function mapArguments(
  line: UnknownTool,
  allClis: boolean,
  canonical: string,
): { agent: string | null; rawTool: string; canonical: string } {
  return { agent: allClis ? null : line.agent, rawTool: line.raw, canonical };
}

export interface LockRow {
  agent: string;
  binaryName?: string;
  binary?: string | null;
  version?: string | null;
  present?: boolean;
  enableArgs?: string[];
  resumeFlag?: string | null;
  missingFlags?: string[];
  stale?: boolean;
  staleReasons?: string[];
}

export interface LockView {
  available: boolean;
  source?: string;
  path?: string;
  generatedAt?: string | null;
  platform?: string;
  regenerate?: string;
  staleCount?: number;
  skippedCount?: number;
  rows: LockRow[];
}

export function staleHover(view: LockView): string {
  return (view.rows ?? [])
    .filter((r) => r.stale)
    .map((r) => `${r.agent}: ${(r.staleReasons ?? []).join(", ")}`)
    .join("\n");
}

export function lockRowBadge(r: LockRow): "stale" | "probed" | "skipped" {
  if (r.stale) return "stale";
  if (r.present) return "probed";
  return "skipped";
}

export function lockRowHover(r: LockRow): string {
  if (r.stale) return (r.staleReasons ?? []).join(", ");
  return [...(r.enableArgs ?? []), r.resumeFlag ?? ""].filter(Boolean).join(" ");
}
