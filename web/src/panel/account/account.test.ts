// @vitest-environment node
// The account runtime against the fake account service of tests/support (a real HTTP server),
// with an invoker that plays `http_request` through Node's fetch.
import { beforeEach, describe, expect, it } from "vitest";
import type { CredentialStore } from "../../services/credentials";
import {
  AccountRuntime,
  parseBundle,
  parseCallback,
  resolveBaseUrl,
  SESSION_KEY,
  STORAGE_FAILED_TEXT,
  type Invoker,
} from "./account";
import { fakePanelServer } from "../../testSupport/fakePanelServer";

const panel = fakePanelServer();
const control = panel.control;

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
}

function fetchInvoker(sent: Sent[]): Invoker {
  return async (cmd, args) => {
    if (cmd !== "http_request") throw new Error(`unexpected ${cmd}`);
    const r = args.request as Sent;
    sent.push(r);
    const answer = await fetch(r.url, {
      method: r.method,
      headers: r.headers,
      body: r.body ?? undefined,
      redirect: "manual",
    });
    return { ok: answer.ok, status: answer.status, status_text: answer.statusText, body: await answer.text() };
  };
}

function memoryStore(
  initial: Record<string, string> = {},
  refuseSaves = false,
): CredentialStore & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial));
  return {
    mode: "keychain",
    items,
    async save(k, v) {
      if (refuseSaves) return false;
      items.set(k, v);
      return true;
    },
    async get(k) {
      return items.get(k) ?? null;
    },
    async delete(k) {
      return items.delete(k);
    },
  };
}

// The browser's part: follow the authorization URL to its redirect, as the user's browser would.
async function authorize(url: string): Promise<string> {
  const r = await fetch(url, { redirect: "manual" });
  return r.headers.get("location") ?? "";
}

function runtime(o: { store?: ReturnType<typeof memoryStore>; now?: () => number } = {}) {
  const sent: Sent[] = [];
  const store = o.store ?? memoryStore();
  const opened: string[] = [];
  const rt = new AccountRuntime({
    store,
    invoker: fetchInvoker(sent),
    openExternal: async (u) => void opened.push(u),
    baseUrl: panel.base + "/",
    now: o.now,
  });
  return { rt, sent, store, opened };
}

async function signIn(r: ReturnType<typeof runtime>) {
  const url = await r.rt.startBrowserLogin();
  return r.rt.handleCallback(await authorize(url));
}

beforeEach(async () => {
  await control("PUT", "/__fake/state", { tokenVariant: "", accountLifetime: 3600 });
  await control("PUT", "/__fake/routes", []);
});

