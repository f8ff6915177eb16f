// The sidebar's entries, handed over in the window event "agentic-sessions".
import type { SidebarSession } from "../sidebar/sessions";
import type { ChatSession } from "./chatTypes";

// The entry the shell's sidebar draws; it owns the shape.
export type { SidebarSession };

// A session of the agent's own store, as the history commands list it.
export interface ListedSession {
  id: string;
  title?: string;
  updated_at?: number;
  running?: boolean;
  parent_id?: string | null;
  child_count?: number | null;
}

export interface SidebarTitles {
  newTask: string;
  cliSession: string;
}

export interface AgenticSessionsDetail {
  activeId: string | null;
  sessions: SidebarSession[];
  agentType: string;
  loading: boolean;
}

const cliIdOf = (key: string) => (key.startsWith("cli:") ? key.slice(4) : null);

export function sidebarEntries(
  conversations: readonly ChatSession[],
  listed: readonly ListedSession[],
  listedAgent: string,
  titles: SidebarTitles,
): SidebarSession[] {
  const runningIds = new Set(
    conversations.filter((c) => c.running).map((c) => c.cliSessionId ?? cliIdOf(c.key) ?? c.key),
  );
  const listedIds = new Set(listed.map((l) => l.id));
  const entries: SidebarSession[] = [];
  for (const c of conversations) {
    // Control-panel conversations come from the panel's own list.
    if (c.key.startsWith("pdl:")) continue;
    const sessionId = c.cliSessionId ?? cliIdOf(c.key);
    if (!(c.running || c.key.startsWith("task:") || !sessionId || !listedIds.has(sessionId))) continue;
    const e: SidebarSession = {
      id: c.key,
      title: c.title || titles.newTask,
      updatedAt: new Date(c.updatedAt).toISOString(),
      source: "local",
      running: c.running,
    };
    if (c.cliSessionId) e.cliSessionId = c.cliSessionId;
    const agent = c.context?.agent ?? c.agent;
    if (agent) e.agent = agent;
    entries.push(e);
  }
  for (const l of listed) {
    const e: SidebarSession = {
      id: `cli:${l.id}`,
      cliSessionId: l.id,
      title: l.title || titles.cliSession,
      updatedAt: new Date((l.updated_at ?? 0) * 1000).toISOString(),
      source: "local",
      running: runningIds.has(l.id) || l.running === true,
      agent: listedAgent,
    };
    if (l.parent_id) e.parent_id = l.parent_id;
    if (typeof l.child_count === "number") e.child_count = l.child_count;
    entries.push(e);
  }
  const seen = new Set<string>();
  const out: SidebarSession[] = [];
  for (const e of entries) {
    const id = e.cliSessionId ? `cli:${e.cliSessionId}` : e.id;
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(e.cliSessionId && runningIds.has(e.cliSessionId) ? { ...e, running: true } : e);
  }
  return out;
}
