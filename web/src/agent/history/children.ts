// The subagent sessions of an OpenCode session: which run, which the rail lists, which one the
// running chip names, and how often the list is asked for.
import { cutCodePoints } from "../chat/chatText";
import type { CliSession } from "./historyStore";

export const CHILD_RUNNING_S = 90;
export const CHIP_RECENT_S = 45;
export const CHILD_POLL_FAST_MS = 2_000;
export const CHILD_POLL_SLOW_MS = 10_000;
const TITLE_LIMIT = 60;

export type ChildStatus = "running" | "cancelled" | "done";

export interface ChildView {
  id: string;
  agent: string;
  title: string;
  status: ChildStatus;
  updatedAt: number;
}

const ageSeconds = (c: CliSession, now: number) => now / 1000 - (c.updated_at ?? 0);

export function childStatus(c: CliSession, now: number): ChildStatus {
  if (ageSeconds(c, now) < CHILD_RUNNING_S) return "running";
  return c.archived ? "cancelled" : "done";
}

// "(@explore subagent)" and the like, which the agents put into a child's title.
export const SUBAGENT_MENTION = /\(@[A-Za-z0-9_-]+\s+subagent\)/g;

export function childTitle(title: string | undefined): string {
  return cutCodePoints((title ?? "").replace(SUBAGENT_MENTION, "").replace(/\s+/g, " ").trim(), TITLE_LIMIT);
}

export const childrenSignature = (list: readonly CliSession[]) =>
  list.map((c) => `${c.id}:${Math.floor(c.updated_at ?? 0)}`).join(",");

function view(c: CliSession, now: number): ChildView {
  return {
    id: c.id,
    agent: c.agent || "subagent",
    title: childTitle(c.title),
    status: childStatus(c, now),
    updatedAt: c.updated_at ?? 0,
  };
}

export function childRail(list: readonly CliSession[], openId: string | null, now: number): ChildView[] {
  return list
    .map((c) => view(c, now))
    .filter((c) => c.status !== "running" && c.id !== openId)
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export function childChip(
  list: readonly CliSession[],
  openId: string | null,
  parentRunning: boolean,
  now: number,
): ChildView | null {
  const running = list
    .map((c) => view(c, now))
    .filter((c) => c.status === "running" && c.id !== openId)
    .sort((a, b) => b.updatedAt - a.updatedAt)[0];
  if (!running) return null;
  return parentRunning || now / 1000 - running.updatedAt < CHIP_RECENT_S ? running : null;
}

export function childPollDelay(parentRunning: boolean, list: readonly CliSession[], now: number): number {
  return parentRunning || list.some((c) => childStatus(c, now) === "running") ? CHILD_POLL_FAST_MS : CHILD_POLL_SLOW_MS;
}
