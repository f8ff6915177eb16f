// The terminals the key row can type into, and which of them the user works in: the one that
// last had the keyboard or a finger, while it is shown.
import type { Terminal } from "@xterm/xterm";

export interface TouchTerminal {
  term: Terminal;
  container: HTMLElement;
  // Types as the user would: through the widget's input, to the program.
  input(data: string): void;
  focus(): void;
}

const terminals = new Map<string, TouchTerminal>();
let current: string | null = null;

function shown(t: TouchTerminal): boolean {
  if (!t.container.isConnected || t.container.offsetParent === null) return false;
  const r = t.container.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

export function registerTouchTerminal(id: string, t: TouchTerminal): () => void {
  terminals.set(id, t);
  const note = () => (current = id);
  t.container.addEventListener("focusin", note);
  t.container.addEventListener("touchstart", note, { passive: true });
  return () => {
    t.container.removeEventListener("focusin", note);
    t.container.removeEventListener("touchstart", note);
    if (terminals.get(id) === t) terminals.delete(id);
    if (current === id) current = null;
  };
}

export function currentTouchTerminal(): TouchTerminal | null {
  const noted = current ? terminals.get(current) : undefined;
  if (noted && shown(noted)) return noted;
  for (const t of terminals.values()) if (shown(t)) return t;
  return null;
}
