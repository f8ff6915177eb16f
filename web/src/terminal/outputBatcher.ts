import { pageIntake } from "../frame/transport";

// Output reaches the widget as the widget's own write queue takes a flood: one slice at a time,
// the next handed over the moment the widget has parsed the last, not at the next frame. The
// widget yields between two writes (its queue parses in a task of its own), so keys, the core's
// messages, the other panes' output and the frames run between slices; the thread is never
// left idle while output waits, as it was when each frame gave one budget and waited for the
// next frame.
//
// A slice is sized by time, from the widget's measured cost per character, and its length follows
// what the page spends between two slices (drawing the frame, taking in messages): the widget gets
// SLICE_PER_GAP parts of the page's time to 1 part for the rest, so a flood the widget holds up
// drains in at most 1.125 times what the widget alone would take (in Chromium the rest, a frame and
// the messages, is 15 to 20 ms: a flood's slices reach the ceiling). Drawing is what costs most
// besides parsing (the DOM renderer lays out every row of a scrolling screen: 20 to 30 ms a frame
// in Chromium, 50 to 60 in WebKitGTK under Xvfb), and a frame comes only between two slices, so a
// slice is never shorter than 25 ms: a flood is drawn some 10 to 20 times a second rather than 60.
// Nor is it longer than 100 ms, which keeps a key in another pane answered within a tenth of a
// second. Longer slices drew less in Chromium but left the GTK window's messages waiting behind
// them (its transport credits a message once its script ran), and 50 to 100 ms slices with a 100 ms
// period drained no faster there than frame-by-frame did.
export const SLICE_PER_GAP = 8;
// While output streams in slower than the widget parses, writing each message as it comes would
// have the page draw a frame for every few kilobytes; drawing a scrolling screen costs more than
// parsing what scrolled it, and it takes the thread from the messages still to come. So while
// output streams, the widget is written at most once in this long, everything that came
// meanwhile at once: a stream is drawn some 20 times a second. Output after a quiet spell this
// long (a keystroke's echo) is written at once.
export const STREAM_PERIOD_MS = 50;
export const MIN_SLICE_MS = 25;
export const MAX_SLICE_MS = 100;
// While a key typed into one pane waits for its echo, the page's thread goes to that echo first:
// the other panes write no new slice until a frame after the typed pane has written its next output
// (ECHO_FRAME_MS), for at most ECHO_HOLD_MS after the key, so the echo is neither parsed behind a
// slice nor drawn in a frame that draws a flooding pane's rows too (20 to 30 ms of the DOM
// renderer's layout, more on a loaded machine). Until TYPING_MS after the last key the other panes
// write at most one slice of at most TYPING_SLICE_MS in TYPING_PERIOD_MS: each of their writes is
// followed by a frame that lays their rows out, and a key that falls into one waits for it. So that
// slice waits for the typed pane's next output and goes once that output's frame is due: it is
// drawn in the pause after an echo, as far from the next key as the typing leaves it. A flood
// elsewhere shows once a second meanwhile (its program waits on the page's backlog marks), and goes
// on at its own pace once the typing stops.
export const ECHO_HOLD_MS = 40;
export const ECHO_FRAME_MS = 17;
export const TYPING_MS = 1000;
export const TYPING_PERIOD_MS = 1000;
export const TYPING_SLICE_MS = 8;
// What the first slice gives, before the widget has been timed.
export const FIRST_CHUNK_CHARS = 16 * 1024;
// Whatever the timings say, a slice gives at least this much (a stray slow write must not stall
// a flood) and at most this much (a stray fast one must not hold the page for long).
export const MIN_CHUNK_CHARS = 4 * 1024;
export const MAX_CHUNK_CHARS = 8 * 1024 * 1024;
// Shorter writes tell more about the widget's cost per write than its cost per character.
export const SAMPLE_MIN_CHARS = 4 * 1024;
// The clock's resolution in the page; a write measured shorter counts as this long.
const MIN_SAMPLE_MS = 0.1;

// What the batchers of one page share: its clock, and the time all their widgets spent parsing,
// so that the time between two slices each of them sees leaves out the other panes' parsing.
export class FrameLedger {
  parsedMs = 0;
  // The last key typed into a pane of the page: when, into which batcher's pane, and until when
  // the others hold their slices for its echo (none: -Infinity).
  typedAt = -Infinity;
  typedBy: object | null = null;
  holdUntil = -Infinity;
  // When the typed pane last wrote, and the batchers whose slice waits for that.
  echoedAt = -Infinity;
  readonly afterEcho = new Set<() => void>();
  constructor(readonly now: () => number) {}
}