describe("browser sign-in", () => {
  it("sends S256 and a fresh state, and the exchange stores the bundle under the credential only", async () => {
    const r = runtime();
    const url = new URL(await r.rt.startBrowserLogin());
    expect(url.origin + url.pathname).toBe(`${panel.base}/oauth/authorize`);
    const q = Object.fromEntries(url.searchParams);
    expect(q).toMatchObject({
      response_type: "code",
      client_id: "tarnix-desktop",
      redirect_uri: "tarnix://auth/callback",
      code_challenge_method: "S256",
      scope: "openid profile console",
    });
    expect(q.state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(r.opened).toEqual([url.toString()]);
    const result = await r.rt.handleCallback(await authorize(url.toString()));
    expect(result.ok).toBe(true);
    const stored = parseBundle(r.store.items.get(SESSION_KEY)!)!;
    expect(stored).toMatchObject({
      version: 1,
      baseUrl: panel.base,
      userId: "user-42",
      loginMethod: "oauth",
      scope: "openid profile console",
    });
    expect(stored.expiresAt - stored.obtainedAt).toBe(3_600_000);
    const exchange = r.sent.find((s) => s.url.endsWith("/oauth/token"))!;
    expect(exchange.headers["Content-Type"]).toBe("application/x-www-form-urlencoded");
    expect(new URLSearchParams(exchange.body!).get("grant_type")).toBe("authorization_code");
  });

  it.each([
    [
      "no user_id",
      { tokenVariant: "no_user_id" },
      "The token response is missing access_token, refresh_token or user_id.",
    ],
    ["not JSON", { tokenVariant: "not_json" }, "The server did not return JSON."],
  ])("a token answer with %s fails the exchange with its text", async (_what, state, detail) => {
    await control("PUT", "/__fake/state", state);
    const r = runtime();
    expect(await signIn(r)).toEqual({ ok: false, reason: "exchange-failed", detail });
    expect(r.store.items.has(SESSION_KEY)).toBe(false);
  });

  it("expires_in 0 gives a bundle valid for 3,600 s", async () => {
    await control("PUT", "/__fake/state", { accountLifetime: 0 });
    const r = runtime({ now: () => 1_000_000 });
    const result = await signIn(r);
    expect(result.ok && result.session.expiresAt).toBe(1_000_000 + 3_600_000);
  });

  it("a foreign state is refused and keeps the pending sign-in; a late callback finds none", async () => {
    let now = 5_000;
    const r = runtime({ now: () => now });
    const link = await authorize(await r.rt.startBrowserLogin());
    const foreign = link.replace(/state=[^&]+/, "state=someone-else");
    expect(await r.rt.handleCallback(foreign)).toEqual({ ok: false, reason: "state-mismatch" });
    expect((await r.rt.handleCallback(link)).ok).toBe(true);
    await r.rt.startBrowserLogin();
    now += 11 * 60_000;
    expect(await r.rt.handleCallback(link)).toEqual({ ok: false, reason: "no-pending" });
    expect(r.rt.hasPendingLogin()).toBe(false);
  });

  it("a refused keychain write fails with the keyring text and stores nothing", async () => {
    const r = runtime({ store: memoryStore({}, true) });
    expect(await signIn(r)).toEqual({ ok: false, reason: "exchange-failed", detail: STORAGE_FAILED_TEXT });
    expect(r.rt.getCached()).toBeNull();
  });
});

describe("the session in use", () => {
  it("two protected calls near expiry make one refresh, and both succeed", async () => {
    await control("PUT", "/__fake/state", { accountLifetime: 30 });
    const r = runtime();
    expect((await signIn(r)).ok).toBe(true);
    const before = (await control("GET", "/__fake/state")).account.tokenRequests;
    const [a, b] = await Promise.all([
      r.rt.probeProtected("/api/v2/Profile/GetUserProfile"),
      r.rt.probeProtected("/api/v2/Profile/GetUserProfile"),
    ]);
    expect([a.status, b.status]).toEqual([200, 200]);
    expect(a.refreshed && b.refreshed).toBe(true);
    expect((await control("GET", "/__fake/state")).account.tokenRequests - before).toBe(1);
    const profile = r.sent.filter((s) => s.url.endsWith("/GetUserProfile"));
    expect(
      profile.every(
        (s) => s.headers.Authorization === `Bearer ${r.rt.session!.accessToken}` && s.headers.UserId === "user-42",
      ),
    ).toBe(true);
  });

  it.each([
    ["another origin", "http://127.0.0.2:1/api/v2/Profile/GetUserProfile"],
    ["another scheme", "file:///etc/passwd"],
  ])("an absolute URL on %s is refused and nothing is sent", async (_what, url) => {
    const r = runtime();
    expect((await signIn(r)).ok).toBe(true);
    r.sent.length = 0;
    await expect(r.rt.authorizedRequest(url)).rejects.toMatchObject({ code: "foreign_origin" });
    expect(r.sent).toEqual([]);
  });

  it("an absolute URL on the bundle's own origin is sent as it is", async () => {
    const r = runtime();
    expect((await signIn(r)).ok).toBe(true);
    const answer = await r.rt.authorizedRequest(`${panel.base}/api/v2/Profile/GetUserProfile`);
    expect(answer.status).toBe(200);
  });

  it("a reused refresh token expires the session and deletes the bundle", async () => {
    const r = runtime();
    expect((await signIn(r)).ok).toBe(true);
    const stale = r.rt.session!.refreshToken;
    await r.rt.refresh();
    // The stored bundle goes back to the used token, as a second copy of the app would hold it.
    r.rt.session = { ...r.rt.session!, refreshToken: stale };
    const reasons: string[] = [];
    r.rt.subscribe((e) => reasons.push(e.reason));
    await expect(r.rt.refresh()).rejects.toMatchObject({ code: "session_expired", status: 401 });
    expect(reasons).toEqual(["session-expired"]);
    expect(r.store.items.has(SESSION_KEY)).toBe(false);
  });

  it("sign-out revokes the refresh token and deletes the bundle", async () => {
    const r = runtime();
    expect((await signIn(r)).ok).toBe(true);
    const token = r.rt.session!.refreshToken;
    expect(await r.rt.signOut()).toEqual({ revoked: true });
    const revoked = (await control("GET", "/__fake/state")).account.revoked.at(-1);
    expect(revoked).toEqual({ token, hint: "refresh_token", client_id: "tarnix-desktop" });
    expect(r.store.items.has(SESSION_KEY)).toBe(false);
  });

  it("an API key gives the same bundle, marked api-key; a wrong one fails with the server's text", async () => {
    const r = runtime();
    await expect(r.rt.signInWithApiKey("  ")).rejects.toMatchObject({ code: "missing_api_key" });
    await expect(r.rt.signInWithApiKey("wrong")).rejects.toMatchObject({
      code: "unauthorized",
      status: 401,
      message: "Unknown API key.",
    });
    const bundle = await r.rt.signInWithApiKey("acct-key-1");
    expect(bundle.loginMethod).toBe("api-key");
    expect(r.sent.at(-1)!.headers["X-API-Key"]).toBe("acct-key-1");
  });
});

describe("stored bundles, links and addresses", () => {
  it.each([
    ["text expiresAt", { expiresAt: "2099" }],
    ["no userId", { userId: "" }],
    ["a panel.base on plain http elsewhere", { baseUrl: "http://example.org" }],
  ])("a stored bundle with %s is deleted at load", async (_what, change) => {
    const good = {
      version: 1,
      baseUrl: "https://a.example",
      userId: "u",
      accessToken: "a",
      refreshToken: "r",
      scope: "",
      loginMethod: "oauth",
      obtainedAt: 1,
      expiresAt: 2,
    };
    const store = memoryStore({ [SESSION_KEY]: JSON.stringify({ ...good, ...change }) });
    const r = runtime({ store });
    expect(await r.rt.load()).toBeNull();
    expect(store.items.has(SESSION_KEY)).toBe(false);
  });

  it("reads a missing obtainedAt as 0 and any other method as oauth", () => {
    expect(
      parseBundle(
        JSON.stringify({
          baseUrl: "",
          userId: "u",
          accessToken: "a",
          refreshToken: "r",
          expiresAt: 5,
          loginMethod: "x",
        }),
      ),
    ).toMatchObject({ obtainedAt: 0, loginMethod: "oauth", baseUrl: "https://tarnix.dev" });
  });

  it.each([
    ["tarnix://auth/callback?code=c&state=s", { ok: true, code: "c", state: "s" }],
    ["  TARNIX:/Auth/Callback/?code=c&state=s ", { ok: true, code: "c", state: "s" }],
    [
      "tarnix://auth/callback?error=access_denied&error_description=No",
      { ok: false, reason: "authorization-error", error: "access_denied", description: "No" },
    ],
    ["tarnix://pair?code=c", { ok: false, reason: "unknown-action" }],
    ["https://auth/callback?code=c&state=s", { ok: false, reason: "invalid-url" }],
    ["tarnix://auth/callback?state=s", { ok: false, reason: "missing-code" }],
    ["tarnix://auth/callback?code=c", { ok: false, reason: "missing-state" }],
  ])("callback %s", (link, want) => expect(parseCallback(link)).toEqual(want));

  it.each([
    ["", "https://tarnix.dev"],
    ["https://acct.example///", "https://acct.example"],
    ["http://127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["http://localhost:9", "http://localhost:9"],
    ["http://acct.example", null],
    ["ftp://acct.example", null],
    ["https://user:pw@acct.example", null],
    ["not a url", null],
  ])("base URL %j -> %j", (text, want) => {
    const r = resolveBaseUrl(text);
    expect(r.ok ? r.url : null).toBe(want);
  });

  it("a refused panel.base URL sends nothing at sign-in", async () => {
    const sent: Sent[] = [];
    const rt = new AccountRuntime({
      store: memoryStore(),
      invoker: fetchInvoker(sent),
      openExternal: async () => {},
      baseUrl: "http://acct.example",
    });
    await expect(rt.startBrowserLogin()).rejects.toMatchObject({ code: "invalid_base_url" });
    await expect(rt.signInWithApiKey("k")).rejects.toMatchObject({ code: "invalid_base_url" });
    expect(sent).toEqual([]);
  });
});
