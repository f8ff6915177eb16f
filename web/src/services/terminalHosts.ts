// The live terminal widgets of the page by terminal id, as the views see them: something to
// focus and something to end. The widgets themselves (and the emulator they carry) live in the
// terminal pane's own script; this small table lets the tab view reach them without loading it.
//
// A widget lives as long as its terminal is shown by some pane, whatever happens to the pane tree
// around it: its panes only lend it a place in the page.

export interface HostedTerminal {
  // Gives the widget the keyboard focus; false while it cannot take it (hidden, not placed).
  focus(): boolean;
  dispose(): void;
}

const hosted = new Map<string, HostedTerminal>();

// A focus asked for a widget that is not there yet (its script still loading, its pane not yet
// placed) is given when it arrives, unless it comes too late to be the answer to what the user
// did.
const PENDING_FOCUS_MS = 5000;
let pending: { id: string; until: number; force: boolean } | null = null;

export function hostTerminal(id: string, terminal: HostedTerminal): () => void {
  hosted.set(id, terminal);
  return () => {
    if (hosted.get(id) === terminal) hosted.delete(id);
  };
}

export function hostedTerminalIds(): string[] {
  return [...hosted.keys()];
}

// Ends every widget whose terminal no pane shows any more.
export function disposeTerminalsExcept(live: ReadonlySet<string>): void {
  for (const [id, terminal] of [...hosted]) {
    if (!live.has(id)) {
      hosted.delete(id);
      terminal.dispose();
    }
  }
}

// The user is typing somewhere else: in a field outside the terminals, or in a dialog. A focus
// that follows from something the page did by itself (a tab that closed on its own, a widget
// that finished loading) leaves them there.
export function keyboardTakenElsewhere(doc: Document = document): boolean {
  const el = doc.activeElement as HTMLElement | null;
  if (!el || el === doc.body || el.closest(".xterm")) return false;
  if (el.closest('[role="dialog"]')) return true;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
}

// Gives a terminal the keyboard, now or once its widget is placed. `force` is for what the user
// asked for directly (a click, a key); otherwise a field or dialog that has the keyboard keeps it.
export function focusTerminal(id: string | null | undefined, force = false, now = Date.now()): void {
  if (!id) return;
  if (!force && keyboardTakenElsewhere()) return;
  if (hosted.get(id)?.focus()) {
    pending = null;
    return;
  }
  pending = { id, until: now + PENDING_FOCUS_MS, force };
}

// Called by a widget once it is placed: the focus asked for it before is given now.
export function takePendingFocus(id: string, now = Date.now()): boolean {
  if (!pending || pending.id !== id) return false;
  if (now > pending.until) {
    pending = null;
    return false;
  }
  if (!pending.force && keyboardTakenElsewhere()) {
    pending = null;
    return false;
  }
  if (!hosted.get(id)?.focus()) return false;
  pending = null;
  return true;
}

// The terminal the terminal view would give the keyboard to now (null while it is not shown).
let activeTerminal: () => string | null = () => null;

export function setActiveTerminalResolver(resolve: () => string | null): () => void {
  activeTerminal = resolve;
  return () => {
    if (activeTerminal === resolve) activeTerminal = () => null;
  };
}

export function focusActiveTerminal(force = true): void {
  focusTerminal(activeTerminal(), force);
}

// After a field of the terminal view closes (a rename saved or cancelled): the keyboard goes back
// to the terminal unless the user has already put it somewhere else (the click that left the
// field).
export function refocusIfLost(): void {
  setTimeout(() => {
    const el = document.activeElement;
    if (!el || el === document.body || !el.isConnected) focusActiveTerminal();
  }, 0);
}

// The pane of each tab that last had the keyboard, so that coming back to the tab returns there.
const lastFocused = new Map<string, string>();

export function noteFocused(tabId: string, terminalId: string): void {
  lastFocused.set(tabId, terminalId);
}

export function lastFocusedIn(tabId: string): string | undefined {
  return lastFocused.get(tabId);
}
