// One terminal widget bound to one session of the core. The widget is made once per terminal and
// kept outside the view tree: the panes that show it only lend it a place (a slot), so splitting,
// moving a tab into a pane or closing a neighbour moves the same widget, with its screen and
// scrollback, instead of making a new one. It goes when no pane shows its terminal any more.
//
// It attaches to the session, shows it and detaches when it goes; it never ends the session
// itself, so a widget made again for a running terminal (after a reload of the page) picks it up.
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import { invoke, type UnlistenFn } from "../frame/bridge";
import { useUiStore } from "../frame/uiStore";
import { copyWithToast } from "../services/clipboard";
import { attachCursorBlink } from "./cursorBlink";
import { TypedLineTracker } from "./commandForm";
import { keepSelectionEnabled } from "./forcedSelection";
import { OutputBatcher } from "./outputBatcher";
import { OutputFilter } from "./outputFilter";
import { useTabStore } from "../services/tabStore";
import { hostTerminal, noteFocused, takePendingFocus } from "../services/terminalHosts";
import { drawWithWebgl, pageGlRenderer, webglWorthIt } from "./terminalRenderer";
import { attachClipboard, type RemotePaste } from "./terminalClipboard";
import { noteTypedAgent, startTransport, type TerminalPaneProps } from "./terminalStart";
import { isVisible, openTerminal, watchLayout } from "./terminalLayout";
import { registerTerminal, writeTimed } from "./terminalWidget";
import { captureModifiedTyping } from "./touch/modifierCapture";
import { attachTouchController } from "./touch/touchController";
import { registerTouchTerminal } from "./touch/touchTerminals";

export type { TerminalPaneProps } from "./terminalStart";

export interface TerminalSession {
  readonly id: string;
  // The latest props of the pane that shows it (its tab and pane change when it is moved).
  update(props: TerminalPaneProps): void;
  // Places the widget in a slot (the newest claim wins); release gives it back to the slot
  // claimed before, if any.
  claim(slot: HTMLElement): void;
  release(slot: HTMLElement): void;
  // Measures again and sends the size (once at the next frame and again a little later).
  refit(): void;
  focus(): boolean;
  dispose(): void;
}

const YELLOW = (s: string) => `\x1b[33m${s}\x1b[0m`;
const RED = (s: string) => `\x1b[31m${s}\x1b[0m`;

const sessions = new Map<string, TerminalSession>();

// The widget of a terminal: the one there is, or a new one made in the given slot.
export function acquireSession(props: TerminalPaneProps, slot: HTMLElement): TerminalSession {
  const existing = sessions.get(props.id);
  if (existing) {
    existing.update(props);
    existing.claim(slot);
    return existing;
  }
  const made = createSession(props, slot);
  sessions.set(props.id, made);
  return made;
}

