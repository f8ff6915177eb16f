// The control panel's two SignalR hubs (the task hub and the terminal hub), the terminals the
// terminal hub announces, and the entry points the terminal pane uses.
import { HttpTransportType, HubConnection, HubConnectionBuilder, LogLevel, type ILogger } from "@microsoft/signalr";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import { useTabStore } from "../tabStore";
import { useUiStore } from "../../frame/uiStore";
import { panDrelRequest } from "../panDrel";
import {
  appendLog,
  HUB_KEEP_ALIVE_MS,
  HUB_RETRY_DELAYS_MS,
  HUB_SERVER_TIMEOUT_MS,
  invokeWhenReady,
  pageClock,
  ptyTab,
  redact,
  sleep,
  TERMINAL_HUB_ATTEMPT_GAP_MS,
  TERMINAL_HUB_ATTEMPTS,
  type HubClock,
  type HubLogEntry,
  type HubLogLevel,
} from "./hubRules";
import { PtySocket, type SocketLike, type TerminalReady } from "./ptySocket";

export const HUB_EVENTS = {
  taskhubConnected: "taskhub-connected",
  ptyOutput: "signalr-pty-output",
  ptyExited: "signalr-pty-exited",
  ptyError: "signalr-pty-error",
} as const;

// Warnings and errors only, and never the key: the library writes the socket's URL (with the
// access token) into some of its messages. Both go out as warnings: a panel that cannot be
// reached is the panel's state, not a fault of the page.
export function hubLogger(key: () => string | null): ILogger {
  return {
    log(level: LogLevel, message: string) {
      if (level < LogLevel.Warning || level === LogLevel.None) return;
      console.warn(`[SignalR] ${redact(message, key())}`);
    },
  };
}

export function buildHub(url: string, key: string, withCredentials = true): HubConnection {
  const logger = hubLogger(() => key);
  const hub = new HubConnectionBuilder()
    .withUrl(url, {
      accessTokenFactory: () => key,
      transport: HttpTransportType.WebSockets | HttpTransportType.LongPolling,
      withCredentials,
      logger,
    })
    .withAutomaticReconnect(HUB_RETRY_DELAYS_MS)
    .configureLogging(logger)
    .build();
  hub.serverTimeoutInMilliseconds = HUB_SERVER_TIMEOUT_MS;
  hub.keepAliveIntervalInMilliseconds = HUB_KEEP_ALIVE_MS;
  return hub;
}

// The page's one task hub, shared between the hub client and the chat's panel mode.
let sharedTaskHub: HubConnection | null = null;
export function pageTaskHub(): HubConnection | null {
  return sharedTaskHub;
}
export function setPageTaskHub(hub: HubConnection | null): void {
  sharedTaskHub = hub;
}

// The terminal sockets by session id, and the latest opened, for the panes.
const sockets = new Map<string, PtySocket>();
let latestSocket: PtySocket | null = null;
export function socketOf(sessionId: string): PtySocket | null {
  return sockets.get(sessionId) ?? latestSocket;
}

type OpenTerminal = (
  cli: string | null,
  cwd: string,
  providerId: string | null,
  modelId: string | null,
  url: string | null,
  key: string | null,
) => Promise<void>;
type SendInput = (sessionId: string, data: string) => Promise<void>;
let openTerminalEntry: OpenTerminal | null = null;
let sendInputEntry: SendInput | null = null;
export function panelOpenTerminal(): OpenTerminal | null {
  return openTerminalEntry;
}
export function panelSendInput(): SendInput | null {
  return sendInputEntry;
}

export interface HubClientOptions {
  clock?: HubClock;
  build?: (url: string, key: string) => HubConnection;
  openSocket?: (url: string) => SocketLike;
}

export class HubClient {
  connected = false;
  sessions = new Map<string, PtySocket>();
  logs: HubLogEntry[] = [];
  private taskHub: HubConnection | null = null;
  private terminalHub: HubConnection | null = null;
  private base: string | null = null;
  private key = "";
  private readonly clock: HubClock;
  private readonly build: (url: string, key: string) => HubConnection;
  private readonly ownSockets = new Set<PtySocket>();
  private unwatchTabs: (() => void) | null = null;

  constructor(private readonly opts: HubClientOptions = {}) {
    this.clock = opts.clock ?? pageClock;
    this.build = opts.build ?? ((url, key) => buildHub(url, key));
  }

  private log(taskId: string, message: string, level: HubLogLevel = "Info"): void {
    this.logs = appendLog(this.logs, {
      taskId,
      message: redact(message, this.key),
      level,
      timestamp: this.clock.now(),
    });
  }

