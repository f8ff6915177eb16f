// Saved SSH connections as the views read and write them. The core answers camelCase; rows
// written by older versions may come in snake_case, which is read the same.
import { invoke } from "../frame/bridge";

export type AuthType = "password" | "key" | "agent";

export interface SavedConnection {
  id: number;
  uniqueId: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  keyPath: string | null;
  passphrase: string | null;
  secretError: string | null;
  defaultPath: string | null;
  mcpEnabled: boolean;
  lastConnected: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function normalizeConnection(raw: Record<string, unknown>): SavedConnection {
  const auth = text(raw.authType ?? raw.auth_type);
  return {
    id: Number(raw.id),
    uniqueId: text(raw.uniqueId ?? raw.unique_id) ?? "",
    name: text(raw.name) ?? "",
    host: text(raw.host) ?? "",
    port: Number(raw.port) || 22,
    username: text(raw.username) ?? "",
    authType: auth === "key" || auth === "agent" ? auth : "password",
    keyPath: text(raw.keyPath ?? raw.key_path),
    passphrase: text(raw.passphrase),
    secretError: text(raw.secretError ?? raw.secret_error),
    defaultPath: text(raw.defaultPath ?? raw.default_path),
    mcpEnabled: (raw.mcpEnabled ?? raw.mcp_enabled) !== false,
    lastConnected: text(raw.lastConnected ?? raw.last_connected),
  };
}

export async function loadConnections(): Promise<SavedConnection[]> {
  const rows = await invoke<Record<string, unknown>[] | null>("get_ssh_connections", {});
  return Array.isArray(rows) ? rows.map(normalizeConnection) : [];
}

// The saved connections for work that waits for its next turn when they cannot be read: the
// failure goes to the console and the answer is null.
export async function loadConnectionsOrNull(): Promise<SavedConnection[] | null> {
  try {
    return await loadConnections();
  } catch (err) {
    console.warn("get_ssh_connections failed", err);
    return null;
  }
}

export function connectionLine(c: Pick<SavedConnection, "username" | "host" | "port" | "uniqueId">): string {
  return `${c.username}@${c.host}:${c.port}${c.uniqueId ? ` · ${c.uniqueId}` : ""}`;
}

export type DialogMode = "new" | "edit" | "duplicate";

export interface DialogFields {
  name: string;
  host: string;
  port: string;
  username: string;
  password: string;
  authType: AuthType;
  keyPath: string;
  defaultPath: string;
  mcpEnabled: boolean;
}

// What the dialog starts from. The saved password is never put in the field: an empty field
// keeps it.
export function dialogDefaults(mode: DialogMode, c: SavedConnection | null): DialogFields {
  if (mode === "new" || !c) {
    return {
      name: "",
      host: "",
      port: "22",
      username: "",
      password: "",
      authType: "password",
      keyPath: "",
      defaultPath: "/",
      mcpEnabled: true,
    };
  }
  return {
    name: mode === "duplicate" ? `${c.name} (copy)` : c.name,
    host: c.host,
    port: String(c.port || 22),
    username: c.username,
    password: "",
    authType: c.authType,
    keyPath: c.keyPath ?? "",
    defaultPath: c.defaultPath || "/",
    mcpEnabled: c.mcpEnabled,
  };
}

export interface SaveArgs {
  name: string;
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  keyPath: string | null;
  passphrase: string | null;
  defaultPath: string;
  mcpEnabled: boolean;
  id: number | null;
}

export function saveArgs(f: DialogFields, mode: DialogMode, current: SavedConnection | null): SaveArgs {
  const host = f.host.trim();
  const username = f.username.trim();
  const keepCurrent = mode !== "new" && current ? current.passphrase : null;
  return {
    name: f.name.trim() || `${username}@${host}`,
    host,
    port: Number.parseInt(f.port, 10) || 22,
    username,
    authType: f.authType,
    keyPath: f.authType === "key" ? f.keyPath.trim() || null : null,
    passphrase: f.authType === "password" ? f.password || keepCurrent || null : null,
    defaultPath: f.defaultPath.trim() || "/",
    mcpEnabled: f.mcpEnabled,
    id: mode === "edit" && current ? current.id : null,
  };
}

// A test or a connect logs in with what the dialog holds: the typed password, else the saved one.
export function connectConfig(a: SaveArgs) {
  return {
    host: a.host,
    port: a.port,
    username: a.username,
    authType: a.authType,
    keyPath: a.keyPath,
    passphrase: a.passphrase,
  };
}

export interface PanelHost {
  name?: string;
  host?: string;
  port?: number;
  username?: string;
  authType?: string;
  keyPath?: string;
  defaultPath?: string;
}

// The panel's hosts not yet saved here (nor listed twice), as rows to save. No secret comes in.
export function newHostsFromPanel(hosts: PanelHost[], saved: SavedConnection[]): SaveArgs[] {
  const seen = new Set(saved.map((c) => `${c.host}:${c.port}:${c.username}`));
  const out: SaveArgs[] = [];
  for (const h of hosts) {
    const host = h.host ?? "";
    const port = Number(h.port) || 22;
    const username = h.username ?? "";
    const key = `${host}:${port}:${username}`;
    if (!host || seen.has(key)) continue;
    seen.add(key);
    const isKey = h.authType === "key";
    out.push({
      name: h.name || `${username}@${host}`,
      host,
      port,
      username,
      authType: isKey ? "key" : "password",
      keyPath: isKey ? (h.keyPath ?? null) : null,
      passphrase: null,
      defaultPath: h.defaultPath || "/home/projects",
      mcpEnabled: true,
      id: null,
    });
  }
  return out;
}

export function exportBody(c: SavedConnection, keyContent: string) {
  const isKey = c.authType === "key";
  return {
    name: c.name,
    host: c.host,
    port: c.port,
    username: c.username,
    authType: isKey ? "key" : "password",
    keyPath: isKey ? (c.keyPath ?? "") : "",
    password: isKey ? "" : (c.passphrase ?? ""),
    keyContent: isKey ? keyContent : "",
    defaultPath: c.defaultPath || "/home/projects",
  };
}

// What an export would send that is a secret, for the confirmation that names it.
export function exportSecrets(c: SavedConnection): "password" | "key" | null {
  if (c.authType === "key") return "key";
  if (c.authType === "password" && c.passphrase) return "password";
  return null;
}

// A connection as a remote command reads it (the origin of a remote file, a host's repository):
// the fields of `get_ssh_connections` it needs.
export interface RemoteConnection {
  id: number;
  name?: string;
  host: string;
  port: number;
  username: string;
  authType?: string;
  keyPath?: string | null;
  passphrase?: string | null;
}

// The login a remote command needs: the saved password for password connections, the key file
// for key connections, neither for the agent.
export function remoteCredentials(c: RemoteConnection): { password: string | null; keyPath: string | null } {
  const auth = c.authType || "password";
  return {
    password: auth === "password" ? (c.passphrase ?? null) : null,
    keyPath: auth === "key" ? (c.keyPath ?? null) : null,
  };
}
