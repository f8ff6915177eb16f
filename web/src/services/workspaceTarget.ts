// What new terminals, agent launches, the status bar and the agent chat work on, the recent
// folders and workspaces, and how a folder handed to the page is opened.
import { create } from "zustand";
import { agentInfo, isAgentKey } from "./agentCatalog";
import { freshTabId, useTabStore } from "./tabStore";
import { invoke } from "../frame/bridge";
import { loadSetting, parseJsonObject, parseText, saveSetting } from "../frame/settings";
import { useUiStore } from "../frame/uiStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";

export type TargetKind = "local" | "explorer" | "ws" | "localRepo" | "pandrel" | "ssh" | "sshRepo";

export interface WorkspaceTarget {
  kind: TargetKind;
  label: string;
  path?: string;
  id?: number;
  repoPath?: string;
}

export const LOCAL_TARGET: WorkspaceTarget = { kind: "local", label: "Local" };

export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : "";
}

// The key by which the agent chat names the target's repository; empty for targets without one.
export function repoKey(target: WorkspaceTarget): string {
  switch (target.kind) {
    case "localRepo":
      return target.path ? `local:${target.path}` : "";
    case "pandrel":
      return target.repoPath ? `pdl:${target.repoPath}` : "";
    case "sshRepo":
      return target.path && target.id !== undefined ? `ssh:${target.id}:${target.path}` : "";
    default:
      return "";
  }
}

const TARGET_KINDS: readonly string[] = ["local", "explorer", "ws", "localRepo", "pandrel", "ssh", "sshRepo"];

export function parseTarget(text: string): WorkspaceTarget | undefined {
  const v = JSON.parse(text) as Partial<WorkspaceTarget> | null;
  if (typeof v !== "object" || v === null || typeof v.kind !== "string" || !TARGET_KINDS.includes(v.kind))
    return undefined;
  if (typeof v.label !== "string") return undefined;
  return v as WorkspaceTarget;
}

// "ask", "local" or an agent key.
export type OpenChoice = string;

interface WorkspaceTargetState {
  target: WorkspaceTarget;
  // The recent folders and workspaces as last read or saved.
  history: HistoryEntry[];
  openChoice: OpenChoice;
  // The folder waiting for the user's answer in the "Open as:" dialog.
  askingFor: string | null;
  setTarget(target: WorkspaceTarget): void;
  setOpenChoice(choice: OpenChoice, save?: boolean): void;
  ask(path: string | null): void;
}

export const useWorkspaceTarget = create<WorkspaceTargetState>()((set) => ({
  target: LOCAL_TARGET,
  history: [],
  openChoice: "ask",
  askingFor: null,
  setTarget(target) {
    set({ target });
    saveSetting("wsTarget", target);
    announceRepo();
  },
  setOpenChoice(choice, save = true) {
    set({ openChoice: choice });
    if (save) saveSetting("defaultOpenIn", choice);
  },
  ask(path) {
    set({ askingFor: path });
  },
}));

// The agent chat follows the target's repository while the page is in agent mode.
export function announceRepo(): void {
  if (useUiStore.getState().viewMode !== "agentic") return;
  dispatchWindowEvent(WINDOW_EVENTS.agenticSetRepo, repoKey(useWorkspaceTarget.getState().target));
}

let started = false;

// Once per page: the stored target and folder-opening choice, and the agent settings' changes
// of that choice. Each read that fails leaves the default.
export async function startWorkspaceTarget(): Promise<() => void> {
  const onChoice = (e: Event) => {
    const value = (e as CustomEvent<{ value?: unknown } | null>).detail?.value;
    if (typeof value === "string" && value) useWorkspaceTarget.getState().setOpenChoice(value, false);
  };
  window.addEventListener(WINDOW_EVENTS.defaultOpenInChanged, onChoice);
  const stopMode = useUiStore.subscribe((s, prev) => {
    if (s.viewMode === "agentic" && prev.viewMode !== "agentic") announceRepo();
  });
  const stop = () => {
    window.removeEventListener(WINDOW_EVENTS.defaultOpenInChanged, onChoice);
    stopMode();
  };
  if (started) return stop;
  started = true;
  const stored = await loadSetting<WorkspaceTarget | null>("wsTarget", parseTarget, null);
  if (stored) useWorkspaceTarget.setState({ target: stored });
  const choice = await loadSetting("defaultOpenIn", parseText, "");
  if (choice) useWorkspaceTarget.setState({ openChoice: choice });
  useWorkspaceTarget.setState({ history: await storedHistory() });
  return stop;
}

