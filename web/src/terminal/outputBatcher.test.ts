import { describe, expect, it } from "vitest";
import { IntakeGauge } from "../frame/transport";
import {
  ECHO_FRAME_MS,
  ECHO_HOLD_MS,
  FIRST_CHUNK_CHARS,
  FrameLedger,
  MAX_CHUNK_CHARS,
  MAX_SLICE_MS,
  MIN_CHUNK_CHARS,
  MIN_SLICE_MS,
  OutputBatcher,
  SLICE_PER_GAP,
  STREAM_PERIOD_MS,
  TYPING_MS,
  TYPING_PERIOD_MS,
  TYPING_SLICE_MS,
} from "./outputBatcher";

// A page of widgets on one clock. A widget parses each write in a task of its own, as xterm.js
// does; the page runs those tasks in order, and before each it spends `gap` ms on everything
// else (a frame drawn, messages taken in). A widget spends `msPerChar` on each character it is
// given (plus `msPerWrite` per write). With `hold`, a widget takes a write in only when the test
// calls `release`, as a widget still busy with it would; with `sync`, it takes each write in
// before `write` returns, as xterm.js does right after a keystroke. Timers fire on the same
// clock, when due, before the next task; with no task left the clock moves on to the next one.
function page(opts: { gap?: number } = {}) {
  let clock = 0;
  const ledger = new FrameLedger(() => clock);
  const tasks: (() => void)[] = [];
  let timers: { at: number; fn: () => void }[] = [];
  const schedule = (fn: () => void, ms: number) => {
    const timer = { at: clock + ms, fn };
    timers.push(timer);
    return () => (timers = timers.filter((t) => t !== timer));
  };
  const fireDue = () => {
    timers.sort((a, b) => a.at - b.at);
    while (timers.length > 0 && timers[0].at <= clock) timers.shift()!.fn();
  };
  const p = {
    gap: opts.gap ?? 3,
    now: () => clock,
    // Runs the page's tasks and timers until none is left (or `max` tasks ran); answers how many
    // tasks ran. With `now`, timers not yet due are left for later.
    run(max = Infinity, now = false) {
      let ran = 0;
      for (;;) {
        fireDue();
        if (tasks.length > 0 && ran < max) {
          clock += p.gap;
          tasks.shift()!();
          ran++;
        } else if (!now && tasks.length === 0 && timers.length > 0 && ran < max) {
          clock = Math.max(clock, Math.min(...timers.map((t) => t.at)));
        } else return ran;
      }
    },
    // Moves the clock on by `ms`, running what falls due.
    wait(ms: number) {
      clock += ms;
      fireDue();
    },
    queued: () => tasks.length + timers.length,
    widget(opts: { msPerChar?: number; msPerWrite?: number; hold?: boolean; sync?: boolean } = {}) {
      const widget = { msPerChar: opts.msPerChar ?? 0.0001, msPerWrite: opts.msPerWrite ?? 0 };
      const writes: string[] = [];
      const spent: number[] = [];
      const held: (() => void)[] = [];
      let written = 0;
      let inWidget = 0;
      let mostInWidget = 0;
      const batcher = new OutputBatcher({
        write: (text, done) => {
          writes.push(text);
          inWidget++;
          mostInWidget = Math.max(mostInWidget, inWidget);
          const parse = () => {
            const ms = widget.msPerWrite + text.length * widget.msPerChar;
            spent.push(ms);
            clock += ms;
            inWidget--;
            done(ms);
          };
          if (opts.sync) parse();
          else if (opts.hold) held.push(() => tasks.push(parse));
          else tasks.push(parse);
        },
        schedule,
        written: () => written++,
        ledger,
      });
      const release = () => held.splice(0).forEach((f) => f());
      return { batcher, widget, writes, spent, release, written: () => written, mostInWidget: () => mostInWidget };
    },
  };
  return p;
}

// One widget on a page of its own.
function rig(opts: { msPerChar?: number; msPerWrite?: number; hold?: boolean; sync?: boolean; gap?: number } = {}) {
  const p = page(opts);
  return { ...p.widget(opts), run: p.run, wait: p.wait, queued: p.queued, page: p };
}

// `total` characters of lines, numbered so that a lost or repeated piece shows.
function text(total: number): string {
  let s = "";
  for (let i = 0; s.length < total; i++) s += `${String(i).padStart(7, "0")} abcdefghijklmnopqrstuvwxyz\r\n`;
  return s.slice(0, total);
}

