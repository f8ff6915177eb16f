// The control panel ("Pandrel") as the interface reaches it: the connection is read afresh
// before each use, and every request goes through the core's `http_request`.
import { invoke } from "../frame/bridge";
import { loadSetting, parseText } from "../frame/settings";

export interface PanDrelConnection {
  url: string;
  apiKey: string;
}

export async function readPanDrelConnection(): Promise<PanDrelConnection> {
  const url = await loadSetting("panDrelUrl", parseText, "");
  let apiKey = "";
  try {
    apiKey = (await invoke<string | null>("pandrel_api_key_get", {})) ?? "";
  } catch {
    apiKey = "";
  }
  return { url, apiKey };
}

// The URL without trailing slashes, and the key only when something is typed.
export async function savePanDrelConnection(url: string, apiKey: string): Promise<void> {
  await invoke("save_setting", { key: "panDrelUrl", value: url.replace(/\/+$/, "") });
  if (apiKey.trim()) await invoke("pandrel_api_key_set", { secret: apiKey });
}

export async function panDrelConfigured(): Promise<boolean> {
  try {
    const state = await invoke<{ configured?: boolean } | null>("pandrel_api_key_state", {});
    return state?.configured === true;
  } catch {
    return false;
  }
}

export async function panDrelSkipsTlsVerify(): Promise<boolean> {
  return (await loadSetting("panDrelSkipTlsVerify", parseText, "")) === "1";
}

export interface PanDrelRequestOptions {
  method?: string;
  body?: unknown;
}

interface HttpAnswer {
  ok: boolean;
  status: number;
  status_text: string;
  body: string;
}

export function panDrelHeaders(apiKey: string): Record<string, string> {
  // One header: HTTP names are not case-sensitive, so two spellings arrive as the one value "k, k".
  const headers: Record<string, string> = { "X-API-Key": apiKey };
  const trimmed = apiKey.trim();
  if (trimmed.startsWith("ak-") || trimmed.startsWith("sk-")) headers.Authorization = `Bearer ${trimmed}`;
  return headers;
}

export function panDrelUrl(baseUrl: string, path: string): string {
  return baseUrl.replace(/\/+$/, "") + path;
}

export async function panDrelRequest<T = unknown>(
  baseUrl: string,
  apiKey: string,
  path: string,
  options: PanDrelRequestOptions = {},
): Promise<T> {
  const method = (options.method ?? "GET").toUpperCase();
  const withBody =
    ["POST", "PUT", "PATCH"].includes(method) &&
    options.body !== null &&
    typeof options.body === "object" &&
    Object.keys(options.body as object).length > 0;
  const answer = await invoke<HttpAnswer>("http_request", {
    request: {
      url: panDrelUrl(baseUrl, path),
      method,
      headers: panDrelHeaders(apiKey),
      body: withBody ? JSON.stringify(options.body) : null,
      skip_tls_verify: await panDrelSkipsTlsVerify(),
    },
  });
  if (!answer.ok) {
    const text = answer.body || answer.status_text;
    if (answer.status === 401 || answer.status === 403) {
      throw new Error(
        `[${answer.status}] Unauthorized for ${path}. Use an Admin or Api role API v2 key (Settings → AI Agents). Body: ${text}`,
      );
    }
    throw new Error(`[${answer.status}] ${text}`);
  }
  try {
    return JSON.parse(answer.body) as T;
  } catch {
    throw new Error(`Invalid JSON from ${path}`);
  }
}

// Whether secrets may go to this panel: over https with the certificate checked, or over plain
// http only to this machine.
export function secretsMayGoTo(url: string, skipTlsVerify: boolean): boolean {
  if (skipTlsVerify) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "https:") return true;
  if (parsed.protocol !== "http:") return false;
  const host = parsed.hostname.replace(/^\[|\]$/g, "");
  return host === "localhost" || host === "::1" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// A request on the saved connection, refused before anything is sent while none is saved.
export async function panDrelCall<T = unknown>(path: string, options: PanDrelRequestOptions = {}): Promise<T> {
  const { url, apiKey } = await readPanDrelConnection();
  if (!url || !apiKey) throw new Error("Pandrel is not configured");
  return panDrelRequest<T>(url, apiKey, path, options);
}

// The envelope the panel's answers come in.
export interface PanelEnvelope {
  isSuccess?: boolean;
  message?: string;
  returnObject?: unknown;
  data?: unknown;
}

export const asEnvelope = (a: unknown): PanelEnvelope | null =>
  typeof a === "object" && a !== null ? (a as PanelEnvelope) : null;

// The panel says "isSuccess": false with status 200 when it refuses; that is a failure as much
// as an HTTP error is. No answer (no connection) is no success either.
export function panelSucceeded(answer: unknown): boolean {
  const e = asEnvelope(answer);
  return e !== null && e.isSuccess !== false;
}

export function panelMessage(answer: unknown): string {
  const e = asEnvelope(answer);
  return typeof e?.message === "string" ? e.message : "";
}
