// The MCP panel's rules: the control panel's server lists headed by the automatic entry, the
// editor's fields, Quick Add, and the local clients' status.
export type Transport = "stdio" | "sse" | "http";

export interface McpServerEntry {
  name: string;
  displayName?: string;
  enabled: boolean;
  transportType?: Transport | string;
  command?: string;
  arguments?: string[];
  url?: string;
  environment?: Record<string, string>;
  headers?: Record<string, string>;
}

export interface AiCliTool {
  name: string;
  displayName?: string;
  enabled?: boolean;
  mcpServers?: McpServerEntry[] | null;
}

export const AUTO_NAME = "pandrel";

export function scriptPath(resourceDir: string): string {
  return `${resourceDir.replace(/\/+$/, "")}/mcp/pandrel-mcp.mjs`;
}

export function automaticEntry(script: string, url: string, apiKey: string): McpServerEntry {
  return {
    name: AUTO_NAME,
    displayName: "Pandrel MCP (auto)",
    enabled: true,
    transportType: "stdio",
    command: "node",
    arguments: [script],
    url: "",
    environment: { PANDREL_URL: url, PANDREL_API_KEY: apiKey },
    headers: {},
  };
}

// Every tool's list starts with the one automatic entry; one the panel kept is replaced.
export interface PanelTool {
  name: string;
  displayName: string;
  enabled: boolean;
  mcpServers: McpServerEntry[];
}

export function withAutomatic(tools: readonly AiCliTool[], auto: McpServerEntry): PanelTool[] {
  return tools.map((tool) => ({
    name: tool.name,
    displayName: tool.displayName || tool.name,
    enabled: tool.enabled !== false,
    mcpServers: [
      { ...auto, arguments: [...(auto.arguments ?? [])], environment: { ...auto.environment } },
      ...(tool.mcpServers ?? []).filter((e) => e.name !== AUTO_NAME),
    ],
  }));
}

// An empty text keeps the entry's earlier arguments.
export function argumentsFrom(text: string, earlier: string[] | undefined): string[] {
  const parts = text
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
  return parts.length === 0 && text.trim() === "" ? [...(earlier ?? [])] : parts;
}

export interface KeyValueRow {
  key: string;
  value: string;
}

export function rowsToRecord(rows: readonly KeyValueRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const k = r.key.trim();
    if (k) out[k] = r.value;
  }
  return out;
}

export function recordToRows(record: Record<string, string> | undefined): KeyValueRow[] {
  return Object.entries(record ?? {}).map(([key, value]) => ({ key, value }));
}

export interface EditorFields {
  name: string;
  displayName: string;
  transportType: Transport;
  enabled: boolean;
  command: string;
  argumentsText: string;
  url: string;
  headers: KeyValueRow[];
  environment: KeyValueRow[];
}

export function editorFields(entry: McpServerEntry | null): EditorFields {
  const t = entry?.transportType;
  return {
    name: entry?.name ?? "",
    displayName: entry?.displayName ?? "",
    transportType: t === "sse" || t === "http" ? t : "stdio",
    enabled: entry ? entry.enabled !== false : true,
    command: entry?.command ?? "",
    argumentsText: (entry?.arguments ?? []).join(", "),
    url: entry?.url ?? "",
    headers: recordToRows(entry?.headers),
    environment: recordToRows(entry?.environment),
  };
}

export function entryFromEditor(f: EditorFields, earlier: McpServerEntry | null): McpServerEntry {
  const stdio = f.transportType === "stdio";
  return {
    ...(earlier ?? {}),
    name: f.name.trim(),
    displayName: f.displayName.trim() || f.name.trim(),
    enabled: f.enabled,
    transportType: f.transportType,
    command: stdio ? f.command.trim() : (earlier?.command ?? ""),
    arguments: stdio ? argumentsFrom(f.argumentsText, earlier?.arguments) : (earlier?.arguments ?? []),
    url: stdio ? (earlier?.url ?? "") : f.url.trim(),
    headers: stdio ? (earlier?.headers ?? {}) : rowsToRecord(f.headers),
    environment: rowsToRecord(f.environment),
  };
}

// The edited entry replaces itself (found at `index`), a new one is appended.
export function saveEntry(
  list: readonly McpServerEntry[],
  entry: McpServerEntry,
  index: number | null,
): McpServerEntry[] {
  if (index === null || index < 0 || index >= list.length) return [...list, entry];
  const next = list.slice();
  next[index] = entry;
  return next;
}

export function quickAdd(list: readonly McpServerEntry[], preset: McpServerEntry): McpServerEntry[] | "exists" {
  if (list.some((e) => e.name === preset.name)) return "exists";
  return [...list, structuredClone(preset)];
}

export function entryLine(e: McpServerEntry): string {
  if (!e.transportType || e.transportType === "stdio")
    return `${e.command ?? ""} ${(e.arguments ?? []).join(" ")}`.trim();
  return e.url ?? "";
}

export interface McpClient {
  id: string;
  label?: string;
  configPath?: string;
  hint?: string;
  installed?: boolean;
  registered?: boolean;
  registeredCount?: number;
  totalServers?: number;
  canApply?: boolean;
  docs?: string | null;
  servers?: Record<string, boolean>;
}

export interface ClientsStatus {
  clients: McpClient[];
  servers: { id: string }[];
}

export function parseStatus(text: unknown): ClientsStatus {
  const v = typeof text === "string" ? JSON.parse(text) : text;
  return { clients: Array.isArray(v?.clients) ? v.clients : [], servers: Array.isArray(v?.servers) ? v.servers : [] };
}

export function serverTags(status: ClientsStatus, client: McpClient): { id: string; registered: boolean }[] {
  const ids = status.servers.length > 0 ? status.servers.map((s) => s.id) : Object.keys(client.servers ?? {});
  return ids.map((id) => ({ id, registered: client.servers?.[id] === true }));
}

export function clientStatusTag(c: McpClient): { kind: "registered" | "count" | "missing"; text?: string } {
  if (c.registered) return { kind: "registered" };
  if (c.installed) return { kind: "count", text: `${c.registeredCount ?? 0}/${c.totalServers ?? 0}` };
  return { kind: "missing" };
}

export interface ApplyResult {
  ok?: boolean;
  results?: { label?: string; files?: { action?: string }[]; errors?: string[] }[];
}

export function applyOutcome(
  text: unknown,
  id: string,
): { ok: true; message: string } | { ok: false; message: string } {
  const v = (typeof text === "string" ? JSON.parse(text) : text) as ApplyResult;
  const first = v?.results?.[0];
  if (v?.ok) return { ok: true, message: `${first?.label || id}: ${first?.files?.[0]?.action || "updated"}` };
  return { ok: false, message: first?.errors?.[0] || "Register failed" };
}
