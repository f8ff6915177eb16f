import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import {
  CpHttpError,
  cpJoin,
  cpRequest,
  getOverview,
  getTeam,
  grantMember,
  isStale,
  ageText,
  normalizeSeats,
  pairDevice,
  readCached,
  normalizeOverview,
  remainingText,
  retryAfterSeconds,
  retryingRequest,
  withRetry,
  type CpRequest,
} from "./controlPlane";
import { CpMutationQueue, replayHandlers, type QueueStorage } from "./cpQueue";
import { createCredentialStore, forgetMemoryCredentials, migrateLegacyCpKey } from "../services/credentials";

type Answer = { ok: boolean; status: number; status_text: string; body: string };

function core(answers: (url: string) => Answer, settings: Record<string, string> = {}) {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: settings[call.args.key as string] ?? null };
    if (call.cmd === "http_request") return { value: answers((call.args.request as { url: string }).url) };
    return undefined;
  });
  installBridge(bridge.client);
  return bridge.transport;
}

const status = (n: number, body = "", text = "Internal Server Error"): Answer => ({
  ok: n < 300,
  status: n,
  status_text: text,
  body,
});

describe("control-plane requests", () => {
  afterEach(() => installBridge(null));

  it.each([
    ["https://cp.example", "Overview", "https://cp.example/Overview"],
    ["https://cp.example//", "/api/v2.0/TarnixCp/Overview", "https://cp.example/api/v2.0/TarnixCp/Overview"],
    ["https://cp.example/", "api/x", "https://cp.example/api/x"],
  ])("joins %s and %s with one slash", (base, path, url) => {
    expect(cpJoin(base, path)).toBe(url);
  });

  it("answers null for 401/403, throws the status text of an empty 500, sends a null body for POST", async () => {
    const t = core(
      (url) => (url.endsWith("/a") ? status(403, "no") : url.endsWith("/b") ? status(500) : status(200, "{}", "OK")),
      {
        cpSkipTlsVerify: "1",
      },
    );
    expect(await cpRequest("http://cp", "k", "a")).toBeNull();
    const failure = await cpRequest("http://cp", "k", "b").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CpHttpError);
    expect((failure as Error).message).toBe("[500] Internal Server Error");
    expect((failure as CpHttpError).status).toBe(500);
    await cpRequest("http://cp", "k", "c", { method: "post", body: null });
    const last = t.calls("http_request").at(-1)!.args.request as Record<string, unknown>;
    expect([last.method, last.body, last.skip_tls_verify]).toEqual(["POST", "null", true]);
  });
});

describe("retry", () => {
  it.each([
    // statuses met in turn, attempts made, sleeps between them, outcome
    [[500, 500, 500], 3, [300, 600], "throws"],
    [[500, 200], 2, [300], "value"],
    [[404], 1, [], "throws"],
    [[400], 1, [], "throws"],
    [[401], 1, [], "null"],
  ])("statuses %j: %i attempts, sleeps %j", async (statuses, attempts, sleeps, outcome) => {
    const slept: number[] = [];
    let calls = 0;
    const request: CpRequest = async () => {
      const s = statuses[Math.min(calls++, statuses.length - 1)];
      if (s === 401) return null;
      if (s >= 300) throw new CpHttpError(s, "x");
      return { ok: 1 } as never;
    };
    const retrying = retryingRequest(async (ms) => void slept.push(ms), request);
    const result = await retrying("http://cp", "k", "p").then(
      (v) => (v === null ? "null" : "value"),
      () => "throws",
    );
    expect([calls, slept, result]).toEqual([attempts, sleeps, outcome]);
  });

  it("retries other errors and stops at the attempts given", async () => {
    let calls = 0;
    const r = withRetry(
      async () => {
        calls++;
        throw new Error("network down");
      },
      { attempts: 2, sleep: async () => {} },
    );
    await expect(r).rejects.toThrow("network down");
    expect(calls).toBe(2);
  });

  it("a 401 through the endpoint function is one request and null", async () => {
    const t = core(() => status(401, "no", "Unauthorized"));
    expect(
      await getOverview(
        retryingRequest(async () => {}),
        "http://cp",
        "k",
        "ws-1",
      ),
    ).toBeNull();
    expect(t.calls("http_request")).toHaveLength(1);
    installBridge(null);
  });
});

