import { describe, expect, it, vi } from "vitest";
import {
  IMAGE_PASTE_KEY,
  localPastePayload,
  PASTE_END,
  PASTE_START,
  PasteGate,
  pasteChunks,
  sendInTurn,
  sendSpaced,
} from "./paste";

describe("pasteChunks", () => {
  it("splits 40,000 characters into three chunks with the markers on the first and last", () => {
    const text = "0123456789".repeat(4000);
    const chunks = pasteChunks(text, true);
    expect(chunks).toHaveLength(3);
    expect(chunks[0].startsWith(PASTE_START)).toBe(true);
    expect(chunks[2].endsWith(PASTE_END)).toBe(true);
    expect(chunks.join("")).toBe(PASTE_START + text + PASTE_END);
    expect(chunks.slice(1).some((c) => c.includes(PASTE_START))).toBe(false);
  });

  it.each([
    ["empty text", "", true, []],
    ["one chunk gets both markers", "ls", true, [`${PASTE_START}ls${PASTE_END}`]],
    ["no markers without bracketed paste", "ls", false, ["ls"]],
  ])("%s", (_n, text, bracketed, expected) => {
    expect(pasteChunks(text, bracketed)).toEqual(expected);
  });

  it("never cuts a surrogate pair", () => {
    const text = "a" + "😀".repeat(10);
    const chunks = pasteChunks(text, false, 4);
    expect(chunks.join("")).toBe(text);
    for (const c of chunks) expect(/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(c)).toBe(false);
  });

  it("sends the single Ctrl+V byte and nothing else for a picture", () => {
    expect(localPastePayload({ has_image: true, text: "ignored" }, true)).toEqual([IMAGE_PASTE_KEY]);
    expect(localPastePayload({ has_image: false, text: null }, true)).toEqual([]);
  });
});

describe("sending", () => {
  it("sends the chunks 15 ms apart, in order", async () => {
    vi.useFakeTimers();
    try {
      const sent: [string, number][] = [];
      const done = sendSpaced(["a", "b", "c"], (c) => sent.push([c, Date.now()]));
      await vi.runAllTimersAsync();
      await done;
      expect(sent.map((s) => s[0])).toEqual(["a", "b", "c"]);
      expect(sent[1][1] - sent[0][1]).toBe(15);
      expect(sent[2][1] - sent[1][1]).toBe(15);
    } finally {
      vi.useRealTimers();
    }
  });

  it("runs one paste at a time and ignores one that follows within 300 ms", async () => {
    let t = 1000;
    const gate = new PasteGate(300, () => t);
    let release!: () => void;
    const first = gate.run(() => new Promise<void>((r) => (release = r)));
    t += 400;
    expect(await gate.run(async () => {})).toBe(false); // still running
    release();
    expect(await first).toBe(true);
    t += 100;
    expect(await gate.run(async () => {})).toBe(true);
    t += 299;
    expect(await gate.run(async () => {})).toBe(false);
  });
});

describe("pasting into an SSH session", () => {
  it("sends each chunk after the previous send finished, and goes on after a failed one", async () => {
    const log: string[] = [];
    let inFlight = 0;
    const send = async (chunk: string) => {
      inFlight++;
      log.push(`start ${chunk} (${inFlight} in flight)`);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      if (chunk === "b") throw new Error("not found");
    };
    await sendInTurn(["a", "b", "c"], send, 1);
    expect(log).toEqual(["start a (1 in flight)", "start b (1 in flight)", "start c (1 in flight)"]);
  });
});
