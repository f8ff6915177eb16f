import { describe, expect, it } from "vitest";
import {
  FIRST_CHUNK_CHARS,
  FRAME_BUDGET_MS,
  MAX_CHUNK_CHARS,
  MIN_CHUNK_CHARS,
  OutputBatcher,
} from "./outputBatcher";

// A widget that records writes and spends `msPerChar` on each character (plus `msPerWrite` on
// each write), and a scheduler whose frames the test runs by hand. With `hold`, the widget takes
// a write in only when the test calls `release`, as a widget still busy with it would.
function rig(opts: { msPerChar?: number; msPerWrite?: number; hold?: boolean } = {}) {
  const widget = { msPerChar: opts.msPerChar ?? 0.0001, msPerWrite: opts.msPerWrite ?? 0 };
  const writes: string[] = [];
  const spent: number[] = [];
  const held: (() => void)[] = [];
  let frames: (() => void)[] = [];
  let written = 0;
  const batcher = new OutputBatcher({
    write: (text, done) => {
      writes.push(text);
      const ms = widget.msPerWrite + text.length * widget.msPerChar;
      spent.push(ms);
      if (opts.hold) held.push(() => done(ms));
      else done(ms);
    },
    schedule: (fn) => {
      frames.push(fn);
      return () => (frames = frames.filter((f) => f !== fn));
    },
    written: () => written++,
  });
  const frame = () => {
    const now = frames;
    frames = [];
    now.forEach((f) => f());
  };
  // Runs frames until nothing is scheduled; answers how many ran.
  const drain = (limit = 100_000) => {
    let n = 0;
    while (frames.length > 0 && n < limit) {
      frame();
      n++;
    }
    return n;
  };
  const release = () => held.splice(0).forEach((f) => f());
  return { batcher, widget, writes, spent, frame, drain, release, scheduled: () => frames.length, written: () => written };
}

// `total` characters of lines, numbered so that a lost or repeated piece shows.
function text(total: number): string {
  let s = "";
  for (let i = 0; s.length < total; i++) s += `${String(i).padStart(7, "0")} abcdefghijklmnopqrstuvwxyz\r\n`;
  return s.slice(0, total);
}

