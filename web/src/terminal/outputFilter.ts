// What reaches the terminal widget of the program's output: clipboard writes (OSC 52) are taken
// out and handed to the clipboard, and any-motion mouse reporting (mode 1003) is never switched
// on. Sequences cut by a chunk boundary are held back and joined with the next chunk.

import { base64ToUtf8 } from "../frame/base64";

const ESC = "\x1b";
const OSC52 = "\x1b]52;";

// An unterminated clipboard sequence is held back only up to this many characters; a longer one
// is dropped (up to its terminator) so that a program that never ends it cannot grow the page.
export const OSC52_MAX_CHARS = 1 << 20;

export interface FilterResult {
  text: string;
  // Texts to put on the clipboard, in order.
  copies: string[];
}

// The end of the OSC body starting at `from`: [body end, index after the terminator], or null.
function oscEnd(data: string, from: number): [number, number] | null {
  const bel = data.indexOf("\x07", from);
  const st = data.indexOf("\x1b\\", from);
  if (bel < 0 && st < 0) return null;
  if (st < 0 || (bel >= 0 && bel < st)) return [bel, bel + 1];
  return [st, st + 2];
}

// The selection parameter comes before the first ';'; the rest is the base64 payload. A query
// ("?") or anything that does not decode copies nothing.
function collect(copies: string[], body: string): void {
  if (body.length > OSC52_MAX_CHARS) return;
  const semi = body.indexOf(";");
  const text = base64ToUtf8(semi >= 0 ? body.slice(semi + 1) : body);
  if (text) copies.push(text);
}

// Drops 1003 from every private-mode set sequence; a sequence left without modes disappears.
export function stripAnyMotionMode(text: string): string {
  if (!text.includes("1003")) return text;
  return text.replace(/\x1b\[\?([0-9;]*)h/g, (whole, params: string) => {
    const modes = params.split(";");
    if (!modes.includes("1003")) return whole;
    const kept = modes.filter((m) => m !== "1003");
    return kept.length === 0 ? "" : `${ESC}[?${kept.join(";")}h`;
  });
}

// The length of a tail of `text` that may be the start of a sequence this filter must see whole.
function heldTail(text: string): number {
  const esc = text.lastIndexOf(ESC);
  if (esc < 0 || text.length - esc > 64) return 0;
  const tail = text.slice(esc);
  if (OSC52.startsWith(tail)) return tail.length;
  if (/^\x1b\[(\?[0-9;]*)?$/.test(tail)) return tail.length;
  return 0;
}

export class OutputFilter {
  private pending = "";
  private discarding = false;

  push(chunk: string): FilterResult {
    let data = this.pending + chunk;
    this.pending = "";
    const copies: string[] = [];
    if (this.discarding) {
      const end = oscEnd(data, 0);
      if (!end) {
        // Keep a final ESC: it may be the first half of the terminator.
        if (data.endsWith(ESC)) this.pending = ESC;
        return { text: "", copies };
      }
      this.discarding = false;
      data = data.slice(end[1]);
    }
    let out = "";
    let pos = 0;
    for (;;) {
      const start = data.indexOf(OSC52, pos);
      if (start < 0) break;
      out += data.slice(pos, start);
      const end = oscEnd(data, start + OSC52.length);
      if (!end) {
        const rest = data.slice(start);
        if (rest.length > OSC52_MAX_CHARS) {
          this.discarding = true;
          if (rest.endsWith(ESC)) this.pending = ESC;
        } else {
          this.pending = rest;
        }
        return { text: stripAnyMotionMode(out), copies };
      }
      const body = data.slice(start + OSC52.length, end[0]);
      collect(copies, body);
      pos = end[1];
    }
    out += data.slice(pos);
    const held = heldTail(out);
    if (held > 0) {
      this.pending = out.slice(out.length - held);
      out = out.slice(0, out.length - held);
    }
    return { text: stripAnyMotionMode(out), copies };
  }
}
