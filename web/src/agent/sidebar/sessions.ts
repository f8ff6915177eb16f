// The agent-mode sidebar's list: what an entry is, which group it falls in and in which order the
// rows are drawn (the keyboard walks the same order). Pure, so the grouping is tested by table.

// One entry of the session list the chat view hands the shell (its "agentic-sessions" event).
// The sidebar reads only these fields.
export interface SidebarSession {
  id: string;
  title: string;
  // ISO text; anything unparsable counts as very old.
  updatedAt: string;
  running: boolean;
  agent?: string;
  parent_id?: string | null;
  cliSessionId?: string;
  source?: "pandrel" | "local";
  child_count?: number;
}

export type GroupKey =
  "pinned" | "today" | "yesterday" | "thisWeek" | "older" | "subagents" | "hiddenSubagents" | "hidden";

export const GROUP_LABEL_KEYS: Record<GroupKey, string> = {
  pinned: "agentic:pinnedLabel",
  today: "agentic:today",
  yesterday: "agentic:yesterday",
  thisWeek: "agentic:thisWeek",
  older: "agentic:older",
  subagents: "agentic:subagentLabel",
  hiddenSubagents: "agentic:subagentLabel",
  hidden: "agentic:hiddenLabel",
};

export interface SessionGroup {
  key: GroupKey;
  sessions: SidebarSession[];
  // A group holding the active or a running session cannot be folded away.
  forcedOpen: boolean;
}

export const MAX_KEPT_IDS = 50;
const DAY_MS = 86_400_000;
// Dates further back than this are taken for broken ones.
const TWO_YEARS_MS = 730 * DAY_MS;

const SUBAGENT_TAG = /\(@([A-Za-z0-9_-]+) subagent\)/;

// Only control-panel conversations and agent CLI sessions have a row menu (pins, hides).
export function hasRowMenu(id: string): boolean {
  return id.startsWith("pdl:") || id.startsWith("cli:");
}

// Control-panel conversations are the only ones the sidebar can rename and delete.
export function canRenameAndDelete(id: string): boolean {
  return id.startsWith("pdl:");
}

export function subagentName(title: string): string | null {
  return SUBAGENT_TAG.exec(title)?.[1] ?? null;
}

export function isSubagentSession(s: Pick<SidebarSession, "title" | "agent" | "parent_id">): boolean {
  if (s.parent_id) return true;
  if (subagentName(s.title ?? "") !== null) return true;
  return (s.agent ?? "").trim().toLowerCase() === "subagent";
}

