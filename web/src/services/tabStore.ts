// The terminal tabs of this page and the registry of agent CLIs running in them. Both live in
// memory only; the tab list is also kept in the page's session storage so that a reload of the
// page finds its running terminals again (a restart of the application starts with none).
import { create } from "zustand";
import { agentInfo } from "./agentCatalog";

export type TabType = "local" | "ssh" | "agent";

export interface TerminalTab {
  id: string;
  pid: null;
  title: string;
  customTitle?: string;
  titleFlash?: string;
  cwd: string;
  isActive?: boolean;
  type: TabType;
  command?: string;
  commandArgs?: string[];
  initialInput?: string;
  providerId?: string;
  modelId?: string;
  // The saved SSH connection an SSH tab was opened from.
  sshConnectionId?: number;
  onExit?: () => void;
}

// Held in memory only (it may carry the password): a reloaded page reads it again from the
// saved connection named by the tab's `sshConnectionId`.
export interface SshConnectionInfo {
  host: string;
  port: number;
  username: string;
  password?: string | null;
  keyPath?: string | null;
  authType?: "password" | "key" | "agent";
  name?: string;
}

export type AgentTransport = "local" | "ssh" | "signalr";

export interface RunningAgent {
  sessionKey: string;
  tabId: string;
  paneId?: string;
  agent: string;
  cwd: string;
  transport: AgentTransport;
  status: "active" | "exited";
  providerId?: string;
  modelId?: string;
  startedAt: number;
  source: "launch" | "detected";
}

export type NewTab = Omit<TerminalTab, "pid" | "cwd" | "type"> & { cwd?: string; type?: TabType };

export interface TabState {
  tabs: TerminalTab[];
  activeTabId: string | null;
  sshConnections: Record<string, SshConnectionInfo>;
  runningAgents: RunningAgent[];

  addTab(tab: NewTab): void;
  removeTab(id: string): void;
  removeTabs(ids: string[]): void;
  setActiveTab(id: string | null): void;
  updateTab(id: string, patch: Partial<TerminalTab>): void;
  reorderTabs(from: number, to: number): void;
  setSSHConnectionInfo(tabId: string, info: SshConnectionInfo): void;
  getSSHConnectionInfo(tabId: string): SshConnectionInfo | undefined;

  upsertSession(entry: Partial<RunningAgent> & { sessionKey: string }): void;
  markActive(sessionKey: string): void;
  markExited(sessionKey: string): void;
  removeSession(sessionKey: string): void;
  removeByTab(tabId: string): void;
  listActive(): RunningAgent[];
  findConflicts(cwd: string, agent: string): RunningAgent[];
}

// Paths compared the way users write them: case, slashes and a trailing slash do not count.
export function normalizeCwd(cwd: string): string {
  let p = cwd.trim().replace(/\\/g, "/");
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p.toLowerCase();
}

export function cwdsOverlap(a: string, b: string): boolean {
  const x = normalizeCwd(a);
  const y = normalizeCwd(b);
  if (x === "~" || y === "~") return x === y;
  const inside = (inner: string, outer: string) =>
    inner === outer || inner.startsWith(outer === "/" ? "/" : `${outer}/`);
  return inside(x, y) || inside(y, x);
}

function withoutTabs(state: TabState, ids: Set<string>): Partial<TabState> {
  const tabs = state.tabs.filter((t) => !ids.has(t.id));
  const sshConnections = { ...state.sshConnections };
  for (const id of ids) delete sshConnections[id];
  const activeGone = state.activeTabId !== null && ids.has(state.activeTabId);
  return {
    tabs,
    sshConnections,
    activeTabId: activeGone ? (tabs.at(-1)?.id ?? null) : state.activeTabId,
  };
}

