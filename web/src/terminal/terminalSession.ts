// One terminal widget bound to one session of the core. The widget is made once per terminal and
// kept outside the view tree: the panes that show it only lend it a place (a slot), so splitting,
// moving a tab into a pane or closing a neighbour moves the same widget, with its screen and
// scrollback, instead of making a new one. It goes when no pane shows its terminal any more.
//
// It attaches to the session, shows it and detaches when it goes; it never ends the session
// itself, so a widget made again for a running terminal (after a reload of the page) picks it up.
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { invoke, type UnlistenFn } from "../frame/bridge";
import { computeDeviceInfo, readDeviceEnvironment } from "../frame/device";
import { useUiStore } from "../frame/uiStore";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { shortcutFor } from "../frame/shortcuts";
import { useThemeStore } from "../theme/themeStore";
import { copyWithToast, readBrowserClipboardText } from "../services/clipboard";
import { attachCursorBlink } from "./cursorBlink";
import { agentOfTypedLine, parseCommand, transportOf, TypedLineTracker } from "./commandForm";
import { keepSelectionEnabled } from "./forcedSelection";
import { OutputBatcher } from "./outputBatcher";
import { OutputFilter } from "./outputFilter";
import { localPastePayload, PasteGate, sendSpaced, type ClipboardContent } from "./paste";
import { textToCopy } from "./selectionCopy";
import { sessionEvents } from "./sessionEvents";
import { useTabStore } from "../services/tabStore";
import { hostTerminal, noteFocused, takePendingFocus } from "../services/terminalHosts";
import { attachSsh } from "./ssh/sshTransport";
import { attachSignalr } from "./signalr/signalrTransport";
import { drawWithWebgl, pageGlRenderer, webglWorthIt } from "./terminalRenderer";
import { registerTerminal, terminalFontFamily, terminalTheme, writeTimed } from "./terminalWidget";
import { captureModifiedTyping } from "./touch/modifierCapture";
import { attachTouchController } from "./touch/touchController";
import { registerTouchTerminal } from "./touch/touchTerminals";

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
const INITIAL_INPUT_DELAY_MS = 2000;
const TITLE_FLASH_MS = 2500;

interface PtyOutput {
  session_id: string;
  data: string;
}

const isMac = typeof navigator !== "undefined" && /Mac|iPhone|iPad|iPod/.test(navigator.platform);

