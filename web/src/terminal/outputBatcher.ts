// Output reaches the widget at most one chunk per animation frame, so a flood of output cannot
// freeze the page; a large backlog is written at once, a chunk per push, to keep up.

export const BATCH_CHUNK_CHARS = 8 * 1024;
export const BATCH_FLUSH_AT_CHARS = 128 * 1024;

export interface BatcherHost {
  // Writes to the widget; `done` runs once the widget has taken the text in.
  write(text: string, done: () => void): void;
  // Runs `fn` later (next frame, or a short timer); answers a function that cancels it.
  schedule(fn: () => void): () => void;
  // After each write the widget took in.
  written?(): void;
}

export class OutputBatcher {
  // The backlog as received, with the offset of the first unwritten character of the first piece.
  private pieces: string[] = [];
  private offset = 0;
  private size = 0;
  private cancel: (() => void) | null = null;
  private disposed = false;

  constructor(private readonly host: BatcherHost) {}

  get pendingChars(): number {
    return this.size;
  }

  push(text: string): void {
    if (this.disposed || text.length === 0) return;
    this.pieces.push(text);
    this.size += text.length;
    if (this.size >= BATCH_FLUSH_AT_CHARS) this.flush();
    else this.scheduleFlush();
  }

  // Writes the next chunk now; the rest follows on the schedule.
  flush(): void {
    const chunk = this.take(BATCH_CHUNK_CHARS);
    if (chunk.length > 0) this.host.write(chunk, () => this.host.written?.());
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
    this.offset = 0;
    this.size = 0;
  }

  private scheduleFlush(): void {
    if (this.cancel) return;
    this.cancel = this.host.schedule(() => {
      this.cancel = null;
      this.flush();
    });
  }

  private take(max: number): string {
    let out = "";
    while (out.length < max && this.pieces.length > 0) {
      const first = this.pieces[0];
      const want = max - out.length;
      const avail = first.length - this.offset;
      if (avail <= want) {
        out += this.offset === 0 ? first : first.slice(this.offset);
        this.pieces.shift();
        this.offset = 0;
      } else {
        out += first.slice(this.offset, this.offset + want);
        this.offset += want;
      }
    }
    this.size -= out.length;
    return out;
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