export const pageLedger = new FrameLedger(() => performance.now());

export interface BatcherHost {
  // Counts what waits here for the page's transport; the page-wide one unless given.
  gauge?: { add(chars: number): void };
  // Writes to the widget; `done` runs once the widget has taken the text in, with the
  // milliseconds the widget spent on it. It may run before `write` returns.
  write(text: string, done: (ms: number) => void): void;
  // Runs `fn` in `ms`; answers a function that cancels it.
  schedule(fn: () => void, ms: number): () => void;
  // After each write the widget took in.
  written?(): void;
  // The page's clock and parse times; the page-wide one unless given.
  ledger?: FrameLedger;
}

export class OutputBatcher {
  // The backlog as received from `head` on, with the offset of the first unwritten character of
  // the first piece.
  private pieces: string[] = [];
  private head = 0;
  private offset = 0;
  private size = 0;
  private disposed = false;
  // A write the widget has not taken in yet: no more is given until it has, so the widget's own
  // queue never holds more than one slice and the backlog stays here, where it is counted.
  private inFlight = false;
  private pumping = false;
  // When the last write was handed over (-1: none yet), and the wait for the next one.
  private lastWrite = -1;
  private cancel: (() => void) | null = null;
  // Whether that wait is for the stream's period alone (more may join a short slice).
  private streamWait = false;
  // The widget's measured cost, 0 until timed.
  private msPerChar = 0;
  // What the page spends between two slices, 0 until measured; and the end of the previous
  // slice that was followed by more, with the page's parse total then, to measure it by.
  private gapMs = 0;
  private lastDone = -1;
  private lastParsedMs = 0;
  private readonly ledger: FrameLedger;
  private readonly gauge: { add(chars: number): void };
  private readonly echoed = () => {
    this.cancel?.();
    this.cancel = null;
    this.pump();
  };

  constructor(private readonly host: BatcherHost) {
    this.ledger = host.ledger ?? pageLedger;
    this.gauge = host.gauge ?? pageIntake;
  }

  // The widget's share of the time until the next slice: a short one while another pane is typed in.
  get sliceMs(): number {
    const { typedBy, typedAt } = this.ledger;
    if (typedBy !== null && typedBy !== this && this.ledger.now() - typedAt < TYPING_MS) return TYPING_SLICE_MS;
    return Math.min(MAX_SLICE_MS, Math.max(MIN_SLICE_MS, SLICE_PER_GAP * this.gapMs));
  }

  // A key was typed into this batcher's pane: its echo goes before the other panes' slices.
  typed(): void {
    const now = this.ledger.now();
    this.ledger.typedAt = now;
    this.ledger.typedBy = this;
    this.ledger.holdUntil = now + ECHO_HOLD_MS;
  }

  get pendingChars(): number {
    return this.size;
  }

  // What the next slice gives the widget when that much waits.
  get chunkChars(): number {
    const fit = this.msPerChar > 0 ? Math.floor(this.sliceMs / this.msPerChar) : FIRST_CHUNK_CHARS;
    return Math.min(MAX_CHUNK_CHARS, Math.max(MIN_CHUNK_CHARS, fit));
  }

  // Into an idle widget the text goes at once (a keystroke's echo is drawn in the next frame,
  // whatever another pane is doing); behind a write in flight it waits for that write's end.
  push(text: string): void {
    if (this.disposed || text.length === 0) return;
    this.pieces.push(text);
    this.size += text.length;
    this.gauge.add(text.length);
    // A wait for more to join the slice ends once a whole slice is here: where the page's timers
    // come late (WebKitGTK drawing a frame), it held a flood's first megabytes for 100 ms or more.
    if (this.cancel && this.streamWait && this.size >= this.chunkChars) {
      this.cancel();
      this.cancel = null;
    }
    this.pump();
  }