describe("endpoint answers", () => {
  const answering =
    (raw: unknown): CpRequest =>
    async () =>
      raw as never;
  const failing =
    (e: unknown): CpRequest =>
    async () => {
      throw e;
    };

  it("normalizes an overview, its seats and tenants", async () => {
    const o = await getOverview(
      answering({
        workspaceId: "ws",
        tenants: [{ instanceId: "i1", available: "yes", lastSyncAt: 5 }],
        seats: { seatsMax: 3.7, activeSeats: -1, pendingSeats: 1 },
      }),
      "http://cp",
      "k",
      "ws",
    );
    expect(o).toEqual({
      workspaceId: "ws",
      workspaceName: "",
      tenants: [{ instanceId: "i1", tenantId: "", endpoint: "", linkStatus: "unknown", available: false }],
      seats: { seatsMax: 3, activeSeats: 0, pendingSeats: 1, usedSeats: 1, availableSeats: 2 },
    });
    expect(normalizeSeats({ seatsMax: 1, activeSeats: 1 })).toBeNull();
  });

  it("reads a team given as an array or as members, and nothing without ids", async () => {
    expect(await getTeam(answering([{ subject: "s", cpStatus: 1 }]), "http://cp", "k", "t")).toEqual([
      { issuer: "", subject: "s", role: "Member", cpStatus: "1" },
    ]);
    expect(await getTeam(answering({ members: [] }), "http://cp", "k", "t")).toEqual([]);
    expect(await getTeam(answering([]), "http://cp", "k", "")).toBeNull();
    expect(await getTeam(failing(new Error("x")), "http://cp", "k", "t")).toBeNull();
  });

  it.each([
    [
      new CpHttpError(429, "slow down"),
      {
        ok: true,
        status: "Throttled",
        error: "[429] slow down",
        invite: { sent: false, throttled: true, resend: false, error: "INVITE_THROTTLED" },
      },
    ],
    [
      new CpHttpError(409, "x".repeat(300)),
      { ok: false, status: "Rejected", error: ("[409] " + "x".repeat(300)).slice(0, 180) },
    ],
    [new Error("down"), null],
  ])("grantMember when the request fails (%#)", async (error, expected) => {
    expect(
      await grantMember(failing(error), "http://cp", "k", { tenantId: "t", issuer: "i", subject: "s", role: "Member" }),
    ).toEqual(expected);
  });

  it("pairing needs a credential in the answer and sends no key", async () => {
    const keys: string[] = [];
    const request: CpRequest = async (_b, key) => {
      keys.push(key);
      return { expiresAt: "x" } as never;
    };
    await expect(pairDevice(request, "http://cp", "AB12-CD34-EF56", "box")).rejects.toThrow(
      "Pairing response carries no credential.",
    );
    expect(keys).toEqual([""]);
    expect(await pairDevice(answering({ cpApiKey: "cp-1", expiresAt: "t" }), "http://cp", "c", "d")).toEqual({
      cpApiKey: "cp-1",
      expiresAt: "t",
    });
  });

  it.each([
    ['[429] {"error":"RATE_LIMITED","retryAfterSeconds":12.7}', 12],
    ['{"error":"TOO_MANY_ATTEMPTS","retryAfterSeconds":0.2}', 1],
    ['[500] {"error":"RATE_LIMITED","retryAfterSeconds":5}', undefined],
    ['[429] {"error":"OTHER","retryAfterSeconds":5}', undefined],
    ["[429] not json", undefined],
  ])("retryAfterSeconds(%s) = %s", (text, wait) => {
    expect(retryAfterSeconds(new Error(text))).toBe(wait);
  });

  it("accepts a cached answer only with its time, normalized again", () => {
    expect(
      readCached(JSON.stringify({ data: { workspaceId: "w", tenants: [] }, observedAt: "t" }), normalizeOverview)?.data
        .workspaceId,
    ).toBe("w");
    expect(readCached(JSON.stringify({ data: {}, observedAt: 1 }), normalizeOverview)).toBeNull();
    expect(readCached("{", normalizeOverview)).toBeNull();
  });
});

describe("relative times", () => {
  const now = () => Date.parse("2026-01-10T12:00:00Z");
  it.each([
    ["2026-01-10T13:30:00Z", "1h left"],
    ["2026-01-10T12:00:30Z", "1m left"],
    ["2026-01-12T12:00:01Z", "2d left"],
    ["2026-01-10T11:00:00Z", "expired"],
    ["soon", "unknown"],
  ])("remainingText(%s) = %s", (time, text) => {
    expect(remainingText(time, now)).toBe(text);
  });
  it.each([
    ["2026-01-10T11:15:00Z", "45m"],
    ["2026-01-09T12:00:00Z", "24h"],
    ["2026-01-07T12:00:00Z", "3d"],
    ["2026-01-10T12:05:00Z", "0m"],
    ["", "unknown"],
  ])("ageText(%s) = %s", (time, text) => {
    expect(ageText(time, now)).toBe(text);
  });
  it("a sync 25 hours ago is stale, 23 hours ago is not", () => {
    expect(isStale("2026-01-09T11:00:00Z", 1440, now)).toBe(true);
    expect(isStale("2026-01-09T13:00:00Z", 1440, now)).toBe(false);
  });
});

