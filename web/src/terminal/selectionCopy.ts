// What the copy key (and the Edit menu's Copy) takes from a terminal. Ctrl+C is also the key that
// interrupts a program, so it copies only while a selection is shown on the screen: once the
// selection is gone (a click, typing, output that clears it) the key goes to the program. While
// one is shown, its text is copied; should the widget report it empty, the last non-empty
// selection is used if it was made within the last 15 s.
export const SELECTION_MEMORY_MS = 15000;

export interface SelectionState {
  // A selection is drawn on the screen.
  shown: boolean;
  // The text of the drawn selection, as the widget reports it.
  current: string;
  // The last non-empty selection and when it was made.
  last: string;
  lastAt: number;
  now: number;
}

export function textToCopy(s: SelectionState): string {
  if (!s.shown) return "";
  if (s.current) return s.current;
  return s.last && s.now - s.lastAt <= SELECTION_MEMORY_MS ? s.last : "";
}
