// Output reaches the widget by time, not by size: once per frame the widget is given as much as
// it can take in within the frame's budget, judged from how long it took per character so far.
// A flood then drains nearly as fast as the widget can parse, while the page still draws frames
// and answers keys in between; a trickle is written whole at the next frame.
//
// The budget follows what the rest of a frame costs (drawing the widget, the page's other work):
// the widgets get about 2.5 parts of the page's time to 1 part for everything else, so a flood
// drains in about 1.4 times what the widget alone would take, on a fast machine as on a slow one.
// It never goes below what still leaves 60 frames a second where drawing is cheap, nor above what
// keeps the page at some 15 frames a second, answering a key within a frame or two, where drawing
// is dear (there the share, and the speed, is less).
export const BUDGET_PER_FRAME_COST = 2.5;
export const MIN_BUDGET_MS = 12;
export const MAX_BUDGET_MS = 50;
// What the first frame gives, before the widget has been timed.
export const FIRST_CHUNK_CHARS = 16 * 1024;
// Whatever the timings say, a frame gives at least this much (a stray slow write must not stall
// a flood) and at most this much (a stray fast one must not hold the page for long).
export const MIN_CHUNK_CHARS = 4 * 1024;
export const MAX_CHUNK_CHARS = 1024 * 1024;
// A push this small into a widget with nothing pending or in flight is written at once.
export const ECHO_MAX_CHARS = 256;
// Shorter writes tell more about the widget's cost per write than its cost per character.
export const SAMPLE_MIN_CHARS = 4 * 1024;
// The clock's resolution in the page; a write measured shorter counts as this long.
const MIN_SAMPLE_MS = 0.1;

// What the batchers of one page share: its clock, and the time all their widgets spent parsing,
// so that the cost of a frame each of them sees leaves out the other panes' output.
export class FrameLedger {
  parsedMs = 0;
  constructor(readonly now: () => number) {}
}

export const pageLedger = new FrameLedger(() => performance.now());

export interface BatcherHost {
  // Writes to the widget; `done` runs once the widget has taken the text in, with the
  // milliseconds the widget spent on it.
  write(text: string, done: (ms: number) => void): void;
  // Runs `fn` later (next frame, or a short timer); answers a function that cancels it.
  schedule(fn: () => void): () => void;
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
  private cancel: (() => void) | null = null;
  private disposed = false;
  // A write the widget has not taken in yet: no more is given until it has.
  private inFlight = false;
  // The widget's measured cost, 0 until timed.
  private msPerChar = 0;
  // What the rest of a frame costs, 0 until measured; and the previous frame that wrote, with the
  // page's parse total then, to measure it by.
  private frameCostMs = 0;
  private lastTick = -1;
  private lastParsedMs = 0;
  private readonly ledger: FrameLedger;

  constructor(private readonly host: BatcherHost) {
    this.ledger = host.ledger ?? pageLedger;
  }

  // The widget's share of the coming frame.
  get budgetMs(): number {
    return Math.min(MAX_BUDGET_MS, Math.max(MIN_BUDGET_MS, BUDGET_PER_FRAME_COST * this.frameCostMs));
  }

  get pendingChars(): number {
    return this.size;
  }

  // What the next frame gives the widget when that much waits.
  get chunkChars(): number {
    const fit = this.msPerChar > 0 ? Math.floor(this.budgetMs / this.msPerChar) : FIRST_CHUNK_CHARS;
    return Math.min(MAX_CHUNK_CHARS, Math.max(MIN_CHUNK_CHARS, fit));
  }

  push(text: string): void {
    if (this.disposed || text.length === 0) return;
    this.pieces.push(text);
    this.size += text.length;
    // A few characters into an idle widget (a keystroke's echo) go in at once rather than at the
    // next frame, which under another pane's flood comes late and behind that pane's write.
    if (this.size <= ECHO_MAX_CHARS && !this.inFlight && !this.cancel) this.flush();
    else this.scheduleFlush();
  }

  // Writes the next chunk now; the rest follows on the schedule.
  flush(): void {
    const chunk = this.take(this.chunkChars);
    if (chunk.length > 0) {
      this.inFlight = true;
      this.host.write(chunk, (ms) => this.taken(chunk.length, ms));
    }
    if (this.size > 0 && !this.disposed) this.scheduleFlush();
  }

  // One last chunk, then nothing more.
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancel?.();
    this.cancel = null;
    this.flush();
    this.pieces = [];
    this.head = 0;
    this.offset = 0;
    this.size = 0;
  }

  private taken(chars: number, ms: number): void {
    this.inFlight = false;
    this.ledger.parsedMs += ms;
    if (chars >= SAMPLE_MIN_CHARS) {
      const sample = Math.max(ms, MIN_SAMPLE_MS) / chars;
      // A slower widget (heavier output, a busy page) is believed at once, so the next frame
      // stays within the budget; a faster one (the first writes run before the widget's code is
      // warm) mostly, so a flood gets up to speed within a few frames while one lucky write does
      // not make the next frame overrun by much.
      this.msPerChar = this.msPerChar === 0 || sample > this.msPerChar ? sample : (this.msPerChar + 3 * sample) / 4;
    }
    this.host.written?.();
  }

  private scheduleFlush(): void {
    if (this.cancel) return;
    this.cancel = this.host.schedule(() => {
      this.cancel = null;
      this.tick();
    });
  }

  private tick(): void {
    const now = this.ledger.now();
    // The widget is still on the last frame's text: giving it more would only queue there.
    if (this.inFlight) {
      this.lastTick = -1;
      this.scheduleFlush();
      return;
    }
    // Since the last frame that wrote: the time that was not the widgets' parsing.
    if (this.lastTick >= 0) {
      const cost = Math.max(0, now - this.lastTick - (this.ledger.parsedMs - this.lastParsedMs));
      this.frameCostMs = this.frameCostMs === 0 ? cost : (3 * this.frameCostMs + cost) / 4;
    }
    const parsedBefore = this.ledger.parsedMs;
    this.flush();
    // Only a frame followed by more to write measures the next one.
    this.lastTick = this.size > 0 ? now : -1;
    this.lastParsedMs = parsedBefore;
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
    return parts.length === 1 ? parts[0] : parts.join("");
  }
}

// The page's scheduler: the next animation frame while the page is shown, else a 16 ms timer
// (hidden pages get no frames).
export function frameScheduler(fn: () => void): () => void {
  if (typeof requestAnimationFrame === "function" && typeof document !== "undefined" && !document.hidden) {
    const id = requestAnimationFrame(() => fn());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 16);
  return () => clearTimeout(id);
}
