import { describe, expect, it } from "vitest";
import { lastContentRow } from "./contentRow";

const output = ["$ make", "building", "done"];
const box = (inside: string, footer = "") => ["╭────────────────╮", `│ > ${inside} │`, "╰────────────────╯", footer];

describe("last content row", () => {
  it.each([
    ["Ask anything", box("Ask anything")],
    ["Type a message", box("Type a message")],
    ["Build ·", box("", "Build · claude-sonnet")],
    ["Plan ·", box("", "Plan · gpt")],
    ["Ready ·", box("", "Ready · 2 files")],
    ["esc to interrupt", box("", "  esc to interrupt")],
    ["tab for commands", box("", "tab for commands")],
    ["What would you like to do", box("? What would you like to do")],
    ["agy >", ["agy > ", ""]],
    ["Continue? [Y/n]", ["> Continue? [Y/n]"]],
    ["continue ? [y/N]", ["> continue ? [y/N]"]],
  ])("stops above the box of %s", (_name, bottom) => {
    const rows = [...output, ...bottom];
    // Rows 100.. of the buffer: the output's last row is 102.
    expect(lastContentRow({ rows, firstRow: 100, cursorRow: 104, alternate: false })).toBe(102);
  });

  it("without a box, the lower of the last text and the cursor; the alternate screen's last row", () => {
    const rows = [...output, "", "", ""];
    expect(lastContentRow({ rows, firstRow: 0, cursorRow: 2, alternate: false })).toBe(2);
    expect(lastContentRow({ rows, firstRow: 0, cursorRow: 4, alternate: false })).toBe(4);
    expect(lastContentRow({ rows, firstRow: 0, cursorRow: 0, alternate: true })).toBe(5);
    // A frame drawn by a program that is no agent box is output like any other.
    expect(lastContentRow({ rows: ["╭──╮", "│ab│", "╰──╯"], firstRow: 0, cursorRow: 0, alternate: false })).toBe(2);
  });
});
