// The account session: a browser sign-in with OAuth 2.0 and PKCE (S256), whose callback comes
// back as a "tarnix://auth/callback" link, or an exchange of an account API key; either gives
// one bundle, kept only in the credential store, refreshed before it expires and revoked at
// sign-out. Every request goes through the core's `http_request` with the certificate checked.
import { bytesToBase64 } from "../../frame/base64";
import type { CredentialStore } from "../../services/credentials";

export const CLIENT_ID = "tarnix-desktop";
export const REDIRECT_URI = "tarnix://auth/callback";
export const DEFAULT_SCOPE = "openid profile console";
export const DEFAULT_LIFETIME_S = 3600;
export const REFRESH_MARGIN_MS = 60_000;
export const PENDING_TTL_MS = 600_000;
export const SESSION_KEY = "ostraSession";
export const DEFAULT_BASE_URL = "https://tarnix.dev";

export type LoginMethod = "oauth" | "api-key";

export interface SessionBundle {
  version: 1;
  baseUrl: string;
  userId: string;
  accessToken: string;
  refreshToken: string;
  scope: string;
  loginMethod: LoginMethod;
  obtainedAt: number;
  expiresAt: number;
}

export class AccountError extends Error {
  constructor(
    readonly code: string,
    readonly status: number,
    readonly description: string,
  ) {
    super(description || code);
    this.name = "AccountError";
  }
}

export const STORAGE_FAILED_TEXT =
  "The system refused access to the saved session in the desktop keyring. Unlock the keyring and allow access when it asks; " +
  "after a refusal, open the keyring manager (Passwords and Keys), allow this application's entry under the login keyring, " +
  "and sign in again.";

const fixed = {
  notJson: (status: number) => new AccountError("invalid_response", status, "The server did not return JSON."),
  missingFields: (status: number) =>
    new AccountError(
      "invalid_response",
      status,
      "The token response is missing access_token, refresh_token or user_id.",
    ),
  openFailed: () => new AccountError("open_failed", 0, "No browser opener is available."),
  missingApiKey: () => new AccountError("missing_api_key", 0, "Enter an API key first."),
  noSession: () => new AccountError("no_session", 0, "Not signed in."),
  sessionExpired: () =>
    new AccountError("session_expired", 401, "The session was revoked or its refresh token was reused. Sign in again."),
  unauthorized: () => new AccountError("unauthorized", 401, "The server rejected the access token."),
  storageFailed: () => new AccountError("storage_failed", 0, STORAGE_FAILED_TEXT),
};

// ---- the account service's address ----

export function isLoopbackHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  return h === "localhost" || h === "127.0.0.1";
}

// The setting's text without trailing slashes, blank meaning the family's web host. Tokens go
// there, so only https is taken, or plain http to this machine.
export function resolveBaseUrl(
  setting: string | null | undefined,
): { ok: true; url: string } | { ok: false; error: AccountError } {
  const text = (setting ?? "").trim().replace(/\/+$/, "");
  if (!text) return { ok: true, url: DEFAULT_BASE_URL };
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return { ok: false, error: badBase(text) };
  }
  const allowed = parsed.protocol === "https:" || (parsed.protocol === "http:" && isLoopbackHost(parsed.hostname));
  if (!allowed || parsed.username || parsed.password || parsed.search || parsed.hash)
    return { ok: false, error: badBase(text) };
  return { ok: true, url: text };
}

const badBase = (text: string) =>
  new AccountError(
    "invalid_base_url",
    0,
    `The account service address "${text}" is refused: use https://, or http:// to 127.0.0.1 or localhost.`,
  );

// ---- PKCE ----

export function base64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export interface Pkce {
  verifier: string;
  state: string;
  challenge: string;
}

export async function makePkce(crypto: Crypto = globalThis.crypto): Promise<Pkce> {
  const verifier = base64Url(crypto.getRandomValues(new Uint8Array(64)));
  const state = base64Url(crypto.getRandomValues(new Uint8Array(32)));
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, state, challenge: base64Url(new Uint8Array(digest)) };
}

// ---- the stored bundle ----

