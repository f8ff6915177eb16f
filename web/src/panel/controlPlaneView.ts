// Presentation rules of the Control Plane tab.
import type { ActivityEvent, InviteResult, TeamMember } from "./controlPlane";

export function vpsPillColour(status: string): string {
  const s = status.toLowerCase();
  if (s.includes("run")) return "#a6e3a1";
  if (s.includes("stop")) return "#f38ba8";
  return "#e5c07b";
}

export type MemberStatus = "active" | "pending" | "revoked" | "unknown";

export function memberStatus(m: Pick<TeamMember, "cpStatus" | "tenantOutcome">): MemberStatus {
  const s = String(m.cpStatus ?? "").toLowerCase();
  const o = String(m.tenantOutcome ?? "").toLowerCase();
  if (s === "revoked" || s === "2" || o === "revoked" || o === "rejected") return "revoked";
  if (s === "grantedactive" || s === "active" || s === "1") return "active";
  if (
    s === "grantedpending" ||
    s === "pending" ||
    s === "0" ||
    ["pending", "accepted-pending", "acceptedpending"].includes(o)
  )
    return "pending";
  return "unknown";
}

export const STATUS_COLOUR: Record<MemberStatus, string> = {
  active: "#a6e3a1",
  pending: "#e5c07b",
  revoked: "var(--muted-foreground, #888)",
  unknown: "#f38ba8",
};
const RANK: Record<MemberStatus, number> = { active: 0, pending: 1, unknown: 2, revoked: 3 };

export function sortMembers(members: TeamMember[]): TeamMember[] {
  const name = (m: TeamMember) => m.email || m.subject;
  return [...members].sort((a, b) => RANK[memberStatus(a)] - RANK[memberStatus(b)] || name(a).localeCompare(name(b)));
}

export function actionFamily(action: string): string {
  const m = /[._]/.exec(action);
  const head = m && m.index > 0 ? action.slice(0, m.index) : action;
  return head.toLowerCase() || "other";
}

export function actionLabelKey(action: string): string {
  const key = action
    .trim()
    .replace(/[^A-Za-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return `settings:act_${key || "unknown"}`;
}

export const FIXED_FAMILIES = ["device", "vps", "members", "workspace", "tenant", "scope"];

export function familyList(events: ActivityEvent[]): string[] {
  const out = [...FIXED_FAMILIES];
  for (const e of events) {
    const f = actionFamily(e.action);
    if (!out.includes(f)) out.push(f);
  }
  return out;
}

export const FAMILY_COLOUR: Record<string, string> = {
  device: "#89b4fa",
  vps: "#a6e3a1",
  members: "#cba6f7",
  workspace: "#fab387",
  tenant: "#fab387",
  scope: "#f38ba8",
};

const eventKey = (e: ActivityEvent) => `${e.at}|${e.action}|${e.subject}`;

// "Load more": the next page after what is shown, without an event twice.
export function nextActivityPage(shown: number, pageSize = 20): number {
  return Math.floor(shown / pageSize) + 1;
}

export function appendEvents(shown: ActivityEvent[], more: ActivityEvent[]): ActivityEvent[] {
  const seen = new Set(shown.map(eventKey));
  return [...shown, ...more.filter((e) => !seen.has(eventKey(e)) && (seen.add(eventKey(e)), true))];
}

export const NOTIFICATION_ACTIONS = ["tenant.stale", "bruteforce.blocked", "ratelimit.hit"];
export const notificationId = eventKey;

export interface ReadStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class NotificationReadStore {
  private ids: string[];
  constructor(private readonly storage: ReadStorage | null) {
    let parsed: unknown = [];
    try {
      parsed = JSON.parse(storage?.getItem("cpNotifRead") ?? "[]");
    } catch {
      parsed = [];
    }
    this.ids = Array.isArray(parsed) ? [...new Set(parsed.filter((x): x is string => typeof x === "string"))] : [];
  }
  list(): string[] {
    return [...this.ids];
  }
  isRead(id: string): boolean {
    return this.ids.includes(id);
  }
  markRead(id: string): void {
    if (this.ids.includes(id)) return;
    this.ids.push(id);
    this.save();
  }
  markAllRead(ids: string[]): void {
    for (const id of ids) if (!this.ids.includes(id)) this.ids.push(id);
    this.save();
  }
  private save() {
    try {
      this.storage?.setItem("cpNotifRead", JSON.stringify(this.ids));
    } catch {
      // kept for the page
    }
  }
}

export type SectionStatus = "ok" | "stale" | "empty" | "error";
export type Health = "ok" | "warn" | "danger" | "unknown";

export function summaryHealth(sections: SectionStatus[]): Health {
  if (sections.includes("error")) return "danger";
  if (sections.includes("stale")) return "warn";
  if (sections.every((s) => s === "empty")) return "unknown";
  return "ok";
}

// What became of an invitation's mail: sent, held back by the server's limit, or not sent (the
// server's reason, or the mail failing when it gave none).
export function inviteOutcome(invite: Pick<InviteResult, "sent" | "throttled" | "error"> | undefined): {
  key: "teamInviteSentShort" | "teamInviteThrottled" | "teamInviteNotSent";
  tone: "ok" | "warn";
  reason?: string;
} {
  if (invite?.sent) return { key: "teamInviteSentShort", tone: "ok" };
  if (invite?.throttled) return { key: "teamInviteThrottled", tone: "warn" };
  return { key: "teamInviteNotSent", tone: "warn", reason: invite?.error || "EMAIL_SEND_FAILED" };
}