const sliceFor = (gap: number) => Math.min(MAX_SLICE_MS, Math.max(MIN_SLICE_MS, SLICE_PER_GAP * gap));

describe("OutputBatcher", () => {
  it("writes into an idle widget at once, and what comes meanwhile as one write when that is parsed", () => {
    const r = rig({ hold: true });
    r.batcher.push("a");
    expect(r.writes).toEqual(["a"]);
    // The widget is still on "a": the next pushes wait for it, and go as one write.
    r.batcher.push("b");
    r.batcher.push("");
    r.batcher.push("cd");
    expect(r.writes).toEqual(["a"]);
    r.release();
    r.run();
    expect(r.writes).toEqual(["a", "bcd"]);
    r.release();
    r.run();
    expect(r.written()).toBe(2);
    expect(r.batcher.pendingChars).toBe(0);
  });

  it("hands the widget one slice and keeps the rest, however much arrives", () => {
    const r = rig({ hold: true });
    for (let i = 0; i < 64; i++) r.batcher.push("x".repeat(64 * 1024));
    expect(r.writes.map((w) => w.length)).toEqual([FIRST_CHUNK_CHARS]);
    expect(r.batcher.pendingChars).toBe(64 * 64 * 1024 - FIRST_CHUNK_CHARS);
  });

  // Some 10 MB as core events of different sizes, through widgets of different speeds on pages
  // that spend more or less between two slices: all of it arrives once and in order, with never
  // more than one write in the widget, and the next write handed over as the last is parsed
  // (the page runs nothing but the widget's slices). Once the widget and the page have been
  // timed, each slice fills its time without overrunning it, and that time follows the gap: the
  // widget's share of the page's time is eight ninths (a flood drains in 1.125 times what the
  // widget alone takes) until the ceiling that keeps the page drawing.
  describe.each([
    { event: 1024, msPerChar: 0.0002, msPerWrite: 0, gap: 3 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, gap: 3 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, gap: 8 },
    { event: 64 * 1024, msPerChar: 0.002, msPerWrite: 0.5, gap: 14 },
    { event: 64 * 1024, msPerChar: 0.0002, msPerWrite: 0, gap: 40, total: 8_000_000 },
    { event: 300_000, msPerChar: 0.00005, msPerWrite: 0.2, gap: 5, total: 24_000_000 },
  ])("a flood in $event-character events, $msPerChar ms a character, $gap ms between slices", (c) => {
    it("drains slice after slice, each filling its time", () => {
      const r = rig(c);
      const flood = text(c.total ?? 10_000_000);
      for (let i = 0; i < flood.length; i += c.event) r.batcher.push(flood.slice(i, i + c.event));
      const ran = r.run();
      expect(r.writes.join("")).toBe(flood);
      expect(ran).toBe(r.writes.length);
      expect(r.mostInWidget()).toBe(1);
      expect(r.writes[0]).toHaveLength(Math.min(c.event, FIRST_CHUNK_CHARS));
      const slice = sliceFor(c.gap);
      // The first slices learn the widget and the page; the last one writes what is left.
      const settled = r.spent.slice(10, -1);
      expect(settled.length).toBeGreaterThan(5);
      for (const ms of settled) {
        expect(ms).toBeLessThanOrEqual(slice * 1.05);
        expect(ms).toBeGreaterThanOrEqual(Math.min(slice * 0.85, MAX_CHUNK_CHARS * c.msPerChar));
      }
      const parsed = settled.reduce((a, b) => a + b, 0);
      const share = parsed / (parsed + settled.length * c.gap);
      if (SLICE_PER_GAP * c.gap <= MAX_SLICE_MS)
        expect(share).toBeGreaterThanOrEqual(SLICE_PER_GAP / (SLICE_PER_GAP + 1) - 0.01);
      else expect(Math.max(...settled)).toBeLessThanOrEqual(MAX_SLICE_MS * 1.05);
    });
  });

  // A fresh pane's widget parses the first few hundred KiB of a flood at a fraction of its later
  // speed (its code cold, its scrollback growing): once it is warm, the next slice fills its time.
  it("follows a widget that gets faster at once, without short slices left over from its warm-up", () => {
    const r = rig({ msPerChar: 0.004, gap: 15 });
    const flood = text(6_000_000);
    for (let i = 0; i < flood.length; i += 64 * 1024) r.batcher.push(flood.slice(i, i + 64 * 1024));
    const WARM = 300_000;
    let parsed = 0;
    while (r.run(1) > 0) {
      parsed = r.writes.slice(0, r.spent.length).reduce((a, w) => a + w.length, 0);
      if (parsed >= WARM) r.widget.msPerChar = 0.0002;
    }
    expect(r.writes.join("")).toBe(flood);
    // The first slice parsed warm from its start, and the one after it.
    let at = 0;
    const starts = r.writes.map((w) => ((at += w.length), at - w.length));
    const warm = starts.findIndex((s) => s >= WARM);
    expect(warm).toBeGreaterThan(0);
    expect(r.spent[warm + 1]).toBeGreaterThanOrEqual(sliceFor(15) * 0.85);
    expect(r.spent[warm + 1]).toBeLessThanOrEqual(sliceFor(15) * 1.05);
  });

  it("takes in a flood that arrives while it drains, as the socket brings it", () => {
    const p = page({ gap: 4 });
    const w = p.widget({ msPerChar: 0.0001 });
    const flood = text(4_000_000);
    // A 64 KiB message between every two slices.
    let at = 0;
    while (at < flood.length || p.queued() > 0) {
      if (at < flood.length) w.batcher.push(flood.slice(at, (at += 64 * 1024)));
      p.run(1);
    }
    expect(w.writes.join("")).toBe(flood);
    expect(w.mostInWidget()).toBe(1);
  });

  it("writes a stream slower than the widget once a period, all that came meanwhile together", () => {
    const r = rig({ msPerChar: 0.0001, gap: 0 });
    const flood = text(400_000);
    // 4 KiB every 2 ms: 2 MB/s, far below what the widget parses.
    const at: number[] = [];
    const host = r.page;
    for (let i = 0; i < flood.length; i += 4096) {
      const before = r.writes.length;
      r.batcher.push(flood.slice(i, i + 4096));
      r.run(Infinity, true);
      host.wait(2);
      if (r.writes.length > before) at.push(host.now());
    }
    host.wait(STREAM_PERIOD_MS);
    r.run();
    expect(r.writes.join("")).toBe(flood);
    // The first at once, then one a period: some 100 messages in five writes or so.
    expect(r.writes[0]).toHaveLength(4096);
    expect(r.writes.length).toBeLessThanOrEqual(Math.ceil(((flood.length / 4096) * 2) / STREAM_PERIOD_MS) + 2);
    for (let i = 1; i < at.length; i++) expect(at[i] - at[i - 1]).toBeGreaterThanOrEqual(STREAM_PERIOD_MS - 2);
    // After a quiet spell an echo goes at once again.
    host.wait(STREAM_PERIOD_MS);
    const before = r.writes.length;
    r.batcher.push("k");
    expect(r.writes).toHaveLength(before + 1);
  });

  it("ends the period's wait as soon as a whole slice has come, where the page's timers run late", () => {
    const r = rig({ msPerChar: 0.0001, gap: 0 });
    r.batcher.push(text(8192));
    r.run();
    // A few KiB just after that write wait for the period, for more to join them...
    r.page.wait(1);
    r.batcher.push(text(4096));
    r.run(Infinity, true);
    expect(r.writes).toHaveLength(1);
    // ...but a flood's megabytes behind them go now, with them, not when the timer gets its turn.
    const flood = text(r.batcher.chunkChars);
    r.batcher.push(flood);
    r.run(Infinity, true);
    expect(r.writes).toHaveLength(2);
    expect(r.writes[1]).toBe(text(4096) + flood.slice(0, r.writes[1].length - 4096));
    expect(r.page.now()).toBeLessThan(1 + STREAM_PERIOD_MS);
  });

  it("leaves the other panes' parsing out of the time between its slices", () => {
    const p = page({ gap: 2 });
    const a = p.widget({ msPerChar: 0.0001 });
    const b = p.widget({ msPerChar: 0.0002 });
    // Neither runs out within the tasks run.
    a.batcher.push("a".repeat(20_000_000));
    b.batcher.push("b".repeat(20_000_000));
    p.run(60);
    // Slices of the two take turns. Each sees 2 ms (times two: one before its own slice, one
    // before the other's) besides, not that plus the other's slice, so neither outgrows its least.
    for (const w of [a, b]) {
      expect(w.batcher.sliceMs).toBeCloseTo(sliceFor(4), 5);
      for (const ms of w.spent.slice(10)) expect(ms).toBeLessThanOrEqual(sliceFor(4) * 1.05);
    }
  });

  it("puts a typed pane's echo before another pane's flood, shows the flood once a period while the typing goes on, and gives it its pace back once the typing stops", () => {
    const p = page({ gap: 2 });
    const flood = p.widget({ msPerChar: 0.0001 });
    const typed = p.widget({ msPerChar: 0.0001 });
    flood.batcher.push(text(40_000_000));
    p.run(30);
    expect(flood.batcher.sliceMs).toBeGreaterThanOrEqual(MIN_SLICE_MS);
    // A key: the flood writes nothing more until the echo is written and its frame is due.
    typed.batcher.typed();
    const keyAt = p.now();
    p.run(1);
    const held = flood.writes.length;
    p.wait(ECHO_HOLD_MS / 4);
    p.run(5, true);
    expect(flood.writes.length).toBe(held);
    typed.batcher.push("x");
    p.run(1, true);
    expect(typed.writes).toEqual(["x"]);
    expect(p.now() - keyAt).toBeLessThan(ECHO_HOLD_MS);
    // Keys every 100 ms for 2.5 s, each echoed at once: the flood writes a short slice once a period.
    const firstKeyAt = p.now();
    for (let k = 0; k < 25; k++) {
      p.wait(100);
      p.run(10, true);
      typed.batcher.typed();
      typed.batcher.push("x");
      p.run(10, true);
    }
    const duringTyping = flood.writes.length - held;
    expect(duringTyping).toBeGreaterThanOrEqual(Math.floor((p.now() - firstKeyAt) / TYPING_PERIOD_MS) - 1);
    expect(duringTyping).toBeLessThanOrEqual(Math.ceil((p.now() - firstKeyAt) / TYPING_PERIOD_MS) + 1);
    for (const ms of flood.spent.slice(held + 1)) expect(ms).toBeLessThanOrEqual(TYPING_SLICE_MS * 1.05);
    expect(typed.writes).toHaveLength(26);
    // The typed pane's own output is never held; once the typing stops the slices grow back.
    expect(typed.batcher.sliceMs).toBeGreaterThanOrEqual(MIN_SLICE_MS);
    p.wait(TYPING_MS);
    p.run(10);
    expect(flood.writes.length - held - duringTyping).toBeGreaterThanOrEqual(5);
    expect(flood.batcher.sliceMs).toBeGreaterThanOrEqual(MIN_SLICE_MS);
  });

  it("writes another pane's slice while typing goes on right when an echo's frame is due, not in the run-up to the next key", () => {
    const p = page({ gap: 2 });
    const flood = p.widget({ msPerChar: 0.0001 });
    const typed = p.widget({ msPerChar: 0.0001 });
    flood.batcher.push(text(40_000_000));
    p.run(30);
    // Keys every 130 ms, each echoed at once; the clock moves in 1 ms steps in between.
    const afterEcho: number[] = [];
    for (let k = 0; k < 40; k++) {
      typed.batcher.typed();
      typed.batcher.push("x");
      const echoAt = p.now();
      p.run(10, true);
      for (let t = 0; t < 130; t++) {
        const before = flood.writes.length;
        p.wait(1);
        p.run(10, true);
        if (flood.writes.length > before) afterEcho.push(p.now() - echoAt);
      }
    }
    expect(flood.batcher.pendingChars).toBeGreaterThan(0);
    // Some 5 s of typing: a slice a period, each a frame after an echo.
    expect(afterEcho.length).toBeGreaterThanOrEqual(4);
    for (const ms of afterEcho) {
      expect(ms).toBeGreaterThanOrEqual(ECHO_FRAME_MS);
      expect(ms).toBeLessThanOrEqual(ECHO_FRAME_MS + 2 * TYPING_SLICE_MS);
    }
  });

  it("lets another pane's flood go on after the hold when the key brings no echo", () => {
    const p = page({ gap: 2 });
    const flood = p.widget({ msPerChar: 0.0001 });
    const typed = p.widget({ msPerChar: 0.0001 });
    flood.batcher.push(text(20_000_000));
    p.run(10);
    typed.batcher.typed();
    const keyAt = p.now();
    p.run(1);
    const held = flood.writes.length;
    p.run(3);
    expect(flood.writes.length).toBeGreaterThan(held);
    expect(p.now() - keyAt).toBeGreaterThanOrEqual(ECHO_HOLD_MS);
  });

  it("gives less at once when the output gets heavier, and more again when it gets lighter", () => {
    const r = rig({ msPerChar: 0.0001, gap: 10 });
    r.batcher.push("p".repeat(40_000_000));
    r.run(20);
    expect(r.spent.at(-1)).toBeCloseTo(sliceFor(10), 0);
    // Escape-heavy output: ten times the cost. One slice overruns, the next is back in its time.
    r.widget.msPerChar = 0.001;
    r.run(1);
    expect(r.spent.at(-1)).toBeGreaterThan(sliceFor(10) * 2);
    r.run(1);
    expect(r.spent.at(-1)).toBeLessThanOrEqual(sliceFor(10) * 1.01);
    // Plain text again (or a widget whose code got warm): the slices fill up within five.
    r.widget.msPerChar = 0.0001;
    r.run(5);
    expect(r.spent.at(-1)).toBeGreaterThan(sliceFor(10) * 0.9);
  });

  it.each([
    { what: "a widget too fast to time", msPerChar: 0, chunk: MAX_CHUNK_CHARS },
    { what: "a very slow widget", msPerChar: 1, chunk: MIN_CHUNK_CHARS },
  ])("keeps a slice between the bounds for $what", ({ msPerChar, chunk }) => {
    const r = rig({ msPerChar });
    r.batcher.push("q".repeat(4 * MAX_CHUNK_CHARS));
    r.run(4);
    expect(r.writes.slice(2, 4).map((w) => w.length)).toEqual([chunk, chunk]);
  });

  it("takes no timing from short writes, nor a gap from an idle spell", () => {
    const r = rig({ msPerChar: 0.0001, msPerWrite: 2 });
    // Typing-sized echoes, each costing mostly the write itself, with the page idle in between.
    for (let i = 0; i < 20; i++) {
      r.batcher.push("k");
      r.run();
    }
    r.batcher.push("z".repeat(10 * FIRST_CHUNK_CHARS));
    expect(r.writes.at(-1)).toHaveLength(FIRST_CHUNK_CHARS);
    expect(r.batcher.sliceMs).toBe(MIN_SLICE_MS);
  });

  it("carries a widget that takes each write in before write returns without growing the stack", () => {
    const r = rig({ sync: true, msPerChar: 0.0001 });
    const flood = text(2_000_000);
    r.batcher.push(flood);
    r.run();
    expect(r.writes.join("")).toBe(flood);
    expect(r.writes.length).toBeGreaterThan(3);
    expect(r.batcher.pendingChars).toBe(0);
  });

  it("counts what waits in it for the page, down to nothing once written or disposed", () => {
    const gauge = new IntakeGauge();
    const p = page();
    const mk = () =>
      new OutputBatcher({
        write: (_t, done) => done(0.1),
        schedule: (fn) => (fn(), () => {}),
        ledger: new FrameLedger(p.now),
        gauge,
      });
    const a = mk();
    a.push("x".repeat(10));
    expect(gauge.held).toBe(0);
    const held: (() => void)[] = [];
    const b = new OutputBatcher({
      write: (_t, done) => held.push(() => done(0.1)),
      schedule: () => () => {},
      ledger: new FrameLedger(p.now),
      gauge,
    });
    b.push("y".repeat(FIRST_CHUNK_CHARS * 3));
    expect(gauge.held).toBe(FIRST_CHUNK_CHARS * 2);
    b.dispose();
    expect(gauge.held).toBe(0);
  });

  it("writes at most one more slice after disposal and ignores later pushes", () => {
    const r = rig({ hold: true });
    r.batcher.push("z".repeat(3 * FIRST_CHUNK_CHARS));
    r.batcher.dispose();
    r.batcher.push("late");
    r.release();
    r.run();
    expect(r.writes).toEqual(["z".repeat(FIRST_CHUNK_CHARS), "z".repeat(FIRST_CHUNK_CHARS)]);
    expect(r.batcher.pendingChars).toBe(0);
  });
});