export function parseBundle(text: string | null): SessionBundle | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const nonEmpty = (v: unknown) => typeof v === "string" && v !== "";
  if (!nonEmpty(r.accessToken) || !nonEmpty(r.refreshToken) || !nonEmpty(r.userId)) return null;
  if (typeof r.expiresAt !== "number" || !Number.isFinite(r.expiresAt)) return null;
  const base = resolveBaseUrl(typeof r.baseUrl === "string" ? r.baseUrl : "");
  if (!base.ok) return null;
  return {
    version: 1,
    baseUrl: base.url,
    userId: r.userId as string,
    accessToken: r.accessToken as string,
    refreshToken: r.refreshToken as string,
    scope: typeof r.scope === "string" ? r.scope : "",
    loginMethod: r.loginMethod === "api-key" ? "api-key" : "oauth",
    obtainedAt: typeof r.obtainedAt === "number" && Number.isFinite(r.obtainedAt) ? r.obtainedAt : 0,
    expiresAt: r.expiresAt,
  };
}

// ---- callback links ----

export type CallbackParse =
  | { ok: true; code: string; state: string }
  | { ok: false; reason: "invalid-url" | "unknown-action" | "missing-code" | "missing-state" }
  | { ok: false; reason: "authorization-error"; error: string; description: string };

export function parseCallback(text: string): CallbackParse {
  const trimmed = text.trim();
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):(?:\/\/)?([^?#]*)(?:\?([^#]*))?/.exec(trimmed);
  if (!m || m[1].toLowerCase() !== "tarnix") return { ok: false, reason: "invalid-url" };
  if (m[2].replace(/^\/+|\/+$/g, "").toLowerCase() !== "auth/callback") return { ok: false, reason: "unknown-action" };
  let q: URLSearchParams;
  try {
    q = new URLSearchParams(m[3] ?? "");
  } catch {
    return { ok: false, reason: "invalid-url" };
  }
  const error = q.get("error");
  if (error) return { ok: false, reason: "authorization-error", error, description: q.get("error_description") ?? "" };
  const code = q.get("code");
  if (!code) return { ok: false, reason: "missing-code" };
  const state = q.get("state");
  if (!state) return { ok: false, reason: "missing-state" };
  return { ok: true, code, state };
}

export type CallbackResult =
  | { ok: true; session: SessionBundle }
  | { ok: false; reason: "invalid-link" | "exchange-failed"; detail: string }
  | { ok: false; reason: "no-pending" | "state-mismatch" };

// ---- the runtime ----

export interface HttpAnswer {
  ok: boolean;
  status: number;
  status_text?: string;
  body: string;
}

export type Invoker = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type SessionReason = "signed-in" | "refreshed" | "session-expired" | "signed-out";
export type Listener = (e: { session: SessionBundle | null; reason: SessionReason }) => void;

export interface PendingLogin {
  verifier: string;
  state: string;
  createdAt: number;
}

export interface AccountRuntimeOptions {
  store: CredentialStore;
  invoker: Invoker;
  openExternal?: ((url: string) => Promise<void>) | null;
  baseUrl?: string | null;
  now?: () => number;
  pendingTtlMs?: number;
  crypto?: Crypto;
}

export interface RequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
}

const INVALID_GRANT = /invalid_grant|invalid or revoked|already used/i;

function form(fields: Record<string, string>): string {
  return new URLSearchParams(fields).toString();
}

function failedAnswer(answer: HttpAnswer): AccountError {
  let json: Record<string, unknown> | null = null;
  try {
    const v = JSON.parse(answer.body);
    if (typeof v === "object" && v !== null) json = v as Record<string, unknown>;
  } catch {
    json = null;
  }
  const str = (v: unknown) => (typeof v === "string" && v ? v : "");
  const code = str(json?.error) || str(json?.title) || "http_error";
  const description =
    str(json?.error_description) || str(json?.detail) || str(json?.message) || answer.body || `HTTP ${answer.status}`;
  return new AccountError(code, answer.status, description);
}

interface TokenAnswer {
  accessToken: string;
  refreshToken: string;
  userId: string;
  lifetimeS: number;
  scope: string;
}

