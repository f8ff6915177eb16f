// What the key row sends: the bytes of each key, the control code an armed Ctrl makes of a
// character, and the ESC an armed Alt puts before the next key.

const ESC = "\x1b";

export type RowKey =
  | "Esc"
  | "Tab"
  | "Left"
  | "Up"
  | "Down"
  | "Right"
  | "Home"
  | "End"
  | "PgUp"
  | "PgDn"
  | "F1"
  | "F2"
  | "F3"
  | "F4"
  | "F5"
  | "F6"
  | "F7"
  | "F8"
  | "F9"
  | "F10"
  | "F11"
  | "F12";

export const KEY_BYTES: Readonly<Record<RowKey, string>> = {
  Esc: ESC,
  Tab: "\t",
  Left: `${ESC}[D`,
  Up: `${ESC}[A`,
  Down: `${ESC}[B`,
  Right: `${ESC}[C`,
  Home: `${ESC}[H`,
  End: `${ESC}[F`,
  PgUp: `${ESC}[5~`,
  PgDn: `${ESC}[6~`,
  F1: `${ESC}OP`,
  F2: `${ESC}OQ`,
  F3: `${ESC}OR`,
  F4: `${ESC}OS`,
  F5: `${ESC}[15~`,
  F6: `${ESC}[17~`,
  F7: `${ESC}[18~`,
  F8: `${ESC}[19~`,
  F9: `${ESC}[20~`,
  F10: `${ESC}[21~`,
  F11: `${ESC}[23~`,
  F12: `${ESC}[24~`,
};

// The letters of the row's control keys (^C ^V ...) and its plain characters.
export const CONTROL_LETTERS = ["C", "V", "A", "E", "U", "K", "L", "W", "R", "D", "Z"] as const;
export const ROW_CHARACTERS = ["|", "\\", "~", "/", "-", "_"] as const;

const SPECIAL_CONTROL: Readonly<Record<string, number>> = {
  "@": 0x00,
  "[": 0x1b,
  "\\": 0x1c,
  "]": 0x1d,
  "^": 0x1e,
  _: 0x1f,
  "?": 0x7f,
};

// The control code of one character, or null when it has none (a digit, "|", "~", "/", "-").
export function controlCode(ch: string): string | null {
  if (ch.length !== 1) return null;
  const upper = ch.toUpperCase();
  if (upper >= "A" && upper <= "Z") return String.fromCharCode(upper.charCodeAt(0) - 64);
  const code = SPECIAL_CONTROL[ch];
  return code === undefined ? null : String.fromCharCode(code);
}

export interface Modifiers {
  ctrl: boolean;
  alt: boolean;
}

// What a key or a typed text becomes under the armed modifiers. Ctrl changes only a single
// character; one without a control code goes out as it is. Either modifier is spent by it.
export function applyModifiers(text: string, mods: Modifiers): string {
  if (mods.ctrl && [...text].length === 1) return controlCode(text) ?? text;
  if (mods.alt) return ESC + text;
  return text;
}
