// Pasted text goes to the program in pieces, so one huge paste neither blocks the page nor
// overruns the terminal's input queue. A program that asked for bracketed paste gets the whole
// paste between one pair of markers.

export const PASTE_CHUNK_CHARS = 16 * 1024;
export const PASTE_GAP_MS = 15;
export const PASTE_START = "\x1b[200~";
export const PASTE_END = "\x1b[201~";
// Ctrl+V: a program that takes pictures from the clipboard reads the picture itself.
export const IMAGE_PASTE_KEY = "\x16";

export function pasteChunks(text: string, bracketed: boolean, size = PASTE_CHUNK_CHARS): string[] {
  if (text.length === 0) return [];
  const chunks: string[] = [];
  let i = 0;
  while (i < text.length) {
    let end = Math.min(text.length, i + size);
    // Never split a surrogate pair: the halves would reach the program as two broken characters.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && end - i > 1 && last >= 0xd800 && last <= 0xdbff) end--;
    chunks.push(text.slice(i, end));
    i = end;
  }
  if (bracketed) {
    chunks[0] = PASTE_START + chunks[0];
    chunks[chunks.length - 1] += PASTE_END;
  }
  return chunks;
}

export interface ClipboardContent {
  has_image?: boolean;
  text?: string | null;
}

// What a local pane sends for the clipboard's content: the picture key, or the text's chunks.
export function localPastePayload(content: ClipboardContent, bracketed: boolean): string[] {
  if (content.has_image) return [IMAGE_PASTE_KEY];
  return pasteChunks(content.text ?? "", bracketed);
}

// Sends the chunks `gapMs` apart without waiting for answers; answers when the last one left.
export function sendSpaced(chunks: string[], send: (chunk: string) => void, gapMs = PASTE_GAP_MS): Promise<void> {
  return new Promise((resolve) => {
    let i = 0;
    const next = () => {
      if (i >= chunks.length) return resolve();
      send(chunks[i++]);
      if (i >= chunks.length) return resolve();
      setTimeout(next, gapMs);
    };
    next();
  });
}

// Sends the chunks one after another, each `gapMs` after the previous send finished; a failed
// send does not stop the rest.
export async function sendInTurn(
  chunks: string[],
  send: (chunk: string) => Promise<unknown>,
  gapMs = PASTE_GAP_MS,
): Promise<void> {
  for (let i = 0; i < chunks.length; i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, gapMs));
    await send(chunks[i]).catch(() => {});
  }
}

// One paste at a time, and none within `gapMs` of the previous one's start.
export class PasteGate {
  private running = false;
  private last = -Infinity;

  constructor(
    private readonly gapMs = 300,
    private readonly now: () => number = () => Date.now(),
  ) {}

  async run(paste: () => Promise<void>): Promise<boolean> {
    const t = this.now();
    if (this.running || t - this.last < this.gapMs) return false;
    this.running = true;
    this.last = t;
    try {
      await paste();
    } finally {
      this.running = false;
    }
    return true;
  }
}