export function resetWorkspaceTargetForTests(): void {
  started = false;
  useWorkspaceTarget.setState({ target: LOCAL_TARGET, history: [], openChoice: "ask", askingFor: null });
}

// Opens a local terminal tab in the folder and shows the terminal. The terminal view picks the
// tab up from the tab store.
export function openLocalTerminal(path: string, idPrefix = "term"): void {
  useTabStore
    .getState()
    .addTab({ id: freshTabId(`${idPrefix}-`), title: lastSegment(path) || "Terminal", cwd: path, type: "local" });
  showTerminalView();
}

function showTerminalView(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
}

// The command of an agent tab: the key, then its default arguments, each after one blank. The
// user's `agentDefaultArgs` list for the agent replaces the catalogue's.
export function agentCommand(key: string, userArgs: Record<string, unknown>): string {
  const own = userArgs[key];
  const args = Array.isArray(own)
    ? own.filter((a): a is string => typeof a === "string")
    : (agentInfo(key)?.defaultArgs ?? []);
  return [key, ...args].join(" ");
}

export async function openAgentTerminal(path: string, key: string): Promise<void> {
  const userArgs = await loadSetting("agentDefaultArgs", parseJsonObject, {});
  const title = key.charAt(0).toUpperCase() + key.slice(1);
  useTabStore
    .getState()
    .addTab({ id: freshTabId("agent-"), title, cwd: path, type: "agent", command: agentCommand(key, userArgs) });
  showTerminalView();
}

// Opens the folder as the folder-opening choice says: a plain terminal, an agent, or after
// asking with the "Open as:" dialog.
export function openFolder(path: string): void {
  useWorkspaceTarget.getState().setTarget({ kind: "explorer", label: `Explorer: ${lastSegment(path)}`, path });
  openFolderAs(path, useWorkspaceTarget.getState().openChoice);
}

export function openFolderAs(path: string, choice: OpenChoice): void {
  if (choice === "local") openLocalTerminal(path);
  else if (isAgentKey(choice)) void openAgentTerminal(path, choice);
  else useWorkspaceTarget.getState().ask(path);
}

// The dialog's answer; "Always use this choice" saves it first.
export function answerFolderChoice(choice: "local" | string, always: boolean): void {
  const store = useWorkspaceTarget.getState();
  const path = store.askingFor;
  store.ask(null);
  if (always) store.setOpenChoice(choice);
  if (path !== null) openFolderAs(path, choice);
}

// Recently opened folders and workspace files, newest first, kept in `workspaceHistory`.
export type HistoryKind = "folder" | "ws";

export interface HistoryEntry {
  path: string;
  name: string;
  kind: HistoryKind;
  ts: number;
}

export const HISTORY_LIMIT = 15;

export function withHistoryEntry(
  list: readonly HistoryEntry[],
  path: string,
  name: string | undefined,
  kind: HistoryKind,
  ts: number,
): HistoryEntry[] {
  const entry: HistoryEntry = { path, name: name || lastSegment(path) || path, kind, ts };
  return [entry, ...list.filter((e) => !(e.path === path && e.kind === kind))].slice(0, HISTORY_LIMIT);
}

function isHistoryEntry(v: unknown): v is HistoryEntry {
  const e = v as Partial<HistoryEntry> | null;
  return typeof e === "object" && e !== null && typeof e.path === "string" && (e.kind === "folder" || e.kind === "ws");
}

let history: Promise<HistoryEntry[]> | null = null;

// The stored list is read before the first addition so that an addition never drops it; an
// unreadable or unparsable list counts as empty.
function storedHistory(): Promise<HistoryEntry[]> {
  history ??= invoke<string | null>("get_setting", { key: "workspaceHistory" })
    .then((text) => {
      const parsed: unknown = typeof text === "string" ? JSON.parse(text) : [];
      return Array.isArray(parsed) ? parsed.filter(isHistoryEntry) : [];
    })
    .catch(() => []);
  return history;
}

export function resetHistoryForTests(): void {
  history = null;
}

// Additions chain on one another, so two quick ones both end up in the list.
export async function addToHistory(path: string, name: string | undefined, kind: HistoryKind): Promise<void> {
  const next = storedHistory().then((list) => withHistoryEntry(list, path, name, kind, Date.now()));
  history = next;
  const list = await next;
  useWorkspaceTarget.setState({ history: list });
  saveSetting("workspaceHistory", list);
}