  async connect(url: string, key: string): Promise<void> {
    const base = url.replace(/\/+$/, "");
    this.base = base;
    this.key = key;
    const task = this.build(`${base}/taskhub`, key);
    task.on("LogEntry", (taskId: string, message: string, level?: string) =>
      this.log(String(taskId ?? ""), String(message ?? ""), level === "Warning" || level === "Error" ? level : "Info"),
    );
    task.on("StatusUpdate", (taskId: string, status?: string) =>
      this.log(String(taskId ?? ""), `Status: ${status || "unknown"}`),
    );
    const terminal = this.build(`${base}/terminalhub`, key);
    terminal.on(
      "TerminalReady",
      (ptyPath: string, binaryPath: string, args: string, cwd: string, envVars: Record<string, string> | null) =>
        this.terminalReady({
          ptyPath: String(ptyPath ?? ""),
          binaryPath: String(binaryPath ?? ""),
          args: String(args ?? ""),
          cwd: String(cwd ?? ""),
          envVars,
        }),
    );
    terminal.on("Output", (sessionId: string, data: string) =>
      dispatchWindowEvent(HUB_EVENTS.ptyOutput, { sessionId, data }),
    );
    terminal.on("SessionEnded", (sessionId: string, code: number) => {
      this.log(String(sessionId), `Session ended: ${sessionId} (exit ${code})`);
      dispatchWindowEvent(HUB_EVENTS.ptyExited, { sessionId, code });
    });
    terminal.on("Error", (message: string) => {
      this.log("", `[Error] ${message}`, "Error");
      dispatchWindowEvent(HUB_EVENTS.ptyError, { message });
    });
    this.taskHub = task;
    this.terminalHub = terminal;

    let taskUp = false;
    try {
      await task.start();
      taskUp = true;
      setPageTaskHub(task);
      dispatchWindowEvent(HUB_EVENTS.taskhubConnected);
    } catch (err) {
      console.warn(`[SignalR] task hub: ${redact(String(err instanceof Error ? err.message : err), key)}`);
    }
    let terminalUp = false;
    for (let attempt = 1; attempt <= TERMINAL_HUB_ATTEMPTS && !terminalUp; attempt++) {
      try {
        await terminal.start();
        terminalUp = true;
      } catch (err) {
        this.log(
          "",
          `TerminalHub start failed (attempt ${attempt}): ${err instanceof Error ? err.message : String(err)}`,
          "Warning",
        );
        if (attempt < TERMINAL_HUB_ATTEMPTS) await sleep(this.clock, TERMINAL_HUB_ATTEMPT_GAP_MS);
      }
    }
    this.connected = taskUp || terminalUp;
    openTerminalEntry = async (cli, cwd, providerId, modelId, panelUrl, panelKey) => {
      await this.openTerminal(cli || "default", cwd, providerId, modelId, panelUrl, panelKey);
      this.log(
        "",
        `Pandrel terminal opened: ${cli || "default shell"} (provider: ${providerId || "default"}, model: ${modelId || "default"})`,
      );
    };
    sendInputEntry = async (sessionId, data) => {
      await this.sendTerminalInput(sessionId, data);
    };
    this.watchTabs();
  }

  async disconnect(): Promise<void> {
    const terminal = this.terminalHub;
    const task = this.taskHub;
    this.terminalHub = null;
    this.taskHub = null;
    this.connected = false;
    await terminal?.stop().catch(() => {});
    await task?.stop().catch(() => {});
    if (sharedTaskHub === task) setPageTaskHub(null);
    for (const s of [...this.ownSockets]) s.dispose();
    this.unwatchTabs?.();
    this.unwatchTabs = null;
    openTerminalEntry = null;
    sendInputEntry = null;
  }

  get taskHubConnection(): HubConnection | null {
    return this.taskHub;
  }

  get terminalHubConnection(): HubConnection | null {
    return this.terminalHub;
  }

  async joinTaskGroup(id: string): Promise<void> {
    await invokeWhenReady(this.taskHub, "JoinTaskGroup", [id], this.clock);
  }

  async leaveTaskGroup(id: string): Promise<void> {
    await invokeWhenReady(this.taskHub, "LeaveTaskGroup", [id], this.clock);
  }