// The title without its subagent tag; empty when nothing is left.
export function shownTitle(title: string): string {
  return (title ?? "")
    .replace(SUBAGENT_TAG, "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

function timeOf(text: string): number | null {
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

export type AgeBucket = "today" | "yesterday" | "thisWeek" | "older";

export function ageBucket(updatedAt: string, now: number): AgeBucket {
  const t = timeOf(updatedAt);
  if (t === null || t > now || now - t > TWO_YEARS_MS) return "older";
  const days = Math.floor((now - t) / DAY_MS);
  if (days < 1) return "today";
  if (days === 1) return "yesterday";
  if (days <= 6) return "thisWeek";
  return "older";
}

export type RelativeAge = { unit: "now" } | { unit: "m" | "h" | "d"; n: number } | null;

// The short age at the end of a row; null where a date would mislead (broken, future, ancient).
export function relativeAge(updatedAt: string, now: number): RelativeAge {
  const t = timeOf(updatedAt);
  if (t === null || t > now || now - t > TWO_YEARS_MS) return null;
  const minutes = Math.floor((now - t) / 60_000);
  if (minutes < 1) return { unit: "now" };
  if (minutes < 60) return { unit: "m", n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { unit: "h", n: hours };
  return { unit: "d", n: Math.floor(hours / 24) };
}

export interface GroupingInput {
  sessions: readonly SidebarSession[];
  activeId: string | null;
  search: string;
  hideSubagents: boolean;
  pinned: readonly string[];
  hidden: readonly string[];
  now: number;
}

export interface Grouping {
  groups: SessionGroup[];
  // What the subagent switch counts.
  hiddenSubagentCount: number;
}

export function groupSessions(input: GroupingInput): Grouping {
  const query = input.search.trim().toLowerCase();
  const pinned = new Set(input.pinned);
  const hidden = new Set(input.hidden);
  const visibleAnyway = (s: SidebarSession) => s.id === input.activeId || s.running;

  const listed = query ? input.sessions.filter((s) => (s.title ?? "").toLowerCase().includes(query)) : input.sessions;
  const hiddenMain: SidebarSession[] = [];
  const hiddenSub: SidebarSession[] = [];
  const subagents: SidebarSession[] = [];
  const main: SidebarSession[] = [];
  for (const s of listed) {
    const sub = isSubagentSession(s);
    if (hidden.has(s.id) && !visibleAnyway(s)) (sub ? hiddenSub : hiddenMain).push(s);
    else (sub ? subagents : main).push(s);
  }

  let shownSubagents = subagents;
  if (input.hideSubagents && !query) {
    shownSubagents = subagents.filter(visibleAnyway);
    hiddenSub.push(...subagents.filter((s) => !visibleAnyway(s)));
  }

  const byAge: Record<AgeBucket, SidebarSession[]> = { today: [], yesterday: [], thisWeek: [], older: [] };
  const pinnedRows: SidebarSession[] = [];
  for (const s of main) {
    if (pinned.has(s.id)) pinnedRows.push(s);
    else byAge[ageBucket(s.updatedAt, input.now)].push(s);
  }

  const ordered: [GroupKey, SidebarSession[]][] = [
    ["pinned", pinnedRows],
    ["today", byAge.today],
    ["yesterday", byAge.yesterday],
    ["thisWeek", byAge.thisWeek],
    ["older", byAge.older],
    ["subagents", shownSubagents],
    ["hiddenSubagents", hiddenSub],
    ["hidden", hiddenMain],
  ];
  const groups = ordered
    .filter(([, rows]) => rows.length > 0)
    .map(([key, rows]) => ({ key, sessions: rows, forcedOpen: rows.some(visibleAnyway) }));
  return { groups, hiddenSubagentCount: hiddenSub.length };
}

// The rows as drawn: folded groups hide theirs. The keyboard moves through exactly these.
export function drawnRows(
  groups: readonly SessionGroup[],
  collapsed: Readonly<Record<string, boolean>>,
): SidebarSession[] {
  return groups.flatMap((g) => (collapsed[g.key] && !g.forcedOpen ? [] : g.sessions));
}

// Pins and hides: the newest first, once each, at most `max`.
export function putFirst(list: readonly string[], id: string, max = MAX_KEPT_IDS): string[] {
  return [id, ...list.filter((x) => x !== id)].slice(0, max);
}

export function without(list: readonly string[], id: string): string[] {
  return list.filter((x) => x !== id);
}

// A stored pin or hide list as kept: ids of the two forms with a menu, once each, the first 50.
// Ids of sessions not listed right now (another repository or agent, a list still loading)
// stay: only drawing filters by the current list, so the next write does not lose them.
export function keptIds(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  const out: string[] = [];
  for (const v of raw) {
    if (typeof v !== "string" || !hasRowMenu(v) || out.includes(v)) continue;
    out.push(v);
    if (out.length === MAX_KEPT_IDS) break;
  }
  return out;
}

// Where the keyboard goes from a row: the next or previous one, or the ends.
export function rovingTarget(ids: readonly string[], current: string | null, key: string): string | null {
  if (ids.length === 0) return null;
  const at = current === null ? -1 : ids.indexOf(current);
  switch (key) {
    case "ArrowDown":
      return ids[Math.min(ids.length - 1, at + 1)];
    case "ArrowUp":
      return ids[Math.max(0, at - 1)];
    case "Home":
      return ids[0];
    case "End":
      return ids[ids.length - 1];
    default:
      return null;
  }
}

// The one row in the tab order: the focused one, else the active one, else the first.
export function tabbableRow(ids: readonly string[], focused: string | null, activeId: string | null): string | null {
  if (focused !== null && ids.includes(focused)) return focused;
  if (activeId !== null && ids.includes(activeId)) return activeId;
  return ids[0] ?? null;
}

export type RowMenuKey = "rename" | "pin" | "unpin" | "hide" | "unhide" | "delete";

export const ROW_MENU_LABELS: Record<RowMenuKey, string> = {
  rename: "agentic:renameSession",
  pin: "agentic:pin",
  unpin: "agentic:unpin",
  hide: "agentic:hideFromList",
  unhide: "agentic:unhide",
  delete: "agentic:deleteSession",
};

// A row's menu: rename and delete for the sessions that allow them, pin or unpin, hide or unhide.
export function rowMenuKeys(renamable: boolean, pinned: boolean, hidden: boolean): RowMenuKey[] {
  return [
    ...(renamable ? (["rename"] as const) : []),
    pinned ? "unpin" : "pin",
    hidden ? "unhide" : "hide",
    ...(renamable ? (["delete"] as const) : []),
  ];
}
