// The GTK window's stream (see "The GTK window's way in" in the design), read on a thread of its
// own (streamWorker.ts): the host writes each message of the document as a frame, its length as
// big-endian 32-bit, a byte of flags (STREAM_BINARY: bytes rather than JSON text;
// STREAM_COUNTED: the page counts it in its credit), then the message. The relay cuts the
// response's chunks into messages, whatever their boundaries, and hands them to the page in
// batches as the socket's relay does: at once while what the page has not taken is under
// LIGHT_BYTES, otherwise together once it has taken the last. The page credits the host itself.
import { LIGHT_BYTES, type SocketItem } from "./socketRelay";

export const STREAM_BINARY = 1;
export const STREAM_COUNTED = 2;
export const STREAM_PATH = "/~stream";

// What the page hands the thread, and what the thread hands the page: `counted`, how many of
// the batch's messages count in the page's credit.
export type ToStream = { open: string } | { taken: number };
export type FromStream = { batch: SocketItem[]; counted: number };

const HEAD = 5;
const utf8 = new TextDecoder();

// The bytes in a buffer of their own, one the page can be handed (transferred).
function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return (whole ? bytes : bytes.slice()).buffer as ArrayBuffer;
}

export class StreamRelay {
  // Bytes received and not yet cut into messages (the start of one that is not whole).
  private parts: Uint8Array[] = [];
  private partsBytes = 0;
  private pending: SocketItem[] = [];
  private pendingBytes = 0;
  private pendingCounted = 0;
  private handedOver: number[] = [];
  private handedBytes = 0;

  constructor(private readonly post: (message: FromStream, transfer: ArrayBuffer[]) => void) {}

  // The page took in the oldest batch it had not taken yet.
  took(): void {
    this.handedBytes -= this.handedOver.shift() ?? 0;
    if (this.pending.length > 0 && this.handedBytes < LIGHT_BYTES) this.handOver();
  }

  push(chunk: Uint8Array): void {
    if (chunk.byteLength === 0) return;
    this.parts.push(chunk);
    this.partsBytes += chunk.byteLength;
    let cut = false;
    while (this.partsBytes >= HEAD) {
      const head = this.peek(HEAD);
      const length = new DataView(head.buffer, head.byteOffset, HEAD).getUint32(0);
      if (this.partsBytes < HEAD + length) break;
      const flags = head[4];
      this.take(HEAD);
      const body = this.take(length);
      this.pending.push(flags & STREAM_BINARY ? ownBuffer(body) : utf8.decode(body));
      this.pendingBytes += length;
      if (flags & STREAM_COUNTED) this.pendingCounted++;
      cut = true;
    }
    if (cut && this.handedBytes < LIGHT_BYTES) this.handOver();
  }

  // The first `n` bytes received, without taking them.
  private peek(n: number): Uint8Array {
    if (this.parts[0].byteLength >= n) return this.parts[0];
    const out = new Uint8Array(n);
    let at = 0;
    for (const part of this.parts) {
      const piece = part.subarray(0, Math.min(part.byteLength, n - at));
      out.set(piece, at);
      at += piece.byteLength;
      if (at === n) break;
    }
    return out;
  }

  // Takes the first `n` bytes received: a view into a chunk where it holds them all.
  private take(n: number): Uint8Array {
    if (n === 0) return new Uint8Array(0);
    this.partsBytes -= n;
    const first = this.parts[0];
    if (first.byteLength >= n) {
      if (first.byteLength === n) this.parts.shift();
      else this.parts[0] = first.subarray(n);
      return first.subarray(0, n);
    }
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const part = this.parts[0];
      const piece = Math.min(part.byteLength, n - at);
      out.set(part.subarray(0, piece), at);
      at += piece;
      if (piece === part.byteLength) this.parts.shift();
      else this.parts[0] = part.subarray(piece);
    }
    return out;
  }

  private handOver(): void {
    const batch = this.pending;
    const counted = this.pendingCounted;
    this.pending = [];
    this.pendingCounted = 0;
    this.handedOver.push(this.pendingBytes);
    this.handedBytes += this.pendingBytes;
    this.pendingBytes = 0;
    this.post(
      { batch, counted },
      batch.filter((b): b is ArrayBuffer => b instanceof ArrayBuffer),
    );
  }
}
