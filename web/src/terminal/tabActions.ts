// Opening terminals for the other views and at start-up, and keeping the running-agent registry
// in step with the tabs.
import { invoke } from "../frame/bridge";
import { loadSetting, parseText } from "../frame/settings";
import { showToast } from "../frame/toastStore";
import { useUiStore } from "../frame/uiStore";
import { agentInfo, isAgentKey } from "../services/agentCatalog";
import { agentOfCommand, transportOf } from "./commandForm";
import { provisionAgent } from "./provision";
import { loadConnections, type SavedConnection } from "../services/sshConnections";
import type { PaneNode } from "./paneTree";
import { freshTabId, nextTerminalTitle, type TerminalTab, useTabStore } from "../services/tabStore";

export interface CliTarget {
  kind: "explorer" | "ws" | "localRepo" | "ssh" | "sshRepo" | "pandrel";
  path?: string;
  id?: number | string;
}

export interface OpenCliDetail {
  cli?: string;
  target?: CliTarget;
  providerId?: string;
  modelId?: string;
  resumeArgs?: string[];
  initialInput?: string;
}

function showTerminalPanel(): void {
  useUiStore.getState().setActivePanel("terminal");
}

function warnConflicts(cwd: string, agent: string): void {
  const conflicts = useTabStore.getState().findConflicts(cwd, agent);
  if (conflicts.length === 0) return;
  const name = agentInfo(agent)?.name ?? agent;
  showToast(`${name} already active in ${conflicts.map((c) => c.cwd).join(", ")} — opened another anyway`, "info");
}

// "open-cli-terminal": a terminal for an agent (or a plain one) at a target. An agent's CLI is
// pointed at the control panel's proxy first, on the machine where it will run.
export async function openCliTerminal(detail: OpenCliDetail, defaultDir?: string): Promise<string | null> {
  const target = detail.target ?? { kind: "explorer" };
  const cli = detail.cli && isAgentKey(detail.cli) ? detail.cli : undefined;
  if (target.kind === "pandrel") {
    showToast("SignalR terminal is discontinued. Please use SSH transport.", "info");
    return null;
  }
  if (target.kind === "ssh" || target.kind === "sshRepo") return openSshCliTerminal(detail, target, cli);
  const id = freshTabId();
  const local = target.kind === "explorer" || target.kind === "ws" || target.kind === "localRepo";
  const cwd = (local && target.path) || defaultDir || "~";
  const baseTitle = cli ? agentInfo(cli)!.name : nextTerminalTitle();
  const resume = detail.resumeArgs && detail.resumeArgs.length > 0 ? detail.resumeArgs : undefined;
  if (cli) {
    await provisionAgent(cli, { kind: "local" }, detail.modelId);
    warnConflicts(cwd, cli);
  }
  useTabStore.getState().addTab({
    id,
    title: resume ? `${baseTitle} (resume)` : baseTitle,
    cwd,
    type: "local",
    command: cli,
    commandArgs: resume,
    initialInput: detail.initialInput,
    providerId: detail.providerId,
    modelId: detail.modelId,
  });
  showTerminalPanel();
  return id;
}

export interface SshTerminalChoice {
  connection: SavedConnection;
  cwd: string;
  agent?: string;
  providerId?: string;
  modelId?: string;
  initialInput?: string;
}

// Connects to a saved server and adds its tab; an agent's CLI is provisioned on the host before
// the tab opens. A failed connect adds no tab and throws its error.
export async function openSshTerminal(choice: SshTerminalChoice): Promise<string> {
  const c = choice.connection;
  const port = c.port || 22;
  const sessionId = await invoke<string>("ssh_connect", {
    config: {
      host: c.host,
      port,
      username: c.username,
      authType: c.authType || "password",
      keyPath: c.keyPath ?? null,
      passphrase: c.passphrase ?? null,
    },
    cwd: choice.cwd,
    cols: null,
    rows: null,
  });
  const agent = choice.agent;
  if (agent) {
    await provisionAgent(
      agent,
      {
        kind: "ssh",
        host: c.host,
        port,
        username: c.username,
        password: c.passphrase ?? null,
        keyPath: c.keyPath ?? null,
      },
      choice.modelId,
    );
    warnConflicts(choice.cwd, agent);
  }
  const name = c.name || c.host;
  const id = freshTabId();
  const store = useTabStore.getState();
  store.addTab({
    id,
    type: "ssh",
    title: agent ? `${agentInfo(agent)!.name} - ${name}` : name,
    cwd: choice.cwd,
    command: agent ? `ssh-${sessionId}|${agent}` : `ssh-${sessionId}`,
    initialInput: choice.initialInput,
    providerId: choice.providerId,
    modelId: choice.modelId,
    sshConnectionId: c.id,
  });
  store.setSSHConnectionInfo(id, {
    host: c.host,
    port,
    username: c.username,
    password: c.passphrase,
    keyPath: c.keyPath,
    authType: c.authType,
    name: c.name,
  });
  showTerminalPanel();
  return id;
}

async function openSshCliTerminal(
  detail: OpenCliDetail,
  target: CliTarget,
  cli: string | undefined,
): Promise<string | null> {
  const wanted = Number(target.id);
  const find = async () => (await loadConnections().catch(() => [] as SavedConnection[])).find((c) => c.id === wanted);
  const connection = (await find()) ?? (await find());
  if (!connection) {
    showToast(`SSH connection ${target.id} not found`, "error");
    return null;
  }
  const cwd = (target.kind === "sshRepo" && target.path) || connection.defaultPath || "~";
  try {
    return await openSshTerminal({
      connection,
      cwd,
      agent: cli,
      providerId: detail.providerId,
      modelId: detail.modelId,
      initialInput: detail.initialInput,
    });
  } catch (err) {
    console.warn("ssh_connect failed", err);
    return null;
  }
}