function memoryStorage(): QueueStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

describe("the offline queue", () => {
  it("replays in order and stops at a conflict: {1,1,0,true}", async () => {
    const storage = memoryStorage();
    let n = 0;
    const q = new CpMutationQueue(
      storage,
      () => 0,
      () => `id-${++n}`,
    );
    q.enqueue("member.revoke", { subject: "a" });
    q.enqueue("member.revoke", { subject: "b" });
    q.enqueue("member.revoke", { subject: "c" });
    const seen: string[] = [];
    const summary = await q.replay({
      "member.revoke": async (item) => {
        seen.push(item.payload.subject as string);
        return item.payload.subject === "b" ? { ok: false, conflict: "changed" } : { ok: true };
      },
    });
    expect(summary).toEqual({ applied: 1, conflicts: 1, failed: 0, stopped: true });
    expect(seen).toEqual(["a", "b"]);
    const left = JSON.parse(storage.data.get("cpMutationQueue")!);
    expect(
      left.map((i: { payload: { subject: string }; conflict?: string; attempts: number }) => [
        i.payload.subject,
        i.conflict,
        i.attempts,
      ]),
    ).toEqual([
      ["b", "changed", 1],
      ["c", undefined, 0],
    ]);
    expect(q.resolveConflict(left[0].id, "apply")).toBe(true);
    expect(q.list()[0].conflict).toBeUndefined();
    expect(q.resolveConflict("nope", "apply")).toBe(false);
  });

  it("skips an unknown kind as failed without stopping, and drops stored items without an id", async () => {
    const storage = memoryStorage();
    storage.setItem(
      "cpMutationQueue",
      JSON.stringify([
        { kind: "x" },
        { id: "1", kind: "old.kind", payload: {}, attempts: 0 },
        { id: "2", kind: "vps.power", payload: {}, attempts: 0 },
      ]),
    );
    const q = new CpMutationQueue(storage);
    expect(q.size()).toBe(2);
    expect(await q.replay({ "vps.power": async () => ({ ok: true }) })).toEqual({
      applied: 1,
      conflicts: 0,
      failed: 1,
      stopped: false,
    });
  });

  it("a queued power action keeps the key of its failed attempts on replay", async () => {
    const q = new CpMutationQueue(memoryStorage());
    q.enqueue("vps.power", { instanceId: "i-1", action: "Reboot" }, "key-of-the-attempts");
    const bodies: unknown[] = [];
    const request: CpRequest = async (_b, _k, _p, options) => {
      bodies.push(options?.body);
      return { status: "Rebooting", idempotent: true } as never;
    };
    expect(await q.replay(replayHandlers(request, "http://cp", "k"))).toEqual({
      applied: 1,
      conflicts: 0,
      failed: 0,
      stopped: false,
    });
    expect(bodies).toEqual([{ instanceId: "i-1", action: "Reboot", idempotencyKey: "key-of-the-attempts" }]);
  });
});

describe("the legacy key", () => {
  afterEach(() => {
    installBridge(null);
    forgetMemoryCredentials();
  });

  function keyCore(available: boolean) {
    const settings: Record<string, string> = { cpApiKey: "cp-legacy" };
    const creds: Record<string, string> = {};
    const bridge = fakeBridge((call) => {
      const a = call.args as Record<string, string>;
      if (call.cmd === "credential_store_availability") return { value: { available } };
      if (call.cmd === "get_setting") return { value: settings[a.key] ?? null };
      if (call.cmd === "delete_setting") return (void delete settings[a.key], { value: null });
      if (call.cmd === "save_credential") return (void (creds[a.key] = a.secret), { value: null });
      if (call.cmd === "get_credential") return { value: creds[a.key] ?? null };
      return undefined;
    });
    installBridge(bridge.client);
    return { settings, creds };
  }

  it("moves into the key store and leaves the settings row", async () => {
    const { settings, creds } = keyCore(true);
    const store = await createCredentialStore();
    expect(await migrateLegacyCpKey(store)).toEqual({ migrated: true, legacyCleared: true, mode: "keychain" });
    expect(creds.cpApiKey).toBe("cp-legacy");
    expect(settings.cpApiKey).toBeUndefined();
  });

  it("in memory mode is only copied, and stays readable for the page", async () => {
    const { settings } = keyCore(false);
    const store = await createCredentialStore();
    expect(await migrateLegacyCpKey(store)).toEqual({ migrated: true, legacyCleared: false, mode: "memory" });
    expect(settings.cpApiKey).toBe("cp-legacy");
    expect(await (await createCredentialStore()).get("cpApiKey")).toBe("cp-legacy");
  });
});
