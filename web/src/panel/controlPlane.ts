// The control plane (workspaces, tenants, their VPS, the team, pairing) as the interface reaches
// it: requests through the core's `http_request`, retry, the endpoint functions with the
// normalized records they answer, and the cached answers the views fall back on.
import { invoke } from "../frame/bridge";
import { loadSetting, parseText } from "../frame/settings";
import { panDrelHeaders } from "../services/panDrel";

export const CP_PREFIX = "/api/v2.0/TarnixCp/";

export class CpHttpError extends Error {
  readonly status: number;
  constructor(status: number, text: string) {
    super(`[${status}] ${text}`);
    this.name = "CpHttpError";
    this.status = status;
  }
}

export interface CpRequestOptions {
  method?: string;
  body?: unknown;
}

export type CpRequest = <T = unknown>(
  baseUrl: string,
  apiKey: string,
  path: string,
  options?: CpRequestOptions,
) => Promise<T | null>;

interface HttpAnswer {
  ok: boolean;
  status: number;
  status_text: string;
  body: string;
}

// Exactly one "/" between the base and the path, whatever either brings.
export function cpJoin(baseUrl: string, path: string): string {
  const base = baseUrl.replace(/\/+$/, "");
  return path.startsWith("/") ? base + path : `${base}/${path}`;
}

export async function cpSkipsTlsVerify(): Promise<boolean> {
  return (await loadSetting("cpSkipTlsVerify", parseText, "")) === "1";
}

// Null for 401 and 403: the credential is not (or no longer) accepted, which is no failure to retry.
export const cpRequest: CpRequest = async <T>(
  baseUrl: string,
  apiKey: string,
  path: string,
  options: CpRequestOptions = {},
) => {
  const method = (options.method ?? "GET").toUpperCase();
  const withBody = ["POST", "PUT", "PATCH"].includes(method) && options.body !== undefined;
  const answer = await invoke<HttpAnswer>("http_request", {
    request: {
      url: cpJoin(baseUrl, path),
      method,
      headers: panDrelHeaders(apiKey),
      body: withBody ? JSON.stringify(options.body) : null,
      skip_tls_verify: await cpSkipsTlsVerify(),
    },
  });
  if (!answer.ok) {
    if (answer.status === 401 || answer.status === 403) return null;
    throw new CpHttpError(answer.status, answer.body || answer.status_text);
  }
  try {
    return JSON.parse(answer.body) as T;
  } catch {
    throw new CpHttpError(answer.status, `Invalid JSON from ${path}`);
  }
};

export type Sleep = (ms: number) => Promise<void>;
export const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export interface RetryOptions {
  attempts?: number;
  baseDelayMs?: number;
  sleep?: Sleep;
  isRetryable?: (error: unknown) => boolean;
}

const FINAL_STATUSES = [400, 401, 403, 404];

export function isRetryableError(error: unknown): boolean {
  return !(error instanceof CpHttpError && FINAL_STATUSES.includes(error.status));
}

export async function withRetry<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const attempts = Math.max(1, options.attempts ?? 3);
  const base = options.baseDelayMs ?? 300;
  const sleep = options.sleep ?? realSleep;
  const retryable = options.isRetryable ?? isRetryableError;
  for (let n = 0; ; n++) {
    if (n > 0) await sleep(base * 2 ** (n - 1));
    try {
      return await operation();
    } catch (error) {
      if (n + 1 >= attempts || !retryable(error)) throw error;
    }
  }
}

// `cpRequest` behind `withRetry`, as every call of the views but pairing uses it.
export function retryingRequest(sleep: Sleep = realSleep, request: CpRequest = cpRequest): CpRequest {
  return (baseUrl, apiKey, path, options) => withRetry(() => request(baseUrl, apiKey, path, options), { sleep });
}

// ---- normalized records ----

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = "") => (typeof v === "string" ? v : fallback);
const optStr = (v: unknown) => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number | undefined =>
  typeof v === "number" && Number.isFinite(v) ? Math.floor(v) : undefined;
const withOpt = <T extends object>(target: T, key: string, value: unknown): T => {
  if (value !== undefined) (target as Rec)[key] = value;
  return target;
};

