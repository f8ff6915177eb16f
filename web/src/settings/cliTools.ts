// The CLI Tools page's rules: rows built from the core's answers and progress events, the one
// check a page runs at a time, and what a row says.
import { invoke } from "../frame/bridge";
import { AGENT_CATALOG, isAgentKey } from "../services/agentCatalog";

export interface ToolRow {
  name: string;
  installed: boolean;
  version: string | null;
  probe?: string;
  auth?: string;
  authDetail?: string | null;
  checking?: boolean;
}

export interface ToolProgress {
  name: string;
  done?: boolean;
  installed?: boolean | null;
  version?: string | null;
  probe?: string | null;
  auth?: string | null;
  authDetail?: string | null;
}

export interface VersionResult {
  current: string | null;
  latest: string | null;
  update_available: boolean;
}

export interface InstallAnswer {
  success: boolean;
  output: string;
}

// The catalogue's agents by their names on this page, after the two tools that are not agents.
export const TOOL_NAMES: Readonly<Record<string, string>> = {
  mongosh: "MongoDB Shell",
  sshpass: "SSH Pass",
  ...Object.fromEntries(AGENT_CATALOG.filter((a) => a.toolName !== null).map((a) => [a.key, a.toolName ?? a.name])),
};

export function toolDisplayName(id: string): string {
  return TOOL_NAMES[id] ?? id;
}

export function toolIsAgent(id: string): boolean {
  return isAgentKey(id);
}

export function platformName(platform: string): "windows" | "darwin" | "linux" {
  const p = platform.toLowerCase();
  if (p.includes("win")) return "windows";
  if (p.includes("mac")) return "darwin";
  return "linux";
}

function rowOf(ev: ToolProgress): ToolRow {
  if (!ev.done) return { name: ev.name, installed: false, version: null, checking: true };
  return {
    name: ev.name,
    installed: ev.installed === true,
    version: ev.version ?? null,
    probe: ev.probe || "missing",
    auth: ev.auth || "unknown",
    authDetail: ev.authDetail ?? null,
  };
}

// A tool's row is replaced in place, or appended when it is new.
export function applyProgress(rows: readonly ToolRow[], ev: ToolProgress): ToolRow[] {
  const next = rowOf(ev);
  const at = rows.findIndex((r) => r.name === ev.name);
  if (at < 0) return [...rows, next];
  const copy = rows.slice();
  copy[at] = next;
  return copy;
}

// After a failed check only what was answered stays, and only what the core answered of it.
export function afterFailedCheck(rows: readonly ToolRow[]): ToolRow[] {
  return rows
    .filter((r) => !r.checking)
    .map(({ name, installed, version, probe }) => ({ name, installed, version, probe }));
}

export type RowState =
  | { kind: "checking" }
  | {
      kind: "installed";
      version: string | null;
      auth: "login_required" | "signed_in" | null;
      authDetail: string | null;
    }
  | { kind: "timeout" }
  | { kind: "missing" };

export function rowState(row: ToolRow): RowState {
  if (row.checking) return { kind: "checking" };
  if (row.installed) {
    const auth = row.auth === "login_required" || row.auth === "signed_in" ? row.auth : null;
    return { kind: "installed", version: row.version, auth, authDetail: row.authDetail ?? null };
  }
  if (row.probe === "timeout") return { kind: "timeout" };
  return { kind: "missing" };
}

export function updateLine(v: VersionResult | undefined): string | null {
  if (!v || !v.update_available || !v.current || !v.latest) return null;
  return `${v.current} → ${v.latest}`;
}

export function firstChars(text: string, n = 100): string {
  return Array.from(text).slice(0, n).join("");
}

// Page-wide: the last complete answer, and the one request in flight that every view joins.
let lastResult: ToolRow[] | null = null;
let inFlight: Promise<ToolRow[]> | null = null;

export function lastCheck(): ToolRow[] | null {
  return lastResult ? lastResult.map((r) => ({ ...r })) : null;
}

export function forgetLastCheck(): void {
  lastResult = null;
}

export function checkInFlight(): boolean {
  return inFlight !== null;
}

export function sharedCheck(force: boolean): Promise<ToolRow[]> {
  if (inFlight) return inFlight;
  const request = invoke<ToolRow[]>("check_cli_tools", { force })
    .then((rows) => {
      lastResult = Array.isArray(rows) ? rows : [];
      return lastCheck()!;
    })
    .finally(() => {
      if (inFlight === request) inFlight = null;
    });
  inFlight = request;
  return request;
}

export function resetCliToolsPage(): void {
  lastResult = null;
  inFlight = null;
}
