// One terminal the control panel announced: a plain web socket to its path, the "start" frame on
// every open, a ping while open, and the back-off after a close the terminal did not ask for.
//
// A session that said "exited", and a terminal whose tab was closed, is disposed: connecting again
// would start the program anew on the panel.
import { HubClock, pageClock, PTY_PING_MS, ptyBackoffMs, ptyUrl, redact, startArgs } from "./hubRules";

export interface TerminalReady {
  ptyPath: string;
  binaryPath: string;
  args: string;
  cwd: string;
  envVars: Record<string, string> | null;
}

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
}

export interface PtySocketHooks {
  started(socket: PtySocket, sessionId: string): void;
  output(socket: PtySocket, data: string): void;
  exited(socket: PtySocket, code: number): void;
  log(message: string, level: "Info" | "Warning" | "Error"): void;
  // The socket went (disposed): it is no longer anyone's.
  gone(socket: PtySocket): void;
}

export interface PtySocketOptions {
  base: string | null;
  key: string;
  ready: TerminalReady;
  hooks: PtySocketHooks;
  clock?: HubClock;
  open?: (url: string) => SocketLike;
  origin?: string;
}

const OPEN = 1;

export class PtySocket {
  readonly url: string;
  // The session the tab shows: the first one started. A reconnect starts another on the panel,
  // shown in the same tab.
  tabSession: string | null = null;
  session: string | null = null;
  private ws: SocketLike | null = null;
  private failures = 0;
  private disposed = false;
  private ping: unknown = null;
  private retry: unknown = null;
  private readonly clock: HubClock;
  private readonly open: (url: string) => SocketLike;

  constructor(private readonly opts: PtySocketOptions) {
    this.clock = opts.clock ?? pageClock;
    this.open = opts.open ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.url = ptyUrl(opts.base, opts.origin ?? window.location.origin, opts.ready.ptyPath, opts.key);
    opts.hooks.log(`PTY ready: ${opts.ready.binaryPath} → ${redact(this.url, opts.key)}`, "Info");
    this.connect();
  }

  get isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === OPEN;
  }

  send(frame: Record<string, unknown>): boolean {
    if (!this.ws || this.ws.readyState !== OPEN) return false;
    this.ws.send(JSON.stringify(frame));
    return true;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopPing();
    if (this.retry !== null) this.clock.clearTimeout(this.retry);
    this.retry = null;
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onclose = null;
      ws.onmessage = null;
      ws.onerror = null;
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
    this.opts.hooks.gone(this);
  }

  private connect(): void {
    if (this.disposed) return;
    const ws = this.open(this.url);
    this.ws = ws;
    ws.onopen = () => {
      if (this.ws !== ws) return;
      this.failures = 0;
      const r = this.opts.ready;
      const frame: Record<string, unknown> = {
        type: "start",
        command: r.binaryPath,
        args: startArgs(r.args),
        cols: 80,
        rows: 24,
      };
      if (r.cwd && r.cwd !== "~") frame.cwd = r.cwd;
      frame.envVars = r.envVars ?? {};
      ws.send(JSON.stringify(frame));
      this.startPing();
    };
    ws.onmessage = (ev) => {
      if (this.ws !== ws) return;
      let msg: { type?: string; sessionId?: string; data?: string; code?: number; error?: string; message?: string };
      try {
        msg = JSON.parse(String(ev.data));
      } catch {
        return;
      }
      if (!msg || typeof msg !== "object") return;
      switch (msg.type) {
        case "started":
          this.session = String(msg.sessionId ?? "");
          this.opts.hooks.started(this, this.session);
          break;
        case "output":
          if (typeof msg.data === "string") this.opts.hooks.output(this, msg.data);
          break;
        case "exited":
          this.opts.hooks.exited(this, Number(msg.code ?? 0));
          this.dispose();
          break;
        case "error":
          this.opts.hooks.log(`PTY Error: ${msg.error ?? msg.message ?? ""}`, "Error");
          break;
      }
    };
    ws.onerror = () => {};
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.stopPing();
      if (this.disposed) return;
      const wait = ptyBackoffMs(this.failures);
      this.failures += 1;
      this.opts.hooks.log(`PTY disconnected, reconnecting in ${wait / 1000}s...`, "Warning");
      this.retry = this.clock.setTimeout(() => {
        this.retry = null;
        this.connect();
      }, wait);
    };
  }

  private startPing(): void {
    this.stopPing();
    const tick = () => {
      this.ping = this.clock.setTimeout(() => {
        if (this.disposed) return;
        this.send({ type: "ping" });
        tick();
      }, PTY_PING_MS);
    };
    tick();
  }

  private stopPing(): void {
    if (this.ping !== null) this.clock.clearTimeout(this.ping);
    this.ping = null;
  }
}
