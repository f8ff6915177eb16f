// The last session list the chat view announced ("agentic-sessions"), as the shell's sidebar and
// the header's quota badge read it. Renames and deletes show at once, before the chat's next list.
import { create } from "zustand";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import type { SidebarSession } from "../sidebar/sessions";

export interface SessionFeed {
  activeId: string | null;
  sessions: SidebarSession[];
  agentType: string | null;
  loading: boolean;
}

interface SessionFeedState extends SessionFeed {
  take(detail: unknown): void;
  renameEntry(id: string, title: string): void;
  removeEntry(id: string): void;
}

const emptyFeed = (): SessionFeed => ({ activeId: null, sessions: [], agentType: null, loading: false });

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

function entryOf(raw: unknown): SidebarSession | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id === "") return null;
  return {
    id: r.id,
    title: text(r.title) ?? "",
    updatedAt: text(r.updatedAt) ?? "",
    running: r.running === true,
    agent: text(r.agent),
    parent_id: text(r.parent_id) ?? null,
    cliSessionId: text(r.cliSessionId),
    source: r.source === "pandrel" ? "pandrel" : "local",
    child_count: typeof r.child_count === "number" ? r.child_count : undefined,
  };
}

// A detail that is not a list announcement changes nothing.
export function feedOf(detail: unknown): SessionFeed | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  if (!Array.isArray(d.sessions)) return null;
  return {
    activeId: text(d.activeId) || null,
    sessions: d.sessions.map(entryOf).filter((e): e is SidebarSession => e !== null),
    agentType: text(d.agentType) || null,
    loading: d.loading === true,
  };
}

export const useSessionFeed = create<SessionFeedState>()((set, get) => ({
  ...emptyFeed(),
  take(detail) {
    const feed = feedOf(detail);
    if (feed) set(feed);
  },
  renameEntry(id, title) {
    set({ sessions: get().sessions.map((s) => (s.id === id ? { ...s, title } : s)) });
  },
  removeEntry(id) {
    set({ sessions: get().sessions.filter((s) => s.id !== id) });
  },
}));

export function listenSessionFeed(): () => void {
  const on = (e: Event) => useSessionFeed.getState().take((e as CustomEvent).detail);
  window.addEventListener(WINDOW_EVENTS.agenticSessions, on);
  return () => window.removeEventListener(WINDOW_EVENTS.agenticSessions, on);
}

export function resetSessionFeedForTests(): void {
  useSessionFeed.setState(emptyFeed());
}