function createSession(initial: TerminalPaneProps, firstSlot: HTMLElement): TerminalSession {
  const id = initial.id;
  let props = initial;
  const container = document.createElement("div");
  container.className = "vk-term-pane";
  container.dataset.terminalId = id;
  // The widget measures its font when it opens: it opens in the page, never detached.
  firstSlot.appendChild(container);
  const slots: HTMLElement[] = [firstSlot];
  // The widget had the keyboard when its slot went away: the next slot gives it back.
  let refocus = false;

  const { term, fit } = openTerminal(container);
  const renderer = webglWorthIt(pageGlRenderer()) ? drawWithWebgl(term, () => new WebglAddon()) : null;
  const unregister = registerTerminal(id, term);
  const stopBlink = attachCursorBlink({
    element: container,
    onRender: (fn) => term.onRender(fn),
    now: () => performance.now(),
    schedule: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
  });

  let disposed = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (!disposed) fn();
    }, ms);
    timers.add(t);
  };
  const unlisteners: UnlistenFn[] = [];
  const cleanups: (() => void)[] = [];
  let started = false;
  let lastCols = 0;
  let lastRows = 0;

  const sendSize = () => {
    if (!started || term.cols === 0 || term.rows === 0) return;
    if (term.cols === lastCols && term.rows === lastRows) return;
    lastCols = term.cols;
    lastRows = term.rows;
    invoke("pty_resize", { id, cols: term.cols, rows: term.rows }).catch(() => {});
  };
  const atBottom = () => term.buffer.active.baseY - term.buffer.active.viewportY <= 1;
  const doFit = () => {
    if (disposed || !isVisible(container)) return;
    const wasAtBottom = atBottom();
    try {
      fit.fit();
    } catch {
      return;
    }
    if (wasAtBottom) term.scrollToBottom();
    sendSize();
  };
  const fitAtFrame = (tries = 5) => {
    requestAnimationFrame(() => {
      if (disposed) return;
      if (!isVisible(container) && tries > 1) return fitAtFrame(tries - 1);
      doFit();
    });
  };
  const refit = () => {
    fitAtFrame();
    later(150, doFit);
  };

  // Output: filter, then batch into the widget; the view follows the bottom unless a finger
  // scrolled it up to read.
  let followOutput = true;
  const followBottom = () => {
    if (!followOutput || atBottom()) return;
    requestAnimationFrame(() => {
      if (!disposed && !atBottom()) term.scrollToBottom();
    });
  };
  // Typed in since the widget's last write: the next write is parsed at once (writeTimed).
  let typedSinceWrite = false;
  term.onData(() => (typedSinceWrite = true));
  const batcher = new OutputBatcher({
    write: (text, done) => {
      const afterKey = typedSinceWrite;
      typedSinceWrite = false;
      writeTimed(term, text, done, afterKey);
    },
    schedule: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
    written: followBottom,
  });
  const filter = new OutputFilter();
  const onOutput = (data: string) => {
    const { text, copies } = filter.push(data);
    if (text) batcher.push(text);
    for (const c of copies) void copyWithToast(c, `Copied (${c.length} chars)`);
  };

  let countdown: ReturnType<typeof setInterval> | null = null;
  const startAutoClose = () => {
    const ui = useUiStore.getState();
    if (!ui.autoCloseTerminal) return;
    let left = Math.max(0, Math.floor(ui.autoCloseTerminalDelay));
    countdown = setInterval(() => {
      left -= 1;
      batcher.push(YELLOW(`\rClosing in ${Math.max(0, left)}s... `));
      if (left <= 0) {
        if (countdown) clearInterval(countdown);
        countdown = null;
        useTabStore.getState().removeTab(id);
      }
    }, 1000);
  };
  const onExited = () => {
    batcher.push(`\r\n${YELLOW("[Session ended]")}\r\n`);
    useTabStore.getState().markExited(id);
    props.onExit?.();
    startAutoClose();
  };

  // Input: keys go to the program; typed command lines are watched for agent CLIs.
  const tracker = new TypedLineTracker();
  // An SSH pane sends to its current session instead (pastes included).
  let sendTo = (data: string) => invoke("pty_input", { id, data });
  let sshPane = false;
  const send = (data: string) => sendTo(data).catch(() => {});
  const noteTypedLine = (line: string) => noteTypedAgent(id, props, line);

  // Copy and paste, when this pane is the one the user works in.
  // An SSH pane pastes in its own way (pictures go to the host).
  let remotePaste: RemotePaste | null = null;
  attachClipboard({
    term,
    container,
    tabId: () => props.tabId,
    later,
    send,
    sshPane: () => sshPane,
    remotePaste: () => remotePaste,
    disposed: () => disposed,
    onDispose: (fn) => cleanups.push(fn),
  });

  // A press inside the pane focuses the widget; the web view's own menu is not offered over it.
  // Selection is switched back on before the widget sees the press (capturing).
  const reapplySelection = keepSelectionEnabled(term);
  const onMouseDown = () => term.focus();
  const onContextMenu = (e: MouseEvent) => e.preventDefault();
  const onFocusIn = () => noteFocused(props.tabId, id);
  container.addEventListener("mousedown", reapplySelection, true);
  container.addEventListener("mousedown", onMouseDown);
  container.addEventListener("contextmenu", onContextMenu);
  container.addEventListener("focusin", onFocusIn);
  cleanups.push(() => {
    container.removeEventListener("mousedown", reapplySelection, true);
    container.removeEventListener("mousedown", onMouseDown);
    container.removeEventListener("contextmenu", onContextMenu);
    container.removeEventListener("focusin", onFocusIn);
  });

  // Fingers and the key row of phones and tablets.
  cleanups.push(
    attachTouchController({ term, container, setFollow: (on) => (followOutput = on) }),
    captureModifiedTyping(container, (data) => term.input(data, true)),
    registerTouchTerminal(id, { term, container, input: (data) => term.input(data, true), focus: () => term.focus() }),
  );

  watchLayout({
    term,
    fit,
    container,
    doFit,
    fitAtFrame,
    refit,
    later,
    disposed: () => disposed,
    onDispose: (fn) => cleanups.push(fn),
  });

  startTransport({
    id,
    props: () => props,
    term,
    output: onOutput,
    write: (text) => batcher.push(text),
    typed: () => batcher.typed(),
    disposed: () => disposed,
    later,
    send,
    noteInput: (data) => {
      for (const line of tracker.feed(data)) noteTypedLine(line);
    },
    exited: onExited,
    startAutoClose,
    onDispose: (fn) => cleanups.push(fn),
    keep: (un) => (disposed ? un() : unlisteners.push(un)),
    setSender: (fn) => {
      sshPane = true;
      sendTo = fn;
    },
    setPaste: (fn) => {
      remotePaste = fn;
    },
    started: () => {
      started = true;
      lastCols = term.cols;
      lastRows = term.rows;
    },
    sendSize,
  }).catch((err) => {
    if (!disposed) term.write(RED(String(err instanceof Error ? err.message : err)) + "\r\n");
  });

  const focus = () => {
    if (disposed || !container.isConnected || !isVisible(container)) return false;
    term.focus();
    return container.contains(document.activeElement);
  };

  const place = (slot: HTMLElement) => {
    if (container.parentElement !== slot) {
      const hadFocus = refocus || container.contains(document.activeElement);
      slot.appendChild(container);
      refocus = false;
      refit();
      if (hadFocus) focus();
    }
    takePendingFocus(id);
  };

  const session: TerminalSession = {
    id,
    update(next) {
      props = next;
    },
    claim(slot) {
      const i = slots.indexOf(slot);
      if (i >= 0) slots.splice(i, 1);
      slots.push(slot);
      place(slot);
    },
    release(slot) {
      const i = slots.indexOf(slot);
      if (i >= 0) slots.splice(i, 1);
      if (container.parentElement !== slot) return;
      if (container.contains(document.activeElement)) refocus = true;
      container.remove();
      const previous = slots.at(-1);
      if (previous) place(previous);
    },
    refit,
    focus,
    dispose() {
      if (disposed) return;
      disposed = true;
      sessions.delete(id);
      unhost();
      timers.forEach(clearTimeout);
      if (countdown) clearInterval(countdown);
      cleanups.forEach((c) => c());
      unlisteners.forEach((u) => u());
      batcher.dispose();
      stopBlink();
      unregister();
      renderer?.dispose();
      term.dispose();
      container.remove();
    },
  };
  const unhost = hostTerminal(id, session);
  // The first slot may already be the one a focus was asked for, or become visible a frame later.
  takePendingFocus(id);
  requestAnimationFrame(() => !disposed && takePendingFocus(id));
  return session;
}
