// Ordered channels: the core numbers every item of a channel from 0 and closes it with an end
// marker carrying the next index. Items can overtake each other on the way, so the channel
// holds early ones back until their predecessors are through.

import { base64ToBytes } from "./base64";

export type ChannelItem = { end: true } | { end?: false; value: unknown };

let nextCallbackId = 1;

// Channel ids and event handler ids come from one counter, like callbacks registered with the
// framework, so an id names one thing in the page.
export function nextId(): number {
  return nextCallbackId++;
}

const channels = new Map<number, Channel<unknown>>();

export function findChannel(id: number): Channel<unknown> | undefined {
  return channels.get(id);
}

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private held = new Map<number, ChannelItem>();
  private closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextId();
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as Channel<unknown>);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  get isRegistered(): boolean {
    return !this.closed;
  }

  // One item from the core. Bytes arrive as base64 text or as a byte array; the receiver sees
  // a byte array either way.
  receive(index: number, message: { message?: unknown; end?: boolean; bytes?: string | Uint8Array }): void {
    if (message.end) this.push(index, { end: true });
    else if (message.bytes !== undefined)
      this.push(index, { value: typeof message.bytes === "string" ? base64ToBytes(message.bytes) : message.bytes });
    else this.push(index, { value: message.message });
  }

  push(index: number, item: ChannelItem): void {
    if (this.closed || index < this.nextIndex) return;
    this.held.set(index, item);
    const failures: unknown[] = [];
    for (;;) {
      const next = this.held.get(this.nextIndex);
      if (next === undefined) break;
      this.held.delete(this.nextIndex);
      if (next.end) {
        this.unregister();
        break;
      }
      this.nextIndex++;
      try {
        this.onmessage(next.value as T);
      } catch (err) {
        failures.push(err);
      }
    }
    // A faulty receiver must not stall the stream, but its failure should still surface.
    for (const err of failures) {
      queueMicrotask(() => {
        throw err;
      });
    }
  }

  unregister(): void {
    this.closed = true;
    this.held.clear();
    channels.delete(this.id);
  }
}
