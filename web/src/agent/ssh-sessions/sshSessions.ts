// The SSH sessions browser's logic apart from its view: which sessions are subagents or hidden,
// the rows' second line, the path a connection starts at, the turn's request id, the model
// chosen for a session, and the context bar.
import { parseContextUsage, usageFromHistory } from "../chat/contextUsage";
import { compactNumber, type LocalModel, matchModel } from "../composer/models";
import type { HistoryRecord } from "../history/convert";
import type { CliSession } from "../history/historyStore";

export type Level = "pick" | "list" | "chat";

export const SSH_AGENTS = [
  { key: "opencode", label: "sshSessions:agentOpencode", dot: true },
  { key: "claude", label: "sshSessions:agentClaude", dot: true },
  { key: "antigravity", label: "sshSessions:agentAntigravity", dot: true },
  { key: "codex", label: "sshSessions:agentCodex", dot: false },
] as const;

export const EMPTY_RETRY_MS = 450;
export const PATH_SETTLE_MS = 600;
export const LIST_REFRESH_MS = 30_000;

const MENTION = /\(@[A-Za-z0-9_-]+\s+subagent\)/;

export function isSubagentSession(s: CliSession): boolean {
  return Boolean(s.parent_id) || MENTION.test(s.title ?? "") || s.agent === "subagent";
}

export function isHiddenId(id: string, hidden: readonly string[]): boolean {
  return hidden.includes(id) || hidden.includes(`cli:${id}`) || hidden.includes(`pdl:${id}`);
}

export interface SessionSplit {
  main: CliSession[];
  subagents: CliSession[];
  anySubagent: boolean;
  // Subagent sessions other than the open one that are hidden, by the toggle or by id.
  hiddenSubagents: number;
}

export function splitSessions(
  list: readonly CliSession[],
  hidden: readonly string[],
  hideSubagents: boolean,
  openId: string | null,
): SessionSplit {
  const main: CliSession[] = [];
  const subagents: CliSession[] = [];
  let hiddenSubagents = 0;
  let anySubagent = false;
  for (const s of list) {
    const sub = isSubagentSession(s);
    if (sub) anySubagent = true;
    const isHidden = s.id !== openId && (isHiddenId(s.id, hidden) || (hideSubagents && sub));
    if (isHidden) {
      if (sub) hiddenSubagents++;
      continue;
    }
    (sub ? subagents : main).push(s);
  }
  return { main, subagents, anySubagent, hiddenSubagents };
}

export function ageText(updatedSeconds: number | undefined, nowMs: number, localDate: (ms: number) => string): string {
  const age = Math.max(0, nowMs / 1000 - (updatedSeconds ?? 0));
  if (age < 60) return "now";
  if (age < 3600) return `${Math.floor(age / 60)}m`;
  if (age < 86_400) return `${Math.floor(age / 3600)}h`;
  if (age < 30 * 86_400) return `${Math.floor(age / 86_400)}d`;
  return localDate((updatedSeconds ?? 0) * 1000);
}

export function rowDetail(s: CliSession, age: string, subagentLabel: string): string {
  let line = age;
  if (s.model) line += ` · ${s.model}`;
  if (typeof s.child_count === "number" && s.child_count > 0) line += ` · +${s.child_count}`;
  if (s.parent_id) line += ` · ${subagentLabel}`;
  return line;
}

export interface WsTarget {
  kind?: string;
  id?: number | string;
  path?: string;
}

export function startPath(target: WsTarget | null, connId: number, defaultPath: string | null): string {
  if (target && (target.kind === "sshRepo" || target.kind === "ssh") && Number(target.id) === connId && target.path)
    return target.path;
  return defaultPath ?? "";
}

export function mobileRequestId(now: number, random: () => number = Math.random): string {
  return `mob${now.toString(36)}${Math.floor(random() * 1_000_000).toString(36)}`;
}

export interface SshUsage {
  tokens: number;
  model?: string;
}

// Usage records leave the shown list; the last one is the chat's usage.
export function takeUsage(records: readonly HistoryRecord[]): { shown: HistoryRecord[]; usage: SshUsage | null } {
  const shown: HistoryRecord[] = [];
  let usage: SshUsage | null = null;
  for (const r of records) {
    const isUsage =
      r.kind === "usage" ||
      (typeof r.content === "string" &&
        r.content.trim().startsWith("{") &&
        parseContextUsage(r.content.trim()) !== null);
    if (!isUsage) {
      shown.push(r);
      continue;
    }
    const u = parseContextUsage(r.content ?? "") ?? usageFromHistory(r.stats ?? r);
    if (u) usage = { tokens: u.used, ...(r.model ? { model: r.model } : {}) };
  }
  return { shown, usage };
}

export function chooseSessionModel(
  models: readonly LocalModel[],
  sessionModel: string | undefined | null,
  sessionAgent: string | undefined | null,
  current: string,
): string {
  const hit =
    (sessionModel ? matchModel(sessionModel, models) : null) ??
    (sessionAgent ? matchModel(sessionAgent, models) : null);
  if (hit) return hit.id;
  if (current) return current;
  return models[0]?.id ?? "";
}

export interface ContextBar {
  pct: number;
  color: string;
  label: string;
  title: string;
}

export function contextBar(usage: SshUsage | null, models: readonly LocalModel[], chosen: string): ContextBar | null {
  if (!usage) return null;
  const byUsage = usage.model ? matchModel(usage.model, models) : null;
  const limit = (usage.model ? byUsage?.context_limit : models.find((m) => m.id === chosen)?.context_limit) ?? 0;
  if (!(limit > 0)) return null;
  const pct = Math.min(100, Math.round((usage.tokens / limit) * 100));
  const color = pct >= 85 ? "#ef4444" : pct >= 60 ? "#f59e0b" : "var(--accent)";
  const title = `${compactNumber(usage.tokens)} / ${compactNumber(limit)}`;
  return { pct, color, label: `${pct}% · ${title}`, title };
}
