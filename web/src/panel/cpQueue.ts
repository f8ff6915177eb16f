// Control-plane changes made while it cannot be reached wait here, in web-view storage, and
// are replayed one at a time in their order, stopping at the first that does not go through.
import { grantMember, resendInvite, revokeMember, vpsPower, type CpRequest } from "./controlPlane";

export type CpMutationKind = "vps.power" | "member.grant" | "member.revoke" | "invite.resend";

export interface CpMutation {
  id: string;
  kind: string;
  payload: Record<string, unknown>;
  idempotencyKey: string;
  createdAt: string;
  attempts: number;
  conflict?: string;
  lastError?: string;
}

export interface ReplayAnswer {
  ok: boolean;
  conflict?: string;
  error?: string;
}

export type ReplayHandler = (item: CpMutation) => Promise<ReplayAnswer>;

export interface ReplaySummary {
  applied: number;
  conflicts: number;
  failed: number;
  stopped: boolean;
}

export interface QueueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const QUEUE_KEY = "cpMutationQueue";

export function randomId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // below
  }
  return `${Date.now()}-${Math.floor(Math.random() * 1_000_000)}`;
}

function defaultStorage(): QueueStorage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export class CpMutationQueue {
  private items: CpMutation[] | null = null;

  constructor(
    private readonly storage: QueueStorage | null = defaultStorage(),
    private readonly now: () => number = Date.now,
    private readonly newId: () => string = randomId,
  ) {}

  private load(): CpMutation[] {
    if (this.items) return this.items;
    let parsed: unknown = [];
    try {
      parsed = JSON.parse(this.storage?.getItem(QUEUE_KEY) ?? "[]");
    } catch {
      parsed = [];
    }
    this.items = (Array.isArray(parsed) ? parsed : []).filter(
      (i): i is CpMutation => typeof i === "object" && i !== null && typeof (i as CpMutation).id === "string",
    );
    return this.items;
  }

  private persist(): void {
    try {
      this.storage?.setItem(QUEUE_KEY, JSON.stringify(this.items ?? []));
    } catch {
      // Kept in memory for the session.
    }
  }

  // `idempotencyKey` is the key of the attempts already made, when there were any: the server
  // may have carried out one of them, and the replay must be recognised as the same change.
  enqueue(kind: CpMutationKind, payload: Record<string, unknown>, idempotencyKey?: string): CpMutation {
    const item: CpMutation = {
      id: this.newId(),
      kind,
      payload,
      idempotencyKey: idempotencyKey || this.newId(),
      createdAt: new Date(this.now()).toISOString(),
      attempts: 0,
    };
    this.load().push(item);
    this.persist();
    return item;
  }

  list(): CpMutation[] {
    return this.load().map((i) => ({ ...i, payload: { ...i.payload } }));
  }

  size(): number {
    return this.load().length;
  }

  discard(id: string): boolean {
    const items = this.load();
    const at = items.findIndex((i) => i.id === id);
    if (at < 0) return false;
    items.splice(at, 1);
    this.persist();
    return true;
  }

  clear(): void {
    this.items = [];
    this.persist();
  }

  resolveConflict(id: string, how: "discard" | "apply"): boolean {
    if (how === "discard") return this.discard(id);
    const item = this.load().find((i) => i.id === id);
    if (!item) return false;
    delete item.conflict;
    this.persist();
    return true;
  }

  async replay(handlers: Partial<Record<string, ReplayHandler>>): Promise<ReplaySummary> {
    const summary: ReplaySummary = { applied: 0, conflicts: 0, failed: 0, stopped: false };
    for (const snapshot of [...this.load()]) {
      const item = this.load().find((i) => i.id === snapshot.id);
      if (!item) continue;
      const handler = handlers[item.kind];
      if (!handler) {
        summary.failed++;
        continue;
      }
      let answer: ReplayAnswer;
      try {
        answer = await handler(item);
      } catch (error) {
        answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
      }
      item.attempts++;
      if (answer.ok) {
        this.load().splice(this.load().indexOf(item), 1);
        summary.applied++;
        continue;
      }
      if (answer.conflict) {
        item.conflict = answer.conflict;
        item.lastError = answer.error ?? answer.conflict;
        summary.conflicts++;
      } else {
        item.lastError = answer.error || "replay failed";
        summary.failed++;
      }
      summary.stopped = true;
      break;
    }
    this.persist();
    return summary;
  }
}

let shared: CpMutationQueue | null = null;
export function cpQueue(): CpMutationQueue {
  return (shared ??= new CpMutationQueue());
}

const UNREACHABLE = "Control Plane unreachable. Check URL and key.";
const s = (v: unknown) => (typeof v === "string" ? v : "");

// The handlers of the control-plane view: each kind through its endpoint function.
export function replayHandlers(
  request: CpRequest,
  baseUrl: string,
  key: string,
): Record<CpMutationKind, ReplayHandler> {
  return {
    "vps.power": async (item) => {
      const r = await vpsPower(
        request,
        baseUrl,
        key,
        s(item.payload.instanceId),
        s(item.payload.action),
        item.idempotencyKey,
      );
      return r ? { ok: true } : { ok: false, error: UNREACHABLE };
    },
    "member.grant": async (item) => {
      const p = item.payload;
      const r = await grantMember(request, baseUrl, key, {
        tenantId: s(p.tenantId),
        issuer: s(p.issuer),
        subject: s(p.subject),
        email: s(p.email) || undefined,
        role: s(p.role) || "Member",
      });
      if (!r) return { ok: false, error: UNREACHABLE };
      return r.ok ? { ok: true } : { ok: false, error: r.error };
    },
    "member.revoke": async (item) => {
      const p = item.payload;
      const r = await revokeMember(request, baseUrl, key, {
        tenantId: s(p.tenantId),
        issuer: s(p.issuer),
        subject: s(p.subject),
      });
      if (!r) return { ok: false, error: UNREACHABLE };
      return r.ok ? { ok: true } : { ok: false, error: r.error };
    },
    "invite.resend": async (item) => {
      const p = item.payload;
      const r = await resendInvite(request, baseUrl, key, {
        tenantId: s(p.tenantId),
        issuer: s(p.issuer),
        subject: s(p.subject),
        email: s(p.email) || undefined,
      });
      if (!r) return { ok: false, error: UNREACHABLE };
      return r.sent ? { ok: true } : { ok: false, error: r.error };
    },
  };
}
