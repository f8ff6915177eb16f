// The feed rule between the frame channel and the decoder: chunks wait while no decoder is
// configured (the newest 240), a key frame is always decoded, and a delta frame is dropped
// before the first key frame or while the decoder is behind, which then waits for a key frame.
import type { Frame } from "./previewFormat";

export const MAX_PENDING = 240;
export const MAX_DECODE_QUEUE = 2;

export interface DecoderSink {
  readonly decodeQueueSize: number;
  decode(frame: Frame): void;
}

export class FeedQueue {
  pending: Frame[] = [];
  awaitingKey = true;
  dropped = 0;

  // A decode that throws reports its text through `onError`.
  feed(frame: Frame, decoder: DecoderSink | null, onError: (text: string) => void): void {
    if (!decoder) {
      this.pending.push({ key: frame.key, timestamp: frame.timestamp, payload: frame.payload.slice() });
      if (this.pending.length > MAX_PENDING) this.pending.splice(0, this.pending.length - MAX_PENDING);
      return;
    }
    if (!frame.key && (this.awaitingKey || decoder.decodeQueueSize > MAX_DECODE_QUEUE)) {
      this.awaitingKey = true;
      this.dropped += 1;
      return;
    }
    this.awaitingKey = false;
    try {
      decoder.decode(frame);
    } catch (err) {
      onError(`decode failed: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  replay(decoder: DecoderSink, onError: (text: string) => void): void {
    const waiting = this.pending;
    this.pending = [];
    for (const f of waiting) this.feed(f, decoder, onError);
  }

  reset(): void {
    this.pending = [];
    this.awaitingKey = true;
  }
}
