// How a terminal pane reaches its session: over SSH, through the control panel, or a local
// program in a pseudo-terminal of the core (started with the pane's size, its modes restored).
import type { Terminal } from "@xterm/xterm";
import { invoke, type UnlistenFn } from "../frame/bridge";
import { useTabStore } from "../services/tabStore";
import { agentOfTypedLine, parseCommand, transportOf } from "./commandForm";
import { sessionEvents } from "./sessionEvents";
import { attachSignalr } from "./signalr/signalrTransport";
import { attachSsh, type SshPaneHost } from "./ssh/sshTransport";

const RED = (s: string) => `\x1b[31m${s}\x1b[0m`;
const INITIAL_INPUT_DELAY_MS = 2000;

interface PtyOutput {
  session_id: string;
  data: string;
}

// What a pane tells its terminal: where it shows, what it runs and where.
export interface TerminalPaneProps {
  id: string;
  tabId: string;
  paneId: string;
  cwd?: string;
  command?: string;
  commandArgs?: string[];
  initialInput?: string;
  providerId?: string;
  modelId?: string;
  onExit?: () => void;
}

export interface StartContext {
  id: string;
  props(): TerminalPaneProps;
  term: Terminal;
  output(data: string): void;
  write(text: string): void;
  typed(): void;
  disposed(): boolean;
  later(ms: number, fn: () => void): void;
  send(data: string): unknown;
  noteInput(data: string): void;
  exited(): void;
  startAutoClose(): void;
  onDispose(fn: () => void): void;
  // A listener that arrives after the widget went is let go at once.
  keep(un: UnlistenFn): unknown;
  setSender: SshPaneHost["setSender"];
  setPaste: SshPaneHost["setPaste"];
  started(): void;
  sendSize(): void;
}

export async function startTransport(ctx: StartContext): Promise<void> {
  const term = ctx.term;
  const restoreModes = async (sessionId: string) => {
    try {
      const modes = await invoke<number[]>("pty_get_modes", { id: sessionId });
      // Any-motion mouse reporting stays off, as for live output.
      const set = modes
        .filter((m) => m !== 1003)
        .map((m) => `\x1b[?${m}h`)
        .join("");
      if (set && !ctx.disposed()) ctx.write(set);
    } catch {
      // nothing to restore
    }
  };

  const p = ctx.props();
  const target = parseCommand(p.command, p.commandArgs ?? []);
  if (target.transport === "ssh") {
    attachSsh(
      {
        paneId: ctx.id,
        tabId: () => ctx.props().tabId,
        term,
        output: ctx.output,
        write: ctx.write,
        disposed: ctx.disposed,
        restoreModes,
        ended: () => {
          ctx.props().onExit?.();
          ctx.startAutoClose();
        },
        gaveUp: () => ctx.props().onExit?.(),
        noteInput: ctx.noteInput,
        onDispose: ctx.onDispose,
        setSender: ctx.setSender,
        setPaste: ctx.setPaste,
      },
      p.command ?? "",
      p.initialInput,
    );
    return;
  }
  if (target.transport !== "local") {
    // Control-panel sessions attach through their own transport.
    attachSignalr(
      {
        term,
        cwd: () => ctx.props().cwd ?? "~",
        providerId: () => ctx.props().providerId ?? null,
        modelId: () => ctx.props().modelId ?? null,
        output: ctx.output,
        write: ctx.write,
        disposed: ctx.disposed,
        ended: () => {
          useTabStore.getState().markExited(ctx.id);
          ctx.props().onExit?.();
          ctx.startAutoClose();
        },
        onDispose: ctx.onDispose,
        noteInput: ctx.noteInput,
      },
      p.command ?? "",
    );
    return;
  }
  ctx.keep(await sessionEvents.listen<PtyOutput>("pty-output", ctx.id, (p) => ctx.output(p.data)));
  ctx.keep(await sessionEvents.listen<{ session_id: string }>("pty-exited", ctx.id, () => ctx.exited()));
  if (ctx.disposed()) return;
  let shell: string;
  let args: string[];
  if (target.agent !== null) {
    shell = target.agent;
    args = target.args;
    if (p.initialInput) ctx.later(INITIAL_INPUT_DELAY_MS, () => void ctx.send(p.initialInput!));
  } else {
    shell = target.program ?? (await invoke<string>("get_default_shell"));
    args = target.args;
    // A plain shell with a line to type: a run of the run-and-debug panel.
    if (target.program === null && p.initialInput)
      ctx.later(INITIAL_INPUT_DELAY_MS, () => void ctx.send(p.initialInput!));
  }
  const cwd = p.cwd && p.cwd !== "~" ? p.cwd : undefined;
  try {
    await invoke("pty_start", {
      id: ctx.id,
      shell,
      args: args.length > 0 ? args : undefined,
      cwd,
      cols: term.cols,
      rows: term.rows,
    });
  } catch (err) {
    if (!ctx.disposed()) term.write(RED(String(err instanceof Error ? err.message : err)) + "\r\n");
    return;
  }
  if (ctx.disposed()) return;
  ctx.started();
  await restoreModes(ctx.id);
  ctx.sendSize();
  const input = term.onData((data) => {
    ctx.typed();
    ctx.noteInput(data);
    void ctx.send(data);
  });
  const resize = term.onResize(() => ctx.sendSize());
  ctx.onDispose(() => input.dispose());
  ctx.onDispose(() => resize.dispose());
}

// A command line typed by hand that starts an agent CLI: the pane's session is noted as that
// agent's, unless it runs already.
export function noteTypedAgent(id: string, props: TerminalPaneProps, line: string): void {
  const agent = agentOfTypedLine(line);
  if (!agent) return;
  const store = useTabStore.getState();
  const live = store.runningAgents.some((e) => e.sessionKey === id && e.agent === agent && e.status !== "exited");
  if (live) return;
  const p = props;
  const earlier = store.runningAgents.find((e) => e.sessionKey === id);
  const tab = store.tabs.find((t) => t.id === p.tabId);
  store.upsertSession({
    sessionKey: id,
    tabId: p.tabId,
    paneId: p.paneId !== p.tabId ? p.paneId : undefined,
    agent,
    cwd: tab?.cwd || p.cwd || "~",
    transport: transportOf(p.command),
    status: "active",
    providerId: tab?.providerId ?? p.providerId,
    modelId: tab?.modelId ?? p.modelId,
    startedAt: earlier?.startedAt ?? Date.now(),
    source: "detected",
  });
}
