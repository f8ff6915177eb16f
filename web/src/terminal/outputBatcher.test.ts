import { describe, expect, it } from "vitest";
import {
  BUDGET_PER_FRAME_COST,
  ECHO_MAX_CHARS,
  FIRST_CHUNK_CHARS,
  FrameLedger,
  MAX_BUDGET_MS,
  MAX_CHUNK_CHARS,
  MIN_BUDGET_MS,
  MIN_CHUNK_CHARS,
  OutputBatcher,
} from "./outputBatcher";

// A page of widgets on one clock, and a scheduler whose frames the test runs by hand. Each frame
// first costs `frameCost` ms of other work (drawing, the page's own), then every scheduled
// batcher runs; a widget spends `msPerChar` on each character it is given (plus `msPerWrite` per
// write), on the same clock. With `hold`, a widget takes a write in only when the test calls
// `release`, as a widget still busy with it would.
function page(opts: { frameCost?: number } = {}) {
  let clock = 0;
  const ledger = new FrameLedger(() => clock);
  let frames: (() => void)[] = [];
  const schedule = (fn: () => void) => {
    frames.push(fn);
    return () => (frames = frames.filter((f) => f !== fn));
  };
  const p = {
    frameCost: opts.frameCost ?? 3,
    now: () => clock,
    frame() {
      const now = frames;
      frames = [];
      clock += p.frameCost;
      now.forEach((f) => f());
    },
    scheduled: () => frames.length,
    widget(opts: { msPerChar?: number; msPerWrite?: number; hold?: boolean } = {}) {
      const widget = { msPerChar: opts.msPerChar ?? 0.0001, msPerWrite: opts.msPerWrite ?? 0 };
      const writes: string[] = [];
      const spent: number[] = [];
      const held: (() => void)[] = [];
      let written = 0;
      const batcher = new OutputBatcher({
        write: (text, done) => {
          writes.push(text);
          const ms = widget.msPerWrite + text.length * widget.msPerChar;
          spent.push(ms);
          const take = () => {
            clock += ms;
            done(ms);
          };
          if (opts.hold) held.push(take);
          else take();
        },
        schedule,
        written: () => written++,
        ledger,
      });
      const release = () => held.splice(0).forEach((f) => f());
      return { batcher, widget, writes, spent, release, written: () => written };
    },
  };
  return p;
}

// One widget on a page of its own.
function rig(opts: { msPerChar?: number; msPerWrite?: number; hold?: boolean; frameCost?: number } = {}) {
  const p = page(opts);
  return { ...p.widget(opts), frame: p.frame, scheduled: p.scheduled, page: p };
}

// `total` characters of lines, numbered so that a lost or repeated piece shows.
function text(total: number): string {
  let s = "";
  for (let i = 0; s.length < total; i++) s += `${String(i).padStart(7, "0")} abcdefghijklmnopqrstuvwxyz\r\n`;
  return s.slice(0, total);
}

const budgetFor = (frameCost: number) => Math.min(MAX_BUDGET_MS, Math.max(MIN_BUDGET_MS, BUDGET_PER_FRAME_COST * frameCost));