function isVisible(el: HTMLElement): boolean {
  if (el.offsetParent === null) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

// A focused field of another view keeps its own paste.
function isOtherInput(el: Element | null, container: HTMLElement): boolean {
  if (!el || container.contains(el)) return false;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable;
}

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

  const ui = useUiStore.getState();
  const term = new Terminal({
    cursorBlink: ui.cursorBlink,
    fontSize: ui.fontSize || 14,
    fontFamily: terminalFontFamily(ui.fontFamily),
    scrollback: 2000,
    smoothScrollDuration: 0,
    allowProposedApi: true,
    drawBoldTextInBrightColors: true,
    minimumContrastRatio: 1,
    convertEol: true,
    allowTransparency: false,
    macOptionClickForcesSelection: true,
    overviewRuler: { width: 1 },
    theme: terminalTheme(useThemeStore.getState().theme),
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new SearchAddon());
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.open(container);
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
  const noteTypedLine = (line: string) => {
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
  };

  // Copy and paste, when this pane is the one the user works in.
  let lastSelection = "";
  let lastSelectionAt = 0;
  const selection = term.onSelectionChange(() => {
    const s = term.getSelection();
    if (s) {
      lastSelection = s;
      lastSelectionAt = Date.now();
    }
  });
  cleanups.push(() => selection.dispose());
  const paneIsCurrent = () => {
    if (useTabStore.getState().activeTabId !== props.tabId) return false;
    const focused = document.activeElement;
    return focused === null || focused === document.body || container.contains(focused);
  };
  const selectionToCopy = () =>
    textToCopy({
      shown: term.hasSelection(),
      current: term.getSelection(),
      last: lastSelection,
      lastAt: lastSelectionAt,
      now: Date.now(),
    });
  const flashTitle = (text: string) => {
    const tabId = props.tabId;
    const store = useTabStore.getState();
    store.updateTab(tabId, { titleFlash: text });
    later(TITLE_FLASH_MS, () => {
      const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
      if (tab?.titleFlash === text) useTabStore.getState().updateTab(tabId, { titleFlash: undefined });
    });
  };
  const copySelection = (text: string) => {
    void copyWithToast(text, `Copied (${text.length} chars)`).then((ok) => {
      if (ok) flashTitle(`· Copied (${text.length})`);
    });
  };
  const isCopyKey = (e: KeyboardEvent) =>
    e.type === "keydown" &&
    e.key.toLowerCase() === "c" &&
    !e.altKey &&
    !e.shiftKey &&
    (isMac ? e.metaKey : e.ctrlKey || e.metaKey);
  const isPasteKey = (e: KeyboardEvent) =>
    e.type === "keydown" && e.key.toLowerCase() === "v" && (e.metaKey || (sshPane && e.ctrlKey)) && !e.altKey;

  const gate = new PasteGate();
  // An SSH pane pastes in its own way (pictures go to the host).
  let remotePaste: ((content: ClipboardContent, failure: unknown, bracketed: boolean) => Promise<void>) | null = null;
  const paste = () =>
    gate.run(async () => {
      let content: ClipboardContent;
      let failure: unknown = null;
      try {
        content = await invoke<ClipboardContent>("get_clipboard_content", {});
      } catch (err) {
        failure = err;
        content = { has_image: false, text: await readBrowserClipboardText() };
      }
      if (disposed) return;
      if (remotePaste) return remotePaste(content, failure, term.modes.bracketedPasteMode);
      const chunks = localPastePayload(content, term.modes.bracketedPasteMode);
      await sendSpaced(chunks, (c) => void send(c));
    });

  term.attachCustomKeyEventHandler((e) => {
    // The page's own shortcuts pass through to the page, not to the program.
    if (shortcutFor(e)) return false;
    if (isCopyKey(e) && paneIsCurrent()) {
      const text = selectionToCopy();
      if (text) {
        e.preventDefault();
        copySelection(text);
        return false;
      }
    }
    if (isPasteKey(e) && paneIsCurrent()) {
      e.preventDefault();
      void paste();
      return false;
    }
    return true;
  });
  const onDocCopy = (e: ClipboardEvent) => {
    if (!paneIsCurrent()) return;
    const text = selectionToCopy();
    if (!text) return;
    e.clipboardData?.setData("text/plain", text);
    e.preventDefault();
    copySelection(text);
  };
  // Capturing, so the widget's own paste handling never runs beside ours.
  const onDocPaste = (e: ClipboardEvent) => {
    if (!paneIsCurrent() || isOtherInput(document.activeElement, container)) return;
    if (!container.contains(document.activeElement)) return;
    e.preventDefault();
    e.stopPropagation();
    void paste();
  };
  document.addEventListener("copy", onDocCopy, true);
  document.addEventListener("paste", onDocPaste, true);
  cleanups.push(() => {
    document.removeEventListener("copy", onDocCopy, true);
    document.removeEventListener("paste", onDocPaste, true);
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

  // Fitting: at once when possible, after the fonts, a few times while layout settles, and
  // debounced after size changes.
  const debounced: ReturnType<typeof setTimeout>[] = [];
  const onSizeChange = () => {
    debounced.forEach(clearTimeout);
    debounced.length = 0;
    debounced.push(setTimeout(doFit, 100), setTimeout(doFit, 500));
  };
  // The soft keyboard changed the visible area: measure while it moves.
  // On phones and tablets the view also keeps to the bottom while the keyboard moves.
  const touchLayout = !computeDeviceInfo(readDeviceEnvironment()).isDesktop;
  const onInset = () => {
    fitAtFrame();
    for (const ms of [50, 150, 300, 500]) later(ms, doFit);
    if (touchLayout) for (const ms of [50, 250]) later(ms, () => term.scrollToBottom());
  };
  window.addEventListener("resize", onSizeChange);
  window.addEventListener(WINDOW_EVENTS.kbInsetChange, onInset);
  const observer = new ResizeObserver(onSizeChange);
  observer.observe(container);
  cleanups.push(() => {
    window.removeEventListener(WINDOW_EVENTS.kbInsetChange, onInset);
    window.removeEventListener("resize", onSizeChange);
    observer.disconnect();
    debounced.forEach(clearTimeout);
  });
  if (isVisible(container)) {
    try {
      fit.fit();
    } catch {
      // measured again below
    }
  }
  fitAtFrame();
  document.fonts?.ready.then(() => !disposed && doFit()).catch(() => {});
  for (const ms of [50, 150, 300]) later(ms, doFit);

  // The widget measures its font when the family or size is set. A face that is still loading
  // then is measured with a fallback's metrics, so once it has loaded the family is set again.
  const remeasure = () => {
    const family = term.options.fontFamily ?? "";
    term.options.fontFamily = `${family} `;
    term.options.fontFamily = family;
  };
  const loadFont = () => {
    const font = `${term.options.fontSize}px ${term.options.fontFamily}`;
    document.fonts
      ?.load(font)
      .then((faces) => {
        if (!disposed && faces.length > 0) {
          remeasure();
          refit();
        }
      })
      .catch(() => {});
  };
  loadFont();

  // Theme, font and cursor settings apply in place; the size is sent again after the refit.
  const applyOptions = () => {
    const settings = useUiStore.getState();
    const fontSize = settings.fontSize || 14;
    const fontFamily = terminalFontFamily(settings.fontFamily);
    const colours = terminalTheme(useThemeStore.getState().theme);
    const sameColours = JSON.stringify(term.options.theme) === JSON.stringify(colours);
    if (term.options.cursorBlink !== settings.cursorBlink) term.options.cursorBlink = settings.cursorBlink;
    const sameFont = term.options.fontSize === fontSize && term.options.fontFamily === fontFamily;
    if (sameFont && sameColours) return;
    term.options.fontSize = fontSize;
    term.options.fontFamily = fontFamily;
    if (!sameColours) term.options.theme = colours;
    refit();
    if (!sameFont) loadFont();
  };
  cleanups.push(useUiStore.subscribe(applyOptions), useThemeStore.subscribe(applyOptions));

  const restoreModes = async (sessionId: string) => {
    try {
      const modes = await invoke<number[]>("pty_get_modes", { id: sessionId });
      // Any-motion mouse reporting stays off, as for live output.
      const set = modes
        .filter((m) => m !== 1003)
        .map((m) => `\x1b[?${m}h`)
        .join("");
      if (set && !disposed) batcher.push(set);
    } catch {
      // nothing to restore
    }
  };

  const start = async () => {
    const p = props;
    const target = parseCommand(p.command, p.commandArgs ?? []);
    if (target.transport === "ssh") {
      attachSsh(
        {
          paneId: id,
          tabId: () => props.tabId,
          term,
          output: onOutput,
          write: (text) => batcher.push(text),
          disposed: () => disposed,
          restoreModes,
          ended: () => {
            props.onExit?.();
            startAutoClose();
          },
          gaveUp: () => props.onExit?.(),
          noteInput: (data) => {
            for (const line of tracker.feed(data)) noteTypedLine(line);
          },
          onDispose: (fn) => cleanups.push(fn),
          setSender: (fn) => {
            sshPane = true;
            sendTo = fn;
          },
          setPaste: (fn) => {
            remotePaste = fn;
          },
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
          cwd: () => props.cwd ?? "~",
          providerId: () => props.providerId ?? null,
          modelId: () => props.modelId ?? null,
          output: onOutput,
          write: (text) => batcher.push(text),
          disposed: () => disposed,
          ended: () => {
            useTabStore.getState().markExited(id);
            props.onExit?.();
            startAutoClose();
          },
          onDispose: (fn) => cleanups.push(fn),
          noteInput: (data) => {
            for (const line of tracker.feed(data)) noteTypedLine(line);
          },
        },
        p.command ?? "",
      );
      return;
    }
    // A listener that arrives after the widget went is let go at once.
    const keep = (un: UnlistenFn) => (disposed ? un() : unlisteners.push(un));
    keep(await sessionEvents.listen<PtyOutput>("pty-output", id, (p) => onOutput(p.data)));
    keep(await sessionEvents.listen<{ session_id: string }>("pty-exited", id, () => onExited()));
    if (disposed) return;
    let shell: string;
    let args: string[];
    if (target.agent !== null) {
      shell = target.agent;
      args = target.args;
      if (p.initialInput) later(INITIAL_INPUT_DELAY_MS, () => void send(p.initialInput!));
    } else {
      shell = target.program ?? (await invoke<string>("get_default_shell"));
      args = target.args;
      // A plain shell with a line to type: a run of the run-and-debug panel.
      if (target.program === null && p.initialInput) later(INITIAL_INPUT_DELAY_MS, () => void send(p.initialInput!));
    }
    const cwd = p.cwd && p.cwd !== "~" ? p.cwd : undefined;
    try {
      await invoke("pty_start", {
        id,
        shell,
        args: args.length > 0 ? args : undefined,
        cwd,
        cols: term.cols,
        rows: term.rows,
      });
    } catch (err) {
      if (!disposed) term.write(RED(String(err instanceof Error ? err.message : err)) + "\r\n");
      return;
    }
    if (disposed) return;
    started = true;
    lastCols = term.cols;
    lastRows = term.rows;
    await restoreModes(id);
    sendSize();
    const input = term.onData((data) => {
      batcher.typed();
      for (const line of tracker.feed(data)) noteTypedLine(line);
      void send(data);
    });
    const resize = term.onResize(() => sendSize());
    cleanups.push(
      () => input.dispose(),
      () => resize.dispose(),
    );
  };
  start().catch((err) => {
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