  async openTerminal(
    cli: string,
    cwd: string,
    providerId: string | null,
    modelId: string | null,
    url: string | null,
    key: string | null,
  ): Promise<void> {
    this.log("", `Opening terminal: ${cli} in ${cwd}`);
    if (!this.terminalHub) {
      this.log("", "TerminalHub not connected", "Error");
      throw new Error("TerminalHub not connected");
    }
    try {
      await invokeWhenReady(
        this.terminalHub,
        "StartSession",
        [cli || "default", cwd, providerId, modelId, url, key],
        this.clock,
      );
      this.log(
        "",
        `StartSession invoked via SignalR (provider: ${providerId || "default"}, model: ${modelId || "default"})`,
      );
    } catch (err) {
      this.log("", `SignalR failed: ${err instanceof Error ? err.message : String(err)}`, "Error");
      throw err;
    }
  }

  async sendTerminalInput(sessionId: string, data: string): Promise<void> {
    await invokeWhenReady(this.terminalHub, "SendInput", [sessionId, data], this.clock);
  }

  async resizeTerminal(sessionId: string, cols: number, rows: number): Promise<void> {
    await invokeWhenReady(this.terminalHub, "Resize", [sessionId, cols, rows], this.clock);
  }

  async stopTerminal(sessionId: string): Promise<void> {
    await invokeWhenReady(this.terminalHub, "StopSession", [sessionId], this.clock);
    this.sessions.delete(sessionId);
  }

  async sendTaskMessage(
    url: string,
    key: string,
    message: string,
    repository: string,
    agentType: string,
    taskType = "Agent",
  ): Promise<string | null> {
    try {
      const answer = await panDrelRequest<{ isSuccess?: boolean; returnObject?: { taskId?: string } }>(
        url,
        key,
        "/api/v2/AICodingChat/SendMessage",
        {
          method: "POST",
          body: { message, taskType, targetRepository: repository, aiAgentType: agentType },
        },
      );
      const taskId = answer?.isSuccess ? answer.returnObject?.taskId : undefined;
      if (!taskId) return null;
      await this.joinTaskGroup(taskId);
      return taskId;
    } catch {
      return null;
    }
  }

  async getTaskStatus(url: string, key: string, taskId: string): Promise<unknown> {
    try {
      return await panDrelRequest(url, key, `/api/v2/AICodingChat/GetTaskStatus?taskId=${encodeURIComponent(taskId)}`);
    } catch {
      return null;
    }
  }

  getLogs(taskId?: string): HubLogEntry[] {
    return taskId === undefined ? this.logs : this.logs.filter((e) => e.taskId === taskId);
  }

  clearLogs(): void {
    this.logs = [];
  }

  // The terminal hub announced a terminal: its socket, and its tab once it started.
  private terminalReady(ready: TerminalReady): void {
    const socket = new PtySocket({
      base: this.base,
      key: this.key,
      ready,
      clock: this.clock,
      open: this.opts.openSocket,
      hooks: {
        log: (message, level) => this.log("", message, level),
        started: (s, sessionId) => {
          sockets.set(sessionId, s);
          this.sessions.set(sessionId, s);
          latestSocket = s;
          if (s.tabSession !== null) return;
          s.tabSession = sessionId;
          const tabs = useTabStore.getState();
          const tab = ptyTab(sessionId, ready.binaryPath, ready.cwd, ready.ptyPath);
          tabs.addTab(tab);
          const placeholders = useTabStore
            .getState()
            .tabs.filter((t) => t.command?.startsWith("signalr-cli:"))
            .map((t) => t.id);
          if (placeholders.length > 0) useTabStore.getState().removeTabs(placeholders);
          useTabStore.getState().setActiveTab(tab.id);
          const ui = useUiStore.getState();
          ui.setActivePanel("terminal");
          if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
          this.log("", `Terminal opened: ${ready.binaryPath}`);
        },
        output: (s, data) => dispatchWindowEvent(HUB_EVENTS.ptyOutput, { sessionId: s.tabSession ?? s.session, data }),
        exited: (s, code) => dispatchWindowEvent(HUB_EVENTS.ptyExited, { sessionId: s.tabSession ?? s.session, code }),
        gone: (s) => {
          this.ownSockets.delete(s);
          for (const [id, v] of [...sockets]) if (v === s) sockets.delete(id);
          for (const [id, v] of [...this.sessions]) if (v === s) this.sessions.delete(id);
          if (latestSocket === s) latestSocket = null;
        },
      },
    });
    this.ownSockets.add(socket);
  }

  // A closed tab takes its terminal's socket with it.
  private watchTabs(): void {
    if (this.unwatchTabs) return;
    this.unwatchTabs = useTabStore.subscribe((state) => {
      const ids = new Set(state.tabs.map((t) => t.id));
      for (const s of [...this.ownSockets]) {
        if (s.tabSession !== null && !ids.has(`signalr-${s.tabSession}`)) s.dispose();
      }
    });
  }
}