  // One last slice, then nothing more.
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.ledger.afterEcho.delete(this.echoed);
    this.cancel?.();
    this.cancel = null;
    if (this.size > 0) this.writeChunk();
    this.gauge.add(-this.size);
    this.pieces = [];
    this.head = 0;
    this.offset = 0;
    this.size = 0;
  }

  // A widget that takes a write in before `write` returns calls back into here; the loop, not
  // the stack, carries the next slice then.
  private pump(): void {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (!this.inFlight && this.size > 0 && !this.disposed && !this.cancel) {
        // A whole slice waiting is written at once: the widget is what holds the flood up.
        // Less than that waits out the period since the last write, for more to join it.
        const now = this.ledger.now();
        let wait = this.size >= this.chunkChars || this.lastWrite < 0 ? 0 : this.lastWrite + STREAM_PERIOD_MS - now;
        const streamed = wait;
        // Another pane's echo is due, or another pane is being typed in: they go first.
        if (this.ledger.typedBy !== this) {
          wait = Math.max(wait, this.ledger.holdUntil - now);
          const typingEnds = this.ledger.typedAt + TYPING_MS;
          if (now < typingEnds && this.lastWrite >= 0) {
            const due = Math.min(typingEnds, this.lastWrite + TYPING_PERIOD_MS);
            wait = Math.max(wait, due - now);
            // Due, and nothing written by the typed pane since: the slice waits for its output.
            if (due < typingEnds && this.ledger.echoedAt < due) {
              this.ledger.afterEcho.add(this.echoed);
              wait = Math.max(wait, typingEnds - now);
            }
          }
        }
        if (wait > 0) {
          this.streamWait = wait === streamed;
          this.cancel = this.host.schedule(() => {
            this.cancel = null;
            this.pump();
          }, wait);
          break;
        }
        this.writeChunk();
      }
    } finally {
      this.pumping = false;
    }
  }

  private writeChunk(): void {
    // The echo the others held for is written: they go on once the frame that draws it is due.
    if (this.ledger.typedBy === this) {
      this.ledger.holdUntil = Math.min(this.ledger.holdUntil, this.ledger.now() + ECHO_FRAME_MS);
      this.ledger.echoedAt = this.ledger.now();
      const waiting = [...this.ledger.afterEcho];
      this.ledger.afterEcho.clear();
      for (const wake of waiting) wake();
    }
    const chunk = this.take(this.chunkChars);
    this.inFlight = true;
    this.lastWrite = this.ledger.now();
    this.host.write(chunk, (ms) => this.taken(chunk.length, ms));
  }

  private taken(chars: number, ms: number): void {
    this.inFlight = false;
    const now = this.ledger.now();
    this.ledger.parsedMs += ms;
    if (chars >= SAMPLE_MIN_CHARS) {
      // The last slice's cost is the next one's: a slower widget (heavier output, a busy page)
      // so that the next slice stays within its time, and a faster one too. A fresh pane's first
      // few hundred KiB of a flood cost 10 to 50 times what the rest does (the widget's code runs
      // cold and each line scrolled grows its scrollback until that is full); an estimate that
      // followed the faster samples only part of the way held the flood to short slices, each
      // followed by a frame, for three or four slices more than it needed.
      this.msPerChar = Math.max(ms, MIN_SAMPLE_MS) / chars;
    }
    // Since the end of the previous slice: the time that was neither this slice's parsing nor
    // another pane's.
    if (this.lastDone >= 0) {
      const others = this.ledger.parsedMs - ms - this.lastParsedMs;
      const gap = Math.max(0, now - this.lastDone - ms - others);
      this.gapMs = this.gapMs === 0 ? gap : (3 * this.gapMs + gap) / 4;
    }
    // Only a slice followed at once by the next measures the gap; a wait for more output, or an
    // idle spell, is no part of it.
    this.lastDone = this.size >= this.chunkChars ? now : -1;
    this.lastParsedMs = this.ledger.parsedMs;
    this.host.written?.();
    this.pump();
  }

  private take(max: number): string {
    const parts: string[] = [];
    let taken = 0;
    while (taken < max && this.head < this.pieces.length) {
      const first = this.pieces[this.head];
      const want = max - taken;
      const avail = first.length - this.offset;
      if (avail <= want) {
        parts.push(this.offset === 0 ? first : first.slice(this.offset));
        taken += avail;
        this.head++;
        this.offset = 0;
      } else {
        parts.push(first.slice(this.offset, this.offset + want));
        taken += want;
        this.offset += want;
      }
    }
    // Written pieces are let go of in batches rather than shifted out one by one.
    if (this.head === this.pieces.length) {
      this.pieces = [];
      this.head = 0;
    } else if (this.head > 1024) {
      this.pieces = this.pieces.slice(this.head);
      this.head = 0;
    }
    this.size -= taken;
    this.gauge.add(-taken);
    return parts.length === 1 ? parts[0] : parts.join("");
  }
}