// Every tab whose command names an agent has a live registry entry; entries of tabs that went
// are marked exited.
export function syncRegistry(tabs: TerminalTab[], trees: Record<string, PaneNode>): void {
  const store = useTabStore.getState();
  for (const tab of tabs) {
    const agent = agentOfCommand(tab.command);
    if (!agent) continue;
    const live = store.runningAgents.some((e) => e.tabId === tab.id && e.agent === agent && e.status !== "exited");
    if (live) continue;
    store.upsertSession({
      sessionKey: tab.id,
      tabId: tab.id,
      agent,
      cwd: tab.cwd || "~",
      transport: transportOf(tab.command),
      status: "active",
      providerId: tab.providerId,
      modelId: tab.modelId,
      startedAt: Date.now(),
      source: "launch",
    });
  }
  const ids = new Set(tabs.map((t) => t.id));
  for (const e of useTabStore.getState().runningAgents) {
    if (e.status !== "exited" && !ids.has(e.tabId) && !(e.tabId in trees)) store.markExited(e.sessionKey);
  }
}

interface RunConfig {
  id: string;
  name?: string;
  command?: string;
  cwd?: string;
  args?: string[];
}

function asConfigs(value: unknown): RunConfig[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (c): c is RunConfig => typeof c === "object" && c !== null && typeof (c as RunConfig).id === "string",
  );
}

async function readJson(key: string): Promise<unknown> {
  return loadSetting<unknown>(key, (t) => JSON.parse(t), null);
}

// The configurations the run-and-debug panel chose to open at start-up.
export async function startupConfigs(): Promise<{ listed: boolean; chosen: RunConfig[] }> {
  const stored = await readJson("runDebugStartupCmds");
  let ids: string[] = [];
  let pool: RunConfig[] = [];
  if (Array.isArray(stored)) {
    ids = stored.filter((x): x is string => typeof x === "string");
    pool = asConfigs(await readJson("customRunCmds"));
  } else if (stored && typeof stored === "object") {
    const o = stored as { ids?: unknown; configs?: unknown };
    ids = Array.isArray(o.ids) ? o.ids.filter((x): x is string => typeof x === "string") : [];
    pool = asConfigs(o.configs);
  }
  if (ids.length === 0) return { listed: false, chosen: [] };
  const wanted = new Set(ids);
  return { listed: true, chosen: pool.filter((c) => wanted.has(c.id)) };
}

// The tabs a fresh view opens: the start-up configurations, else one default tab.
export async function openStartupTabs(defaultDir: string | undefined, isCancelled: () => boolean): Promise<void> {
  const openConfigs = (chosen: RunConfig[], firstDelay: boolean) => {
    const ms = Date.now();
    chosen.forEach((c, i) => {
      setTimeout(
        () => {
          if (isCancelled()) return;
          const store = useTabStore.getState();
          const previous = store.activeTabId;
          store.addTab({
            id: `startup-${ms}-${i}`,
            title: c.name || c.command || nextTerminalTitle(),
            cwd: c.cwd || "~",
            type: "local",
            command: c.command,
            commandArgs: c.args,
          });
          // Only the first start-up tab comes to the front.
          if (i > 0 && previous) store.setActiveTab(previous);
        },
        (firstDelay ? i + 1 : i) * 300,
      );
    });
  };
  let found = await startupConfigs();
  if (found.chosen.length > 0) return openConfigs(found.chosen, true);
  if (found.listed) {
    await new Promise((r) => setTimeout(r, 1000));
    if (isCancelled()) return;
    found = await startupConfigs();
    if (found.chosen.length > 0) return openConfigs(found.chosen, false);
  }
  if (isCancelled() || useTabStore.getState().tabs.length > 0) return;
  const lastCwd = await loadSetting("lastCwd", parseText, "");
  const cwd = defaultDir || lastCwd || "~";
  const openIn = await loadSetting("defaultOpenIn", parseText, "ask");
  if (isCancelled() || useTabStore.getState().tabs.length > 0) return;
  const ms = Date.now();
  if (openIn !== "local" && openIn !== "ask" && isAgentKey(openIn)) {
    useTabStore
      .getState()
      .addTab({ id: freshTabId("agent-", ms), type: "agent", title: agentInfo(openIn)!.name, cwd, command: openIn });
  } else {
    useTabStore.getState().addTab({ id: freshTabId("t", ms), type: "local", title: "Terminal 1", cwd });
  }
}

// Ends the sessions of a closed tab or pane; a tab moved into a pane is not closed.
export function endSession(id: string): void {
  invoke("pty_kill", { id }).catch(() => {});
}

// The tab list and pane trees of this page survive a reload of the page (the terminals keep
// running in the core), never a restart of the application.
const SESSION_KEY = "velkor:terminal-view";

interface SavedView {
  tabs: TerminalTab[];
  activeTabId: string | null;
  trees: Record<string, PaneNode>;
}

export function saveView(view: SavedView): void {
  try {
    const tabs = view.tabs.map(({ onExit: _onExit, titleFlash: _flash, ...rest }: TerminalTab) => rest);
    sessionStorage.setItem(SESSION_KEY, JSON.stringify({ ...view, tabs }));
  } catch {
    // not kept: a reload then starts afresh
  }
}

export function loadView(): SavedView | null {
  try {
    const text = sessionStorage.getItem(SESSION_KEY);
    if (!text) return null;
    const v = JSON.parse(text) as SavedView;
    if (!Array.isArray(v.tabs) || typeof v.trees !== "object" || v.trees === null) return null;
    return v;
  } catch {
    return null;
  }
}