function tokenAnswer(answer: HttpAnswer): TokenAnswer {
  let v: unknown;
  try {
    v = JSON.parse(answer.body);
  } catch {
    throw fixed.notJson(answer.status);
  }
  if (typeof v !== "object" || v === null) throw fixed.notJson(answer.status);
  const r = v as Record<string, unknown>;
  const str = (a: unknown, b: unknown) => (typeof a === "string" && a ? a : typeof b === "string" && b ? b : "");
  const accessToken = str(r.access_token, r.accessToken);
  const refreshToken = str(r.refresh_token, r.refreshToken);
  const userId = str(r.user_id, r.userId);
  if (!accessToken || !refreshToken || !userId) throw fixed.missingFields(answer.status);
  const e = typeof r.expires_in === "number" ? r.expires_in : typeof r.expiresIn === "number" ? r.expiresIn : NaN;
  const lifetimeS = Number.isFinite(e) && e > 0 ? e : DEFAULT_LIFETIME_S;
  return { accessToken, refreshToken, userId, lifetimeS, scope: typeof r.scope === "string" ? r.scope : "" };
}

function absoluteUrl(path: string): URL | null {
  if (!/^https?:\/\//i.test(path)) return null;
  try {
    return new URL(path);
  } catch {
    return null;
  }
}

export class AccountRuntime {
  readonly store: CredentialStore;
  readonly invoker: Invoker;
  readonly openExternal: ((url: string) => Promise<void>) | null;
  readonly baseUrl: string;
  readonly now: () => number;
  readonly pendingTtlMs: number;
  session: SessionBundle | null = null;
  pending: PendingLogin | null = null;
  refreshInFlight: Promise<SessionBundle> | null = null;
  readonly listeners = new Set<Listener>();
  private readonly baseError: AccountError | null;
  private readonly crypto: Crypto | undefined;
  private loaded = false;

  constructor(o: AccountRuntimeOptions) {
    this.store = o.store;
    this.invoker = o.invoker;
    this.openExternal = o.openExternal ?? null;
    const base = resolveBaseUrl(o.baseUrl);
    this.baseUrl = base.ok ? base.url : DEFAULT_BASE_URL;
    this.baseError = base.ok ? null : base.error;
    this.now = o.now ?? (() => Date.now());
    this.pendingTtlMs = o.pendingTtlMs ?? PENDING_TTL_MS;
    this.crypto = o.crypto;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(reason: SessionReason): void {
    for (const l of [...this.listeners]) l({ session: this.session, reason });
  }

  // The stored bundle, read once; a present text that is not a bundle is deleted.
  async load(): Promise<SessionBundle | null> {
    if (this.loaded) return this.session;
    const text = await this.store.get(SESSION_KEY);
    const bundle = parseBundle(text);
    if (text && !bundle) await this.store.delete(SESSION_KEY);
    // A sign-in that finished while the store was read wins over what was read.
    if (!this.loaded) {
      this.session = bundle;
      this.loaded = true;
    }
    return this.session;
  }

  getCached(): SessionBundle | null {
    return this.session;
  }

  private async http(
    url: string,
    method: string,
    headers: Record<string, string>,
    body: string | null,
  ): Promise<HttpAnswer> {
    const answer = (await this.invoker("http_request", {
      request: { url, method, headers, body, skip_tls_verify: false },
    })) as HttpAnswer;
    return {
      ok: answer.ok === true,
      status: answer.status ?? 0,
      status_text: answer.status_text,
      body: answer.body ?? "",
    };
  }

  private async postForm(base: string, path: string, fields: Record<string, string>): Promise<HttpAnswer> {
    return this.http(
      base + path,
      "POST",
      { "Content-Type": "application/x-www-form-urlencoded", Accept: "application/json" },
      form(fields),
    );
  }

  private async persist(bundle: SessionBundle): Promise<void> {
    if (!(await this.store.save(SESSION_KEY, JSON.stringify(bundle)))) throw fixed.storageFailed();
    this.session = bundle;
    this.loaded = true;
  }

  private bundleFrom(t: TokenAnswer, base: string, method: LoginMethod, oldScope = ""): SessionBundle {
    const obtainedAt = this.now();
    return {
      version: 1,
      baseUrl: base,
      userId: t.userId,
      accessToken: t.accessToken,
      refreshToken: t.refreshToken,
      scope: t.scope || oldScope,
      loginMethod: method,
      obtainedAt,
      expiresAt: obtainedAt + t.lifetimeS * 1000,
    };
  }

  async startBrowserLogin(scope?: string): Promise<string> {
    if (this.baseError) throw this.baseError;
    const p = await makePkce(this.crypto);
    this.pending = { verifier: p.verifier, state: p.state, createdAt: this.now() };
    const q = new URLSearchParams({
      response_type: "code",
      client_id: CLIENT_ID,
      redirect_uri: REDIRECT_URI,
      code_challenge: p.challenge,
      code_challenge_method: "S256",
      scope: scope || DEFAULT_SCOPE,
      state: p.state,
    });
    const url = `${this.baseUrl}/oauth/authorize?${q.toString()}`;
    if (!this.openExternal) {
      this.pending = null;
      throw fixed.openFailed();
    }
    try {
      await this.openExternal(url);
    } catch (e) {
      this.pending = null;
      throw e;
    }
    return url;
  }

  hasPendingLogin(): boolean {
    return this.pending !== null;
  }

  cancelBrowserLogin(): void {
    this.pending = null;
  }

  pendingIsFresh(): boolean {
    return this.pending !== null && this.now() - this.pending.createdAt < this.pendingTtlMs;
  }

  async handleCallback(url: string): Promise<CallbackResult> {
    const parsed = parseCallback(url);
    if (!parsed.ok) {
      const detail = parsed.reason === "authorization-error" ? parsed.description || parsed.error : parsed.reason;
      return { ok: false, reason: "invalid-link", detail };
    }
    if (!this.pendingIsFresh()) {
      this.pending = null;
      return { ok: false, reason: "no-pending" };
    }
    if (parsed.state !== this.pending!.state) return { ok: false, reason: "state-mismatch" };
    const verifier = this.pending!.verifier;
    this.pending = null;
    try {
      const answer = await this.postForm(this.baseUrl, "/oauth/token", {
        grant_type: "authorization_code",
        code: parsed.code,
        client_id: CLIENT_ID,
        redirect_uri: REDIRECT_URI,
        code_verifier: verifier,
      });
      if (!answer.ok) throw failedAnswer(answer);
      const bundle = this.bundleFrom(tokenAnswer(answer), this.baseUrl, "oauth");
      await this.persist(bundle);
      this.notify("signed-in");
      return { ok: true, session: bundle };
    } catch (e) {
      return { ok: false, reason: "exchange-failed", detail: e instanceof Error ? e.message : String(e) };
    }
  }

  async signInWithApiKey(key: string): Promise<SessionBundle> {
    if (!key.trim()) throw fixed.missingApiKey();
    if (this.baseError) throw this.baseError;
    const answer = await this.http(
      `${this.baseUrl}/api/v2/Auth/ApiKeySession`,
      "POST",
      { "Content-Type": "application/json", Accept: "application/json", "X-API-Key": key.trim() },
      "{}",
    );
    if (!answer.ok) throw failedAnswer(answer);
    const bundle = this.bundleFrom(tokenAnswer(answer), this.baseUrl, "api-key");
    await this.persist(bundle);
    this.notify("signed-in");
    return bundle;
  }

  async ensureSession(): Promise<SessionBundle | null> {
    const bundle = await this.load();
    if (!bundle) return null;
    if (bundle.expiresAt - this.now() <= REFRESH_MARGIN_MS) return this.refresh();
    return bundle;
  }

  // One refresh at a time: a refresh token used twice would revoke the whole session.
  refresh(): Promise<SessionBundle> {
    if (!this.refreshInFlight) {
      this.refreshInFlight = this.doRefresh().finally(() => {
        this.refreshInFlight = null;
      });
    }
    return this.refreshInFlight;
  }

  private async doRefresh(): Promise<SessionBundle> {
    const old = await this.load();
    if (!old) throw fixed.noSession();
    try {
      const answer = await this.postForm(old.baseUrl, "/oauth/token", {
        grant_type: "refresh_token",
        refresh_token: old.refreshToken,
        client_id: CLIENT_ID,
      });
      if (!answer.ok) throw failedAnswer(answer);
      const bundle = this.bundleFrom(tokenAnswer(answer), old.baseUrl, old.loginMethod, old.scope);
      await this.persist(bundle);
      this.notify("refreshed");
      return bundle;
    } catch (e) {
      const err = e instanceof AccountError ? e : null;
      const text = e instanceof Error ? e.message : String(e);
      if (err?.code === "invalid_grant" || INVALID_GRANT.test(text) || INVALID_GRANT.test(err?.description ?? "")) {
        await this.store.delete(SESSION_KEY);
        this.session = null;
        this.notify("session-expired");
        throw fixed.sessionExpired();
      }
      throw e;
    }
  }

  authorizedHeaders(): { Authorization: string; UserId: string } | null {
    const s = this.session;
    return s ? { Authorization: `Bearer ${s.accessToken}`, UserId: s.userId } : null;
  }

  // The token goes only to the service that issued it: an absolute URL elsewhere is refused
  // before anything, a refresh included, is sent.
  async authorizedRequest(path: string, init: RequestInit = {}): Promise<HttpAnswer> {
    const stored = await this.load();
    if (!stored) throw fixed.noSession();
    const absolute = absoluteUrl(path);
    if (/^[a-z][a-z0-9+.-]*:/i.test(path) && !absolute) {
      throw new AccountError(
        "foreign_origin",
        0,
        `Refused to send the session to ${path}: only ${new URL(stored.baseUrl).origin} receives it.`,
      );
    }
    if (absolute && absolute.origin !== new URL(stored.baseUrl).origin) {
      throw new AccountError(
        "foreign_origin",
        0,
        `Refused to send the session to ${absolute.origin}: only ${new URL(stored.baseUrl).origin} receives it.`,
      );
    }
    const session = await this.ensureSession();
    if (!session) throw fixed.noSession();
    const method = (init.method ?? "GET").toUpperCase();
    const isObject = typeof init.body === "object" && init.body !== null;
    const body =
      init.body === undefined || init.body === null ? null : isObject ? JSON.stringify(init.body) : String(init.body);
    const send = (s: SessionBundle) => {
      const url = absolute ? absolute.toString() : s.baseUrl + (path.startsWith("/") ? path : `/${path}`);
      const headers: Record<string, string> = {
        ...(isObject ? { "Content-Type": "application/json" } : {}),
        ...(init.headers ?? {}),
        Authorization: `Bearer ${s.accessToken}`,
        UserId: s.userId,
      };
      return this.http(url, method, headers, body);
    };
    const first = await send(session);
    if (first.status !== 401) return first;
    const renewed = await this.refresh();
    const second = await send(renewed);
    if (second.status === 401) throw fixed.unauthorized();
    return second;
  }

  async probeProtected(path: string): Promise<{ path: string; status: number; refreshed: boolean }> {
    const before = (await this.load())?.accessToken ?? null;
    try {
      const answer = await this.authorizedRequest(path);
      return { path, status: answer.status, refreshed: (this.session?.accessToken ?? null) !== before };
    } catch (e) {
      return {
        path,
        status: e instanceof AccountError ? e.status : 0,
        refreshed: (this.session?.accessToken ?? null) !== before,
      };
    }
  }

  async signOut(): Promise<{ revoked: boolean }> {
    const bundle = await this.load();
    let revoked = false;
    if (bundle) {
      try {
        const answer = await this.postForm(bundle.baseUrl, "/oauth/revoke", {
          token: bundle.refreshToken,
          token_type_hint: "refresh_token",
          client_id: CLIENT_ID,
        });
        revoked = answer.ok;
      } catch {
        revoked = false;
      }
    }
    await this.store.delete(SESSION_KEY);
    this.session = null;
    this.notify("signed-out");
    return { revoked };
  }
}