export interface WorkspaceTenantRef {
  instanceId: string;
  tenantId: string;
  linkStatus: string;
}
export interface WorkspaceItem {
  id: string;
  name: string;
  status: string;
  tenants: WorkspaceTenantRef[];
}
export interface WorkspacePage {
  items: WorkspaceItem[];
  page: number;
  pageSize: number;
  total: number;
}
export interface SeatUsage {
  seatsMax: number;
  activeSeats: number;
  pendingSeats: number;
  usedSeats: number;
  availableSeats: number;
}
export interface OverviewTenant {
  instanceId: string;
  tenantId: string;
  endpoint: string;
  linkStatus: string;
  available: boolean;
  lastSeenAt?: string;
  lastSyncAt?: string;
}
export interface WorkspaceOverview {
  workspaceId: string;
  workspaceName: string;
  tenants: OverviewTenant[];
  seats?: SeatUsage;
}
export interface VpsStatusInfo {
  instanceId: string;
  serverId: string;
  status: string;
  observedAt: string;
  live: boolean;
}
export interface TeamMember {
  issuer: string;
  subject: string;
  email?: string;
  role: string;
  cpStatus: string;
  tenantOutcome?: string;
}
export interface ActivityEvent {
  at: string;
  actor: string;
  action: string;
  subject: string;
  detail?: string;
}
export interface ActivityPage {
  items: ActivityEvent[];
  page: number;
  pageSize: number;
  total: number;
}
export interface InviteResult {
  sent: boolean;
  throttled: boolean;
  resend: boolean;
  code?: string;
  expiresAt?: string;
  error?: string;
}
export interface GrantResult {
  ok: boolean;
  status: string;
  error?: string;
  invite?: InviteResult;
}
export interface RevokeResult {
  ok: boolean;
  status: string;
  error?: string;
}
export interface VpsPowerResult {
  action: string;
  status?: string;
  idempotent: boolean;
}
export interface PairCode {
  code: string;
  expiresAt?: string;
}
export interface PairResult {
  cpApiKey: string;
  expiresAt?: string;
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

export function normalizeWorkspacePage(raw: unknown): WorkspacePage | null {
  if (!isRec(raw)) return null;
  const items = list(raw.items)
    .filter(isRec)
    .map((w) => ({
      id: str(w.id),
      name: str(w.name),
      status: str(w.status, "unknown"),
      tenants: list(w.tenants)
        .filter(isRec)
        .map((t) => ({
          instanceId: str(t.instanceId),
          tenantId: str(t.tenantId),
          linkStatus: str(t.linkStatus, "unknown"),
        })),
    }));
  return {
    items,
    page: num(raw.page) ?? 1,
    pageSize: num(raw.pageSize) ?? items.length,
    total: num(raw.total) ?? items.length,
  };
}

export function normalizeSeats(raw: unknown): SeatUsage | null {
  if (!isRec(raw)) return null;
  const max = num(raw.seatsMax);
  const active = num(raw.activeSeats);
  const pending = num(raw.pendingSeats);
  if (max === undefined || active === undefined || pending === undefined) return null;
  const seatsMax = Math.max(0, max);
  const activeSeats = Math.max(0, active);
  const pendingSeats = Math.max(0, pending);
  const usedSeats = Math.max(0, num(raw.usedSeats) ?? activeSeats + pendingSeats);
  const availableSeats = Math.max(0, num(raw.availableSeats) ?? Math.max(0, seatsMax - usedSeats));
  return { seatsMax, activeSeats, pendingSeats, usedSeats, availableSeats };
}

export function normalizeOverview(raw: unknown): WorkspaceOverview | null {
  if (!isRec(raw)) return null;
  const out: WorkspaceOverview = {
    workspaceId: str(raw.workspaceId),
    workspaceName: str(raw.workspaceName),
    tenants: list(raw.tenants)
      .filter(isRec)
      .map((t) => {
        const tenant: OverviewTenant = {
          instanceId: str(t.instanceId),
          tenantId: str(t.tenantId),
          endpoint: str(t.endpoint),
          linkStatus: str(t.linkStatus, "unknown"),
          available: t.available === true,
        };
        withOpt(tenant, "lastSeenAt", optStr(t.lastSeenAt));
        return withOpt(tenant, "lastSyncAt", optStr(t.lastSyncAt));
      }),
  };
  const seats = normalizeSeats(raw.seats);
  if (seats) out.seats = seats;
  return out;
}

export function normalizeVpsStatus(raw: unknown): VpsStatusInfo | null {
  if (!isRec(raw) || typeof raw.instanceId !== "string") return null;
  return {
    instanceId: raw.instanceId,
    serverId: str(raw.serverId),
    status: str(raw.status, "unknown"),
    observedAt: str(raw.observedAt),
    live: raw.live === true,
  };
}

export function normalizeTeam(raw: unknown): TeamMember[] | null {
  const rows = Array.isArray(raw) ? raw : isRec(raw) && Array.isArray(raw.members) ? raw.members : null;
  if (!rows) return null;
  return rows.filter(isRec).map((m) => {
    const member: TeamMember = {
      issuer: str(m.issuer),
      subject: str(m.subject),
      role: str(m.role, "Member"),
      cpStatus: typeof m.cpStatus === "number" ? String(m.cpStatus) : str(m.cpStatus, "Unknown"),
    };
    withOpt(member, "email", optStr(m.email));
    return withOpt(member, "tenantOutcome", optStr(m.tenantOutcome));
  });
}

export function normalizeActivity(raw: unknown): ActivityPage | null {
  let rows: unknown[] | null = null;
  let page: number | undefined;
  let pageSize: number | undefined;
  let total: number | undefined;
  if (Array.isArray(raw)) rows = raw;
  else if (isRec(raw)) {
    rows = Array.isArray(raw.items) ? raw.items : Array.isArray(raw.events) ? raw.events : null;
    page = num(raw.page);
    pageSize = num(raw.pageSize);
    total = num(raw.total);
  }
  if (!rows) return null;
  const items = rows
    .filter(isRec)
    .map((e) =>
      withOpt<ActivityEvent>(
        { at: str(e.at), actor: str(e.actor), action: str(e.action), subject: str(e.subject) },
        "detail",
        optStr(e.detail),
      ),
    );
  return {
    items,
    page: Math.max(1, page ?? 1),
    pageSize: pageSize ?? items.length,
    total: Math.max(items.length, total ?? items.length),
  };
}

export function normalizeInvite(raw: unknown): InviteResult {
  const r = isRec(raw) ? raw : {};
  const error = optStr(r.error);
  const invite: InviteResult = {
    sent: r.sent === true,
    throttled: r.throttled === true || error === "INVITE_THROTTLED",
    resend: r.resend === true,
  };
  withOpt(invite, "code", optStr(r.code));
  withOpt(invite, "expiresAt", optStr(r.expiresAt));
  return withOpt(invite, "error", error);
}

export function normalizeGrant(raw: unknown): GrantResult | null {
  if (!isRec(raw)) return null;
  const out: GrantResult = { ok: raw.ok === true, status: str(raw.status, "Unknown") };
  withOpt(out, "error", optStr(raw.error));
  if (isRec(raw.invite)) out.invite = normalizeInvite(raw.invite);
  return out;
}

// ---- endpoint functions ----

const cut = (text: string, n: number) => text.slice(0, n);
const q = (v: string | number) => encodeURIComponent(String(v));

function query(pairs: [string, string | number | undefined][]): string {
  const given = pairs.filter(([, v]) => v !== undefined && v !== "") as [string, string | number][];
  return given.length ? "?" + given.map(([k, v]) => `${k}=${q(v)}`).join("&") : "";
}

// Read operations answer null on any failure.
async function read<T>(run: () => Promise<unknown>, normalize: (raw: unknown) => T | null): Promise<T | null> {
  try {
    const raw = await run();
    return raw === null ? null : normalize(raw);
  } catch {
    return null;
  }
}

export function listWorkspaces(
  request: CpRequest,
  baseUrl: string,
  key: string,
  qText?: string,
  status?: string,
  page?: number,
  pageSize?: number,
) {
  if (!baseUrl) return Promise.resolve(null);
  const path = `${CP_PREFIX}Workspaces${query([
    ["q", qText],
    ["status", status],
    ["page", page],
    ["pageSize", pageSize],
  ])}`;
  return read(() => request(baseUrl, key, path), normalizeWorkspacePage);
}

export function getOverview(request: CpRequest, baseUrl: string, key: string, workspaceId: string) {
  if (!baseUrl || !workspaceId) return Promise.resolve(null);
  return read(() => request(baseUrl, key, `${CP_PREFIX}Overview?workspaceId=${q(workspaceId)}`), normalizeOverview);
}

export function getVpsStatus(request: CpRequest, baseUrl: string, key: string, instanceId: string) {
  if (!baseUrl || !instanceId) return Promise.resolve(null);
  return read(() => request(baseUrl, key, `${CP_PREFIX}VpsStatus?instanceId=${q(instanceId)}`), normalizeVpsStatus);
}

export function vpsPower(
  request: CpRequest,
  baseUrl: string,
  key: string,
  instanceId: string,
  action: string,
  idempotencyKey: string,
) {
  if (!baseUrl || !instanceId || !action || !idempotencyKey) return Promise.resolve(null);
  return read(
    () =>
      request(baseUrl, key, `${CP_PREFIX}VpsPower`, { method: "POST", body: { instanceId, action, idempotencyKey } }),
    (raw): VpsPowerResult | null => {
      if (!isRec(raw)) return null;
      return withOpt<VpsPowerResult>(
        { action: str(raw.action, action), idempotent: raw.idempotent === true },
        "status",
        optStr(raw.status),
      );
    },
  );
}

export function getTeam(request: CpRequest, baseUrl: string, key: string, tenantId: string) {
  if (!baseUrl || !tenantId) return Promise.resolve(null);
  return read(() => request(baseUrl, key, `${CP_PREFIX}Team?tenantId=${q(tenantId)}`), normalizeTeam);
}

export function getSeats(request: CpRequest, baseUrl: string, key: string, tenantId: string) {
  if (!baseUrl || !tenantId) return Promise.resolve(null);
  return read(() => request(baseUrl, key, `${CP_PREFIX}Seats?tenantId=${q(tenantId)}`), normalizeSeats);
}

export interface GrantArgs {
  tenantId: string;
  issuer: string;
  subject: string;
  email?: string;
  displayName?: string;
  role: string;
  sendInvite?: boolean;
  ttlMinutes?: number;
}

export async function grantMember(
  request: CpRequest,
  baseUrl: string,
  key: string,
  a: GrantArgs,
): Promise<GrantResult | null> {
  if (!baseUrl || !a.tenantId || !a.issuer || !a.subject) return null;
  try {
    const raw = await request(baseUrl, key, `${CP_PREFIX}MembersGrant`, {
      method: "POST",
      body: {
        tenantId: a.tenantId,
        issuer: a.issuer,
        subject: a.subject,
        email: a.email,
        displayName: a.displayName,
        role: a.role,
        sendInvite: a.sendInvite === true,
        ttlMinutes: a.ttlMinutes,
      },
    });
    return raw === null ? null : normalizeGrant(raw);
  } catch (error) {
    if (!(error instanceof CpHttpError)) return null;
    if (error.status === 429) {
      return {
        ok: true,
        status: "Throttled",
        error: cut(error.message, 180),
        invite: { sent: false, throttled: true, resend: false, error: "INVITE_THROTTLED" },
      };
    }
    return { ok: false, status: "Rejected", error: cut(error.message, 180) };
  }
}

export interface ResendArgs {
  tenantId: string;
  issuer: string;
  subject: string;
  email?: string;
  ttlMinutes?: number;
}

export async function resendInvite(
  request: CpRequest,
  baseUrl: string,
  key: string,
  a: ResendArgs,
): Promise<InviteResult | null> {
  if (!baseUrl || !a.tenantId || !a.issuer || !a.subject) return null;
  try {
    const raw = await request(baseUrl, key, `${CP_PREFIX}InviteResend`, { method: "POST", body: { ...a } });
    return raw === null ? null : normalizeInvite(raw);
  } catch (error) {
    if (!(error instanceof CpHttpError)) return null;
    const throttled = error.status === 429;
    return { sent: false, throttled, resend: true, error: throttled ? "INVITE_THROTTLED" : cut(error.message, 180) };
  }
}

export async function revokeMember(
  request: CpRequest,
  baseUrl: string,
  key: string,
  a: { tenantId: string; issuer: string; subject: string; reason?: string },
): Promise<RevokeResult | null> {
  if (!baseUrl || !a.tenantId || !a.issuer || !a.subject) return null;
  try {
    const raw = await request(baseUrl, key, `${CP_PREFIX}MembersRevoke`, { method: "POST", body: { ...a } });
    if (!isRec(raw)) return null;
    return withOpt<RevokeResult>(
      { ok: raw.ok === true, status: str(raw.status, "Unknown") },
      "error",
      optStr(raw.error),
    );
  } catch (error) {
    if (!(error instanceof CpHttpError)) return null;
    return { ok: false, status: "Rejected", error: cut(error.message, 180) };
  }
}

export async function createPairCode(
  request: CpRequest,
  baseUrl: string,
  key: string,
  workspaceId: string,
  ttlMinutes = 30,
): Promise<PairCode | null> {
  if (!baseUrl || !workspaceId) return null;
  try {
    const raw = await request(baseUrl, key, `${CP_PREFIX}PairCodes`, {
      method: "POST",
      body: { workspaceId, ttlMinutes },
    });
    if (!isRec(raw) || typeof raw.code !== "string" || !raw.code) return null;
    return withOpt<PairCode>({ code: raw.code }, "expiresAt", optStr(raw.expiresAt));
  } catch (error) {
    if (error instanceof CpHttpError) throw error;
    return null;
  }
}

export function getActivity(
  request: CpRequest,
  baseUrl: string,
  key: string,
  workspaceId: string,
  type?: string,
  page?: number,
  pageSize?: number,
) {
  if (!baseUrl || !workspaceId) return Promise.resolve(null);
  const path = `${CP_PREFIX}ActivityFeed${query([
    ["workspaceId", workspaceId],
    ["type", type],
    ["page", page],
    ["pageSize", pageSize],
  ])}`;
  return read(() => request(baseUrl, key, path), normalizeActivity);
}

// Without a key and without retry: a code works once, and a second try would only be refused.
export async function pairDevice(
  request: CpRequest,
  baseUrl: string,
  code: string,
  deviceName: string,
): Promise<PairResult | null> {
  if (!baseUrl || !code || !deviceName) return null;
  const raw = await request(baseUrl, "", `${CP_PREFIX}Pair`, { method: "POST", body: { code, deviceName } });
  if (raw === null) return null;
  if (!isRec(raw) || typeof raw.cpApiKey !== "string" || !raw.cpApiKey)
    throw new Error("Pairing response carries no credential.");
  return withOpt<PairResult>({ cpApiKey: raw.cpApiKey }, "expiresAt", optStr(raw.expiresAt));
}

// ---- rate limits ----

export function retryAfterSeconds(error: unknown): number | undefined {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const status = /^\[(\d{3})\]/.exec(text);
  if (status && status[1] !== "429") return undefined;
  const rest = text.replace(/^\[\d{3}\]\s*/, "");
  try {
    const parsed = JSON.parse(rest) as unknown;
    if (!isRec(parsed)) return undefined;
    if (parsed.error !== "RATE_LIMITED" && parsed.error !== "TOO_MANY_ATTEMPTS") return undefined;
    const wait = parsed.retryAfterSeconds;
    if (typeof wait !== "number" || !Number.isFinite(wait)) return undefined;
    return Math.max(1, Math.floor(wait));
  } catch {
    return undefined;
  }
}

// ---- relative times ----

export type Now = () => number;

function parsed(time: string | undefined | null): number | undefined {
  if (!time) return undefined;
  const ms = Date.parse(time);
  return Number.isNaN(ms) ? undefined : ms;
}

export function isStale(time: string | undefined | null, maxMinutes = 1440, now: Now = Date.now): boolean {
  const at = parsed(time);
  return at !== undefined && now() - at > maxMinutes * 60_000;
}

export function ageText(time: string | undefined | null, now: Now = Date.now): string {
  const at = parsed(time);
  if (at === undefined) return "unknown";
  const minutes = Math.max(0, Math.floor((now() - at) / 60_000));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

export function remainingText(time: string | undefined | null, now: Now = Date.now): string {
  const at = parsed(time);
  if (at === undefined) return "unknown";
  const left = at - now();
  if (left <= 0) return "expired";
  const days = Math.floor(left / 86_400_000);
  if (days >= 1) return `${days}d left`;
  const hours = Math.floor(left / 3_600_000);
  if (hours >= 1) return `${hours}h left`;
  return `${Math.max(1, Math.floor(left / 60_000))}m left`;
}

// ---- cached answers ----

export interface Cached<T> {
  data: T;
  observedAt: string;
}

export function cacheKey(prefix: string, ...ids: string[]): string {
  const parts = ids.map((id) => id.trim()).filter(Boolean);
  return [prefix, ...parts].join(":");
}

export function readCached<T>(
  text: string | null | undefined,
  normalize: (raw: unknown) => T | null,
): Cached<T> | null {
  if (typeof text !== "string") return null;
  try {
    const raw = JSON.parse(text) as unknown;
    if (!isRec(raw) || typeof raw.observedAt !== "string") return null;
    const data = normalize(raw.data);
    return data === null ? null : { data, observedAt: raw.observedAt };
  } catch {
    return null;
  }
}

export async function loadCached<T>(key: string, normalize: (raw: unknown) => T | null): Promise<Cached<T> | null> {
  try {
    return readCached(await invoke<string | null>("get_setting", { key }), normalize);
  } catch {
    return null;
  }
}

export function saveCached(key: string, data: unknown, now: Now = Date.now): void {
  invoke("save_setting", { key, value: JSON.stringify({ data, observedAt: new Date(now()).toISOString() }) }).catch(
    () => {},
  );
}