describe("OutputBatcher", () => {
  it("writes nothing until the frame, then small pushes together in one write", () => {
    const r = rig();
    r.batcher.push("ab");
    r.batcher.push("");
    r.batcher.push("cd");
    expect(r.writes).toEqual([]);
    expect(r.scheduled()).toBe(1);
    r.frame();
    expect(r.writes).toEqual(["abcd"]);
    expect(r.scheduled()).toBe(0);
    expect(r.written()).toBe(1);
  });

  it("never writes on a push, however much waits", () => {
    const r = rig();
    for (let i = 0; i < 64; i++) r.batcher.push("x".repeat(64 * 1024));
    expect(r.writes).toEqual([]);
    expect(r.batcher.pendingChars).toBe(64 * 64 * 1024);
    expect(r.scheduled()).toBe(1);
  });

  // The same 3 MB as core events of different sizes, through widgets of different speeds: all
  // of it arrives once and in order, one write per frame, and once the widget has been timed no
  // frame's write overruns the budget, nor leaves much of it unused while more waits.
  describe.each([
    { event: 1024, msPerChar: 0.0002, msPerWrite: 0 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0 },
    { event: 64 * 1024, msPerChar: 0.002, msPerWrite: 0.5 },
    { event: 300_000, msPerChar: 0.00005, msPerWrite: 0.2 },
  ])("a flood in $event-character events, $msPerChar ms per character", ({ event, msPerChar, msPerWrite }) => {
    it("drains within the frame budget, one write per frame", () => {
      const r = rig({ msPerChar, msPerWrite });
      const flood = text(3_000_000);
      for (let i = 0; i < flood.length; i += event) r.batcher.push(flood.slice(i, i + event));
      let frames = 0;
      while (r.scheduled() > 0) {
        const before = r.writes.length;
        r.frame();
        frames++;
        expect(r.writes.length - before).toBe(1);
      }
      expect(r.writes.join("")).toBe(flood);
      expect(r.writes[0]).toHaveLength(FIRST_CHUNK_CHARS);
      // The first frame is a guess; a fixed cost per write takes a few frames to be learnt.
      const full = r.spent.slice(1, -1);
      for (const ms of full) expect(ms).toBeLessThanOrEqual(FRAME_BUDGET_MS * 1.05);
      for (const ms of full.slice(6)) {
        expect(ms).toBeGreaterThanOrEqual(Math.min(FRAME_BUDGET_MS * 0.9, MAX_CHUNK_CHARS * msPerChar));
      }
      // About as many frames as the widget needs to parse it all in budget-sized pieces.
      const parseMs = flood.length * msPerChar;
      expect(frames).toBeLessThanOrEqual(Math.ceil(parseMs / (FRAME_BUDGET_MS * 0.9)) + Math.ceil(flood.length / MAX_CHUNK_CHARS) + 2);
    });
  });

  it("gives less at once when the output gets heavier, and more again when it gets lighter", () => {
    const r = rig({ msPerChar: 0.0001 });
    r.batcher.push("p".repeat(20_000_000));
    for (let i = 0; i < 5; i++) r.frame();
    expect(r.spent.at(-1)).toBeCloseTo(FRAME_BUDGET_MS, 1);
    // Escape-heavy output: ten times the cost. One frame overruns, the next is back in budget.
    r.widget.msPerChar = 0.001;
    r.frame();
    expect(r.spent.at(-1)).toBeGreaterThan(FRAME_BUDGET_MS);
    r.frame();
    expect(r.spent.at(-1)).toBeLessThanOrEqual(FRAME_BUDGET_MS * 1.01);
    // Plain text again: the frames fill up again within a few.
    r.widget.msPerChar = 0.0001;
    for (let i = 0; i < 12; i++) r.frame();
    expect(r.spent.at(-1)).toBeGreaterThan(FRAME_BUDGET_MS * 0.9);
  });

  it.each([
    { what: "a widget too fast to time", msPerChar: 0, chunk: MAX_CHUNK_CHARS },
    { what: "a very slow widget", msPerChar: 1, chunk: MIN_CHUNK_CHARS },
  ])("keeps a frame's write between the bounds for $what", ({ msPerChar, chunk }) => {
    const r = rig({ msPerChar });
    r.batcher.push("q".repeat(3 * MAX_CHUNK_CHARS));
    for (let i = 0; i < 3; i++) r.frame();
    expect(r.writes.slice(1).map((w) => w.length)).toEqual([chunk, chunk]);
  });

  it("takes no timing from short writes", () => {
    const r = rig({ msPerChar: 0.0001, msPerWrite: 2 });
    // Typing-sized echoes, each costing mostly the write itself.
    for (let i = 0; i < 20; i++) {
      r.batcher.push("k");
      r.frame();
    }
    r.batcher.push("z".repeat(10 * FIRST_CHUNK_CHARS));
    r.frame();
    expect(r.writes.at(-1)).toHaveLength(FIRST_CHUNK_CHARS);
  });

  it("gives nothing more while the widget is still on the last frame's write", () => {
    const r = rig({ hold: true });
    r.batcher.push("w".repeat(4 * FIRST_CHUNK_CHARS));
    r.frame();
    expect(r.writes).toHaveLength(1);
    for (let i = 0; i < 3; i++) r.frame();
    expect(r.writes).toHaveLength(1);
    expect(r.scheduled()).toBe(1);
    r.release();
    expect(r.written()).toBe(1);
    r.frame();
    expect(r.writes).toHaveLength(2);
  });

  it("flushes the next chunk at once on request", () => {
    const r = rig();
    r.batcher.push("f".repeat(FIRST_CHUNK_CHARS + 5));
    r.batcher.flush();
    expect(r.writes.map((w) => w.length)).toEqual([FIRST_CHUNK_CHARS]);
    r.frame();
    expect(r.writes.map((w) => w.length)).toEqual([FIRST_CHUNK_CHARS, 5]);
    expect(r.scheduled()).toBe(0);
  });

  it("writes at most one more chunk after disposal and ignores later pushes", () => {
    const r = rig();
    r.batcher.push("z".repeat(3 * FIRST_CHUNK_CHARS));
    r.batcher.dispose();
    r.batcher.push("late");
    r.frame();
    expect(r.writes).toEqual(["z".repeat(FIRST_CHUNK_CHARS)]);
    expect(r.scheduled()).toBe(0);
    expect(r.batcher.pendingChars).toBe(0);
  });
});
