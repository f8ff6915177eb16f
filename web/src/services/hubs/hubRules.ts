// The rules of the control panel's hubs and terminal socket that need no connection: the waits,
// the log's length, the socket's address and first frame, and what a log line may show.

// Every wait of the hubs and sockets comes from here, so tests run them on a clock of their own.
import { type Clock as HubClock, pageClock } from "../../frame/clock";

export type { HubClock };
export { pageClock };

export function sleep(clock: HubClock, ms: number): Promise<void> {
  return new Promise((resolve) => clock.setTimeout(resolve, ms));
}

// The automatic reconnect of both hubs, then it gives up.
export const HUB_RETRY_DELAYS_MS = [0, 2000, 10000, 30000];
export const HUB_SERVER_TIMEOUT_MS = 30000;
export const HUB_KEEP_ALIVE_MS = 15000;
export const TERMINAL_HUB_ATTEMPTS = 3;
export const TERMINAL_HUB_ATTEMPT_GAP_MS = 1500;
export const READY_WAIT_MS = 8000;
export const READY_POLL_MS = 150;
export const PTY_PING_MS = 10000;
export const PTY_BACKOFF_CAP_MS = 30000;

// A hub as the wait needs it (a HubConnection is one).
export interface HubLike {
  readonly state: string;
  invoke(method: string, ...args: unknown[]): Promise<unknown>;
}

// Invokes once the hub is connected: at once when it is, after it connects while it is
// connecting (for at most READY_WAIT_MS), never on a hub that is down.
export async function invokeWhenReady(
  hub: HubLike | null | undefined,
  method: string,
  args: unknown[],
  clock: HubClock = pageClock,
): Promise<unknown> {
  if (!hub) throw new Error("SignalR not connected");
  const since = clock.now();
  while (hub.state !== "Connected") {
    if (hub.state === "Disconnected") throw new Error("SignalR connection is disconnected");
    if (clock.now() - since > READY_WAIT_MS) throw new Error(`SignalR connection is not ready (state: ${hub.state})`);
    await sleep(clock, READY_POLL_MS);
  }
  return hub.invoke(method, ...args);
}

export type HubLogLevel = "Info" | "Warning" | "Error";

export interface HubLogEntry {
  taskId: string;
  message: string;
  level: HubLogLevel;
  timestamp: number;
}

export const HUB_LOG_KEEP = 500;

// The log with one more entry: the newest HUB_LOG_KEEP kept before it, so never more than 501.
export function appendLog(log: HubLogEntry[], entry: HubLogEntry): HubLogEntry[] {
  const kept = log.length > HUB_LOG_KEEP ? log.slice(log.length - HUB_LOG_KEEP) : log.slice();
  kept.push(entry);
  return kept;
}

// The wait before the socket connects again, after `failures` closes in a row.
export function ptyBackoffMs(failures: number): number {
  return Math.min(1000 * 2 ** Math.max(0, failures), PTY_BACKOFF_CAP_MS);
}

// The announced arguments as the "start" frame sends them: the panel runs the CLI on a
// terminal, so the word --print (one answer, then exit) goes, and blanks collapse.
export function startArgs(args: string | null | undefined): string {
  return (args ?? "")
    .split(/\s+/)
    .filter((w) => w !== "" && w !== "--print")
    .join(" ");
}

// The socket's address: the panel's base (else the page's origin) in its ws form, the announced
// path, and the key as "api_key".
export function ptyUrl(base: string | null | undefined, origin: string, ptyPath: string, key: string): string {
  const from = (base || origin).replace(/\/+$/, "");
  const scheme = from.startsWith("https") ? "wss" : "ws";
  const host = from.replace(/^https?:\/\//, "");
  const path = ptyPath.startsWith("/") ? ptyPath : `/${ptyPath}`;
  return `${scheme}://${host}${path}${path.includes("?") ? "&" : "?"}api_key=${encodeURIComponent(key)}`;
}

// A text fit for a log line or the console: the key's value never shows, whether as a query
// parameter or on its own.
export function redact(text: string, key?: string | null): string {
  let out = text.replace(/([?&](?:access_token|api_key)=)[^&\s#"']*/gi, "$1[redacted]");
  if (key) {
    out = out.split(key).join("[redacted]");
    const encoded = encodeURIComponent(key);
    if (encoded !== key) out = out.split(encoded).join("[redacted]");
  }
  return out;
}

// The tab a started session opens as.
export function ptyTab(sessionId: string, binaryPath: string, cwd: string, ptyPath: string) {
  const last = (p: string) => p.replace(/\/+$/, "").split("/").pop() || p;
  return {
    id: `signalr-${sessionId}`,
    title: `${last(binaryPath)} (${last(cwd || "~")})`,
    cwd: cwd || "~",
    type: "local" as const,
    command: `signalr-pty:${ptyPath}:${sessionId}`,
  };
}