describe("OutputBatcher", () => {
  it("writes an echo into an idle widget at once, and what follows it at the next frame together", () => {
    const r = rig({ hold: true });
    r.batcher.push("a");
    expect(r.writes).toEqual(["a"]);
    expect(r.scheduled()).toBe(0);
    // The widget is still on "a": the next pushes wait for the frame, and go as one write.
    r.batcher.push("b");
    r.batcher.push("");
    r.batcher.push("cd");
    expect(r.writes).toEqual(["a"]);
    r.release();
    r.frame();
    expect(r.writes).toEqual(["a", "bcd"]);
    r.release();
    expect(r.written()).toBe(2);
  });

  it.each([
    { what: "more than an echo", before: [] as string[], push: "x".repeat(ECHO_MAX_CHARS + 1) },
    { what: "an echo behind pending output", before: ["x".repeat(1000)], push: "y" },
  ])("waits for the frame with $what", ({ before, push }) => {
    const r = rig();
    for (const b of before) r.batcher.push(b);
    r.batcher.push(push);
    expect(r.writes).toEqual([]);
    expect(r.scheduled()).toBe(1);
    r.frame();
    expect(r.writes.join("")).toBe(before.join("") + push);
  });

  it("never writes on a push, however much waits", () => {
    const r = rig();
    for (let i = 0; i < 64; i++) r.batcher.push("x".repeat(64 * 1024));
    expect(r.writes).toEqual([]);
    expect(r.batcher.pendingChars).toBe(64 * 64 * 1024);
    expect(r.scheduled()).toBe(1);
  });

  // Some 3 MB as core events of different sizes, through widgets of different speeds on
  // pages whose frames cost more or less besides: all of it arrives once and in order, one write
  // per frame. Once the widget and the page have been timed, each frame's write fills its budget
  // without overrunning it, and the budget follows the rest of the frame's cost: the widget's
  // share of the page's time stays at two thirds or more (a flood drains in at most 1.5 times
  // what the widget alone takes) until the ceiling that keeps the page drawing.
  describe.each([
    { event: 1024, msPerChar: 0.0002, msPerWrite: 0, frameCost: 3 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, frameCost: 3 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, frameCost: 8 },
    { event: 64 * 1024, msPerChar: 0.002, msPerWrite: 0.5, frameCost: 14 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, frameCost: 40, total: 8_000_000 },
    { event: 300_000, msPerChar: 0.00005, msPerWrite: 0.2, frameCost: 5, total: 8_000_000 },
  ])("a flood in $event-character events, $msPerChar ms a character, frames costing $frameCost ms", (c) => {
    it("drains within the frame budget, one write per frame", () => {
      const r = rig(c);
      const flood = text(c.total ?? 3_000_000);
      for (let i = 0; i < flood.length; i += c.event) r.batcher.push(flood.slice(i, i + c.event));
      let frames = 0;
      while (r.scheduled() > 0) {
        const before = r.writes.length;
        r.frame();
        frames++;
        expect(r.writes.length - before).toBe(1);
      }
      expect(r.writes.join("")).toBe(flood);
      expect(r.writes[0]).toHaveLength(FIRST_CHUNK_CHARS);
      const budget = budgetFor(c.frameCost);
      // The first frames learn the widget and the page; the last one writes what is left.
      const settled = r.spent.slice(10, -1);
      expect(settled.length).toBeGreaterThan(5);
      for (const ms of settled) {
        expect(ms).toBeLessThanOrEqual(budget * 1.05);
        expect(ms).toBeGreaterThanOrEqual(Math.min(budget * 0.85, MAX_CHUNK_CHARS * c.msPerChar));
      }
      const share = settled.reduce((a, b) => a + b, 0) / (settled.reduce((a, b) => a + b, 0) + settled.length * c.frameCost);
      if (BUDGET_PER_FRAME_COST * c.frameCost <= MAX_BUDGET_MS) expect(share).toBeGreaterThanOrEqual(2 / 3);
      else expect(Math.max(...settled)).toBeLessThanOrEqual(MAX_BUDGET_MS * 1.05);
    });
  });

  it("leaves the other panes' parsing out of what a frame costs besides", () => {
    const p = page({ frameCost: 3 });
    const a = p.widget({ msPerChar: 0.0001 });
    const b = p.widget({ msPerChar: 0.0002 });
    a.batcher.push("a".repeat(5_000_000));
    b.batcher.push("b".repeat(5_000_000));
    for (let i = 0; i < 30; i++) p.frame();
    // Each sees 3 ms besides, not 3 ms plus the other's budget, so neither outgrows the least.
    for (const w of [a, b]) {
      for (const ms of w.spent.slice(10)) expect(ms).toBeLessThanOrEqual(MIN_BUDGET_MS * 1.05);
      expect(w.batcher.budgetMs).toBe(MIN_BUDGET_MS);
    }
  });

  it("gives less at once when the output gets heavier, and more again when it gets lighter", () => {
    const r = rig({ msPerChar: 0.0001 });
    r.batcher.push("p".repeat(20_000_000));
    for (let i = 0; i < 5; i++) r.frame();
    expect(r.spent.at(-1)).toBeCloseTo(MIN_BUDGET_MS, 1);
    // Escape-heavy output: ten times the cost. One frame overruns, the next is back in budget.
    r.widget.msPerChar = 0.001;
    r.frame();
    expect(r.spent.at(-1)).toBeGreaterThan(MIN_BUDGET_MS);
    r.frame();
    expect(r.spent.at(-1)).toBeLessThanOrEqual(MIN_BUDGET_MS * 1.01);
    // Plain text again (or a widget whose code got warm): the frames fill up within five.
    r.widget.msPerChar = 0.0001;
    for (let i = 0; i < 5; i++) r.frame();
    expect(r.spent.at(-1)).toBeGreaterThan(MIN_BUDGET_MS * 0.9);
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