export const useTabStore = create<TabState>()((set, get) => ({
  tabs: [],
  activeTabId: null,
  sshConnections: {},
  runningAgents: [],

  addTab(tab) {
    const full: TerminalTab = { cwd: "~", type: "local", ...tab, pid: null, isActive: true };
    set((s) => ({ tabs: [...s.tabs.filter((t) => t.id !== full.id), full], activeTabId: full.id }));
  },
  removeTab(id) {
    set((s) => withoutTabs(s, new Set([id])));
  },
  removeTabs(ids) {
    set((s) => withoutTabs(s, new Set(ids)));
  },
  setActiveTab(id) {
    set({ activeTabId: id });
  },
  updateTab(id, patch) {
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) }));
  },
  reorderTabs(from, to) {
    set((s) => {
      if (from === to || from < 0 || to < 0 || from >= s.tabs.length || to >= s.tabs.length) return {};
      const tabs = [...s.tabs];
      const [moved] = tabs.splice(from, 1);
      tabs.splice(to, 0, moved);
      return { tabs };
    });
  },
  setSSHConnectionInfo(tabId, info) {
    set((s) => ({ sshConnections: { ...s.sshConnections, [tabId]: info } }));
  },
  getSSHConnectionInfo(tabId) {
    return get().sshConnections[tabId];
  },

  upsertSession(entry) {
    set((s) => {
      const i = s.runningAgents.findIndex((e) => e.sessionKey === entry.sessionKey);
      if (i < 0) {
        const fresh: RunningAgent = {
          tabId: entry.sessionKey,
          agent: "",
          cwd: "~",
          transport: "local",
          status: "active",
          startedAt: Date.now(),
          source: "launch",
          ...entry,
        };
        return { runningAgents: [...s.runningAgents, fresh] };
      }
      const list = [...s.runningAgents];
      list[i] = { ...list[i], ...entry };
      return { runningAgents: list };
    });
  },
  markActive(sessionKey) {
    set((s) => ({
      runningAgents: s.runningAgents.map((e) => (e.sessionKey === sessionKey ? { ...e, status: "active" } : e)),
    }));
  },
  markExited(sessionKey) {
    set((s) => ({
      runningAgents: s.runningAgents.map((e) => (e.sessionKey === sessionKey ? { ...e, status: "exited" } : e)),
    }));
  },
  removeSession(sessionKey) {
    set((s) => ({ runningAgents: s.runningAgents.filter((e) => e.sessionKey !== sessionKey) }));
  },
  removeByTab(tabId) {
    set((s) => ({ runningAgents: s.runningAgents.filter((e) => e.tabId !== tabId) }));
  },
  listActive() {
    return get().runningAgents.filter((e) => e.status !== "exited");
  },
  findConflicts(cwd, agent) {
    return get()
      .listActive()
      .filter((e) => e.agent === agent && cwdsOverlap(e.cwd, cwd));
  },
}));

// "<prefix><epoch ms>", moved on by a millisecond while a tab already has it (two opened at once).
export function freshTabId(prefix = "t", now = Date.now()): string {
  const taken = new Set(useTabStore.getState().tabs.map((t) => t.id));
  let ms = now;
  while (taken.has(`${prefix}${ms}`)) ms++;
  return `${prefix}${ms}`;
}

// "Terminal <n>" for the next plain tab.
export function nextTerminalTitle(): string {
  return `Terminal ${useTabStore.getState().tabs.length + 1}`;
}

// A plain local terminal tab; other views (the folder opening, a new window that could not open)
// call it.
export function openLocalTab(options: { id?: string; title?: string; cwd?: string } = {}): string {
  const id = options.id ?? freshTabId();
  useTabStore
    .getState()
    .addTab({ id, title: options.title ?? nextTerminalTitle(), cwd: options.cwd || "~", type: "local" });
  return id;
}

// The status bar's summary of the agent CLIs that run: "<count> CLI (<up to 3 names>)".
export function runningAgentsSummary(entries: RunningAgent[]): string | null {
  const live = entries.filter((e) => e.status !== "exited");
  if (live.length === 0) return null;
  const names = [...new Set(live.map((e) => agentInfo(e.agent)?.name ?? e.agent))].slice(0, 3);
  return `${live.length} CLI (${names.join(", ")})`;
}

export function runningAgentsTooltip(entries: RunningAgent[]): string {
  return entries
    .filter((e) => e.status !== "exited")
    .map((e) => `${agentInfo(e.agent)?.name ?? e.agent} · ${e.cwd}${e.source === "detected" ? " (shell)" : ""}`)
    .join("\n");
}
