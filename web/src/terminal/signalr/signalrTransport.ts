// A pane that shows a terminal of the control panel: "signalr-pty:" shows a terminal whose
// socket the hub client holds, "signalr-cli:" asks the panel for an agent CLI (its tab is a
// placeholder, closed once the panel's terminal has started).
import type { Terminal } from "@xterm/xterm";
import { HUB_EVENTS, panelOpenTerminal, socketOf } from "../../services/hubs/hubClient";
import { readPanDrelConnection } from "../../services/panDrel";
import { parseCommand } from "../commandForm";

const DIM = (s: string) => `\x1b[2m${s}\x1b[0m`;
const GREEN = (s: string) => `\x1b[32m${s}\x1b[0m`;
const YELLOW = (s: string) => `\x1b[33m${s}\x1b[0m`;
const RED = (s: string) => `\x1b[31m${s}\x1b[0m`;

export interface SignalrPaneHost {
  term: Terminal;
  cwd(): string;
  providerId(): string | null;
  modelId(): string | null;
  // Output of the session, through the pane's filter and batcher.
  output(data: string): void;
  // A line of the pane's own, after what is already pending.
  write(text: string): void;
  disposed(): boolean;
  // The session ended: the registry's mark, the pane's exit hook and its closing countdown.
  ended(): void;
  onDispose(fn: () => void): void;
  noteInput(data: string): void;
}

// The size the socket last heard (the "start" frame says 80 by 24): a resize goes only when the
// widget's size really differs.
export class SizeTracker {
  constructor(
    private cols = 80,
    private rows = 24,
  ) {}
  changed(cols: number, rows: number): boolean {
    if (cols <= 0 || rows <= 0 || (cols === this.cols && rows === this.rows)) return false;
    this.cols = cols;
    this.rows = rows;
    return true;
  }
}

function listen<T>(name: string, fn: (detail: T) => void): () => void {
  const handler = (e: Event) => fn((e as CustomEvent<T>).detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}

export function attachSignalr(host: SignalrPaneHost, command: string): void {
  const target = parseCommand(command);
  if (target.transport === "signalr-pty") attachPty(host, target.sessionId);
  else if (target.transport === "signalr-cli") void attachCli(host, target.agent);
}

function attachPty(host: SignalrPaneHost, sessionId: string): void {
  const term = host.term;
  host.write(DIM("Connecting to Pandrel terminal...") + "\r\n");
  host.onDispose(
    listen<{ sessionId: string; data: string }>(HUB_EVENTS.ptyOutput, (d) => {
      if (d?.sessionId === sessionId && typeof d.data === "string") host.output(d.data);
    }),
  );
  host.onDispose(
    listen<{ sessionId: string; code: number }>(HUB_EVENTS.ptyExited, (d) => {
      if (d?.sessionId !== sessionId) return;
      host.write(`\r\n${YELLOW(`[ exited with code ${d.code} ]`)}\r\n`);
      host.ended();
    }),
  );
  host.write(GREEN(`Connected (session: ${sessionId})`) + "\r\n");
  const sizes = new SizeTracker();
  const sendSize = () => {
    if (sizes.changed(term.cols, term.rows))
      socketOf(sessionId)?.send({ type: "resize", cols: term.cols, rows: term.rows });
  };
  const input = term.onData((data) => {
    host.noteInput(data);
    socketOf(sessionId)?.send({ type: "input", data });
  });
  const resize = term.onResize(() => sendSize());
  host.onDispose(() => {
    input.dispose();
    resize.dispose();
  });
  sendSize();
}

async function attachCli(host: SignalrPaneHost, agent: string): Promise<void> {
  host.write(DIM(`Connecting to Pandrel terminal (${agent})...`) + "\r\n");
  try {
    const { url, apiKey } = await readPanDrelConnection();
    if (host.disposed()) return;
    if (!url || !apiKey) {
      host.write(RED("Pandrel not configured. Set in AI Agents settings.") + "\r\n");
      return;
    }
    const open = panelOpenTerminal();
    if (!open) {
      host.write(RED("SignalR not connected. Open AI Coding panel first.") + "\r\n");
      return;
    }
    const unlisten = listen<{ message: string }>(HUB_EVENTS.ptyError, (d) => {
      if (!host.disposed()) host.write(RED(`Pandrel Error: ${d?.message ?? ""}`) + "\r\n");
    });
    try {
      const cwd = host.cwd();
      await open(agent, cwd && cwd !== "" ? cwd : "~", host.providerId(), host.modelId(), url, apiKey);
    } catch (err) {
      if (!host.disposed())
        host.write(RED(`Pandrel Error: ${err instanceof Error ? err.message : String(err)}`) + "\r\n");
    } finally {
      unlisten();
    }
  } catch (err) {
    if (!host.disposed()) host.write(RED(`Error: ${err instanceof Error ? err.message : String(err)}`) + "\r\n");
  }
}
