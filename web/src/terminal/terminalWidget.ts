// What every terminal widget of the page shares: its font, its colours, and the page-wide map
// of live widgets by terminal id (read by the browser suite through the widget's buffer).
import type { ITheme, Terminal } from "@xterm/xterm";
import { SETTINGS } from "../frame/settingsKeys";
import type { Theme } from "../theme/themes";

// The widgets use the font family setting as it is (a CSS font list); an empty one is the default.
export function terminalFontFamily(setting: string | null | undefined): string {
  const family = setting?.trim();
  return family ? family : SETTINGS.fontFamily.default;
}

// The widget's colours: the 20 terminal colours of the active theme.
export function terminalTheme(theme: Theme): ITheme {
  const c = theme.colors;
  return {
    background: c.terminalBackground,
    foreground: c.terminalForeground,
    cursor: c.terminalCursor,
    selectionBackground: c.terminalSelection,
    // The line between the screen and the scroll bar would otherwise be drawn in the widget's
    // own default, a bright line down every terminal's edge.
    overviewRulerBorder: c.terminalBackground,
    black: c.terminalBlack,
    red: c.terminalRed,
    green: c.terminalGreen,
    yellow: c.terminalYellow,
    blue: c.terminalBlue,
    magenta: c.terminalMagenta,
    cyan: c.terminalCyan,
    white: c.terminalWhite,
    brightBlack: c.terminalBrightBlack,
    brightRed: c.terminalBrightRed,
    brightGreen: c.terminalBrightGreen,
    brightYellow: c.terminalBrightYellow,
    brightBlue: c.terminalBrightBlue,
    brightMagenta: c.terminalBrightMagenta,
    brightCyan: c.terminalBrightCyan,
    brightWhite: c.terminalBrightWhite,
  };
}

// Writes `text` to the widget and tells how long the widget spent parsing it. The widget parses in
// a task of its own some time after `write`; an empty write queued just before marks when that
// task reaches the text, so the wait for it (and a frame drawn meanwhile) is not counted.
// `afterKey`: the pane was typed in since its last write. The widget parses the first write
// after a key at once, inside `write`, and a marker written first would take that turn and leave
// the echo to a task of its own, often behind the frame the key itself started; so the text goes
// first then, timed from the call (a write the widget queues after all counts its wait too).
export function writeTimed(term: Terminal, text: string, done: (ms: number) => void, afterKey = false): void {
  if (afterKey) {
    const called = performance.now();
    term.write(text, () => done(performance.now() - called));
    return;
  }
  let began = -1;
  term.write("", () => (began = performance.now()));
  // Typed in by a way the pane did not see: the marker took the widget's turn; mark again, in
  // the text's own task.
  if (began >= 0) term.write("", () => (began = performance.now()));
  term.write(text, () => done(performance.now() - began));
}

declare global {
  interface Window {
    __VLKR_TERMINALS__?: Map<string, Terminal>;
  }
}

export function registerTerminal(id: string, term: Terminal): () => void {
  const map = (window.__VLKR_TERMINALS__ ??= new Map());
  map.set(id, term);
  return () => {
    if (map.get(id) === term) map.delete(id);
  };
}
