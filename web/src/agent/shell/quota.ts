// The header's quota badge: which agent it is for, and what it says about the usage quota the
// core reports (`cli_engine_quota`).
import { agentWith } from "../../services/agentCatalog";

export interface QuotaBucket {
  id?: string;
  name?: string;
  description?: string;
  window?: string;
  remaining_fraction?: number;
  reset_time?: string | null;
}

export interface QuotaGroup {
  name?: string;
  description?: string;
  buckets?: QuotaBucket[];
}

export interface QuotaInfo {
  agent?: string;
  updated_at?: string | number;
  groups?: QuotaGroup[];
}

export const QUOTA_AGENT = agentWith("quota");
export const QUOTA_REFRESH_MS = 60_000;

// The active conversation's agent (its own, else the agent the chat runs), else the one whose
// quota the core knows.
export function quotaAgent(feed: {
  activeId: string | null;
  agentType: string | null;
  sessions: readonly { id: string; agent?: string }[];
}): string {
  if (!feed.activeId) return QUOTA_AGENT;
  const entry = feed.sessions.find((s) => s.id === feed.activeId);
  return entry?.agent || feed.agentType || QUOTA_AGENT;
}

// "<d>d <h>h", "<h>h <m>m" or "<m>m" until the reset; null once it is due.
export function resetIn(resetTime: string, now: number): string | null {
  const seconds = Math.floor((Date.parse(resetTime) - now) / 1000);
  if (!(seconds > 0)) return null;
  const d = Math.floor(seconds / 86_400);
  const h = Math.floor((seconds % 86_400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

export interface QuotaTexts {
  fiveHour: string;
  weekly: string;
  resetsIn(time: string): string;
  resetSoon: string;
}

export interface QuotaBadge {
  label: string;
  color: string;
  tooltip: string;
}

const fraction = (b: QuotaBucket) =>
  typeof b.remaining_fraction === "number" && Number.isFinite(b.remaining_fraction) ? b.remaining_fraction : 1;
const pct = (f: number) => Math.round(f * 100);

export function quotaColor(f: number): string {
  if (f * 100 < 20) return "#ef4444";
  if (f * 100 < 50) return "#f59e0b";
  return "#10b981";
}

export function quotaBadge(quota: QuotaInfo | null | undefined, now: number, texts: QuotaTexts): QuotaBadge | null {
  const groups = Array.isArray(quota?.groups) ? quota.groups : [];
  if (groups.length === 0) return null;
  const chosen = groups.find((g) => (g.name ?? "").toLowerCase().includes("gemini")) ?? groups[0];
  const buckets = Array.isArray(chosen.buckets) ? chosen.buckets : [];
  if (buckets.length === 0) return null;
  const lowest = buckets.reduce((a, b) => (fraction(b) < fraction(a) ? b : a));
  const lines = groups.map((g) => {
    const parts = (Array.isArray(g.buckets) ? g.buckets : []).map((b) => {
      const win = b.window === "5h" ? texts.fiveHour : texts.weekly;
      let text = `${win}: ${pct(fraction(b))}%`;
      if (b.reset_time && Number.isFinite(Date.parse(b.reset_time))) {
        const left = resetIn(b.reset_time, now);
        text += ` (${left === null ? texts.resetSoon : texts.resetsIn(left)})`;
      }
      return text;
    });
    return `${g.name ?? ""}: ${parts.join(", ")}`;
  });
  return { label: `${pct(fraction(lowest))}%`, color: quotaColor(fraction(lowest)), tooltip: lines.join("\n") };
}
