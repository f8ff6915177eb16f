// The bridge client: named commands with JSON arguments, event subscriptions and ordered
// channels, spoken over whichever transport the page was given (see transport.ts).
import { Channel, findChannel, nextId } from "./channel";
import { createDefaultTransport, type IncomingMessage, type Transport, windowLabel } from "./transport";

export { Channel };

export interface InvokeOptions {
  // Accepted for call sites written against the framework's signature; the message protocol
  // carries no per-call options.
  headers?: Record<string, string>;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  // Only events sent to this window label; without it, every event of that name.
  target?: string;
  // The payloads' string member the page takes as raw bytes where its transport carries binary
  // messages (terminal output: "data"), so the core neither escapes it nor the page parses it;
  // the handler sees the same payload either way.
  bytes?: string;
}

type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

// Events can only be addressed to a listener the core already knows, but the reply that tells
// the page its event id may come after the first events. Those are held back, briefly and in a
// bounded number, until the listen call that owns them resolves.
const MAX_EARLY_EVENTS = 256;

export class BridgeClient {
  private nextCallId = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<number, { event: string; handler: EventHandler }>();
  private openListens = 0;
  private earlyEvents: IncomingMessage[] = [];

  constructor(private readonly transport: Transport) {
    transport.setReceiver((message) => this.receive(message));
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, _options?: InvokeOptions): Promise<T> {
    const id = this.nextCallId++;
    const text = JSON.stringify({ t: "invoke", id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        this.transport.send(text);
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  async listen<T = unknown>(event: string, handler: EventHandler<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
    const target: EventTarget =
      options.target !== undefined ? { kind: "AnyLabel", label: options.target } : { kind: "Any" };
    const handlerId = nextId();
    this.openListens++;
    let eventId: number;
    try {
      const args: Record<string, unknown> = { event, target, handler: handlerId };
      if (options.bytes !== undefined) args.bytes = options.bytes;
      eventId = await this.invoke<number>("plugin:event|listen", args);
    } catch (err) {
      if (--this.openListens === 0) this.earlyEvents = [];
      throw err;
    }
    this.openListens--;
    this.handlers.set(eventId, { event, handler: handler as EventHandler });
    let done = false;
    const unlisten = () => {
      if (done) return;
      done = true;
      this.handlers.delete(eventId);
      this.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
    this.flushEarlyEvents(eventId);
    return unlisten;
  }

  async once<T = unknown>(event: string, handler: EventHandler<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
    let fired = false;
    let unlisten: UnlistenFn | null = null;
    const result = await this.listen<T>(
      event,
      (e) => {
        if (fired) return;
        fired = true;
        unlisten?.();
        handler(e);
      },
      options,
    );
    unlisten = result;
    if (fired) result();
    return result;
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>("plugin:event|emit", { event, payload });
  }

  emitTo(label: string, event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>("plugin:event|emit_to", { target: { kind: "AnyLabel", label }, event, payload });
  }

  private receive(message: IncomingMessage): void {
    switch (message.t) {
      case "reply": {
        const call = this.pending.get(message.id);
        if (!call) return;
        this.pending.delete(message.id);
        if (message.ok) call.resolve(message.value ?? null);
        else call.reject(typeof message.error === "string" ? message.error : String(message.error));
        return;
      }
      case "event": {
        const entry = this.handlers.get(message.id);
        if (entry) {
          entry.handler({ event: message.event, id: message.id, payload: message.payload });
        } else if (this.openListens > 0 && this.earlyEvents.length < MAX_EARLY_EVENTS) {
          this.earlyEvents.push(message);
        }
        return;
      }
      case "chan":
        findChannel(message.ch)?.receive(message.index, message);
        return;
    }
  }

  private flushEarlyEvents(eventId: number): void {
    if (this.earlyEvents.length === 0) return;
    const mine = this.earlyEvents.filter((m) => m.t === "event" && m.id === eventId);
    this.earlyEvents = this.openListens > 0 ? this.earlyEvents.filter((m) => !mine.includes(m)) : [];
    for (const m of mine) this.receive(m);
  }
}

let current: BridgeClient | null = null;

// The page's one client, created on first use with the transport the host provides.
export function bridge(): BridgeClient {
  if (!current) current = new BridgeClient(createDefaultTransport(window));
  return current;
}

// Puts a client in place of the page's own; the Vitest suites use it with a fake transport.
export function installBridge(client: BridgeClient | null): void {
  current = client;
}

export function currentWindowLabel(): string {
  return windowLabel(window);
}

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions) =>
  bridge().invoke<T>(cmd, args, options);
export const listen = <T = unknown>(event: string, handler: EventHandler<T>, options?: ListenOptions) =>
  bridge().listen<T>(event, handler, options);
export const once = <T = unknown>(event: string, handler: EventHandler<T>, options?: ListenOptions) =>
  bridge().once<T>(event, handler, options);
export const emit = (event: string, payload?: unknown) => bridge().emit(event, payload);
export const emitTo = (label: string, event: string, payload?: unknown) => bridge().emitTo(label, event, payload);
