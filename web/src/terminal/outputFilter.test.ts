import { describe, expect, it } from "vitest";
import { OSC52_MAX_CHARS, OutputFilter, stripAnyMotionMode } from "./outputFilter";

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const osc52 = (text: string, end = "\x07") => `\x1b]52;c;${b64(text)}${end}`;

function run(chunks: string[]) {
  const f = new OutputFilter();
  let text = "";
  const copies: string[] = [];
  for (const c of chunks) {
    const r = f.push(c);
    text += r.text;
    copies.push(...r.copies);
  }
  return { text, copies };
}

describe("OSC 52", () => {
  const seq = osc52("héllo ✓");
  it.each([
    ["whole, BEL", ["a", seq, "b"]],
    ["whole, ESC \\", [`a\x1b]52;c;${b64("héllo ✓")}\x1b\\b`]],
    ["split in the body", [`a${seq.slice(0, 9)}`, `${seq.slice(9)}b`]],
    ["split after the ESC", ["a\x1b", `${seq.slice(1)}b`]],
    ["split inside the introducer", ["a\x1b]5", `${seq.slice(3)}b`]],
    ["split between ESC and \\ of the terminator", [`a\x1b]52;c;${b64("héllo ✓")}\x1b`, "\\b"]],
    ["one character at a time", [...("a" + seq + "b")]],
  ])("%s: removed from the screen and copied once", (_name, chunks) => {
    expect(run(chunks)).toEqual({ text: "ab", copies: ["héllo ✓"] });
  });

  it("copies nothing for a query, an empty payload or text that is not base64", () => {
    expect(run(["x\x1b]52;c;?\x07y", "\x1b]52;c;\x07", "\x1b]52;c;@@@\x07z"])).toEqual({ text: "xyz", copies: [] });
  });

  it("keeps several sequences of one chunk apart", () => {
    expect(run([`${osc52("one")}-${osc52("two", "\x1b\\")}`])).toEqual({ text: "-", copies: ["one", "two"] });
  });

  it("drops an unterminated sequence beyond the cap, up to its end, and goes on after it", () => {
    const f = new OutputFilter();
    const huge = "A".repeat(OSC52_MAX_CHARS);
    expect(f.push(`ok\x1b]52;c;${huge}`)).toEqual({ text: "ok", copies: [] });
    expect(f.push("AAAA".repeat(1000))).toEqual({ text: "", copies: [] });
    expect(f.push("AA\x1b")).toEqual({ text: "", copies: [] });
    expect(f.push("\\after")).toEqual({ text: "after", copies: [] });
  });

  it("leaves other OSC sequences (window titles) alone", () => {
    expect(run(["\x1b]0;title\x07$ "])).toEqual({ text: "\x1b]0;title\x07$ ", copies: [] });
  });
});

describe("mode 1003", () => {
  it.each([
    ["\x1b[?1000;1003h", "\x1b[?1000h"],
    ["\x1b[?1003h", ""],
    ["a\x1b[?1003;1006;1003hb", "a\x1b[?1006hb"],
    ["\x1b[?1003l", "\x1b[?1003l"],
    ["\x1b[?10030h\x1b[?2004h", "\x1b[?10030h\x1b[?2004h"],
  ])("%j becomes %j", (input, expected) => {
    expect(stripAnyMotionMode(input)).toBe(expected);
    expect(run([input]).text).toBe(expected);
  });

  it("is removed from a set sequence cut by a chunk boundary", () => {
    expect(run(["x\x1b[?10", "03;1000hy"]).text).toBe("x\x1b[?1000hy");
    expect(run(["x\x1b[", "?1003hy"]).text).toBe("xy");
  });
});
