import { describe, expect, it } from "vitest";
import { applyModifiers, controlCode, KEY_BYTES } from "./keyBytes";

const hex = (s: string | null) =>
  s === null ? null : [...s].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join(" ");

describe("Ctrl codes", () => {
  it.each([
    ["a", "01"],
    ["A", "01"],
    ["c", "03"],
    ["z", "1a"],
    ["@", "00"],
    ["[", "1b"],
    ["\\", "1c"],
    ["]", "1d"],
    ["^", "1e"],
    ["_", "1f"],
    ["?", "7f"],
    ["1", null],
    ["|", null],
    ["~", null],
    ["/", null],
    ["-", null],
    ["é", null],
    ["ab", null],
  ])("%j gives %s", (ch, code) => {
    expect(hex(controlCode(ch))).toBe(code);
  });
});

describe("modifiers", () => {
  it.each([
    ["c", { ctrl: true, alt: false }, "03"],
    ["?", { ctrl: true, alt: false }, "7f"],
    // No control code: the character itself, unchanged.
    ["1", { ctrl: true, alt: false }, "31"],
    ["|", { ctrl: true, alt: false }, "7c"],
    // A key's sequence is not a character: Ctrl leaves it alone.
    [KEY_BYTES.Left, { ctrl: true, alt: false }, "1b 5b 44"],
    [KEY_BYTES.Left, { ctrl: false, alt: true }, "1b 1b 5b 44"],
    ["x", { ctrl: false, alt: true }, "1b 78"],
    ["x", { ctrl: false, alt: false }, "78"],
  ])("%j under %j sends %s", (text, mods, bytes) => {
    expect(hex(applyModifiers(text, mods))).toBe(bytes);
  });
});

it("sends the keys' sequences", () => {
  expect(Object.fromEntries(Object.entries(KEY_BYTES).map(([k, v]) => [k, v.replace("\x1b", "^[")]))).toEqual({
    Esc: "^[",
    Tab: "\t",
    Left: "^[[D",
    Up: "^[[A",
    Down: "^[[B",
    Right: "^[[C",
    Home: "^[[H",
    End: "^[[F",
    PgUp: "^[[5~",
    PgDn: "^[[6~",
    F1: "^[OP",
    F2: "^[OQ",
    F3: "^[OR",
    F4: "^[OS",
    F5: "^[[15~",
    F6: "^[[17~",
    F7: "^[[18~",
    F8: "^[[19~",
    F9: "^[[20~",
    F10: "^[[21~",
    F11: "^[[23~",
    F12: "^[[24~",
  });
});
