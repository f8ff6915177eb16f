// The page reaches the core through exactly one transport. The product's window hands messages
// to a script-message handler and gets answers evaluated into the page; the loopback test host
// carries the same JSON messages over a WebSocket, read by a worker where the page may start one
// (socketRelay.ts). Nothing above this file knows which one runs.
import type { FromSocket, ToSocket } from "./socketRelay";

export interface ReplyMessage {
  t: "reply";
  id: number;
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface EventMessage {
  t: "event";
  event: string;
  id: number;
  payload?: unknown;
}

// One channel item as it reaches the client: a JSON message, the end marker, or raw bytes
// (base64 inside a JSON message, or a binary frame of its own).
export interface ChannelMessage {
  t: "chan";
  ch: number;
  index: number;
  message?: unknown;
  end?: boolean;
  bytes?: string | Uint8Array;
}

export type IncomingMessage = ReplyMessage | EventMessage | ChannelMessage;

export interface Transport {
  // One JSON text for the core; a transport that is not ready yet keeps it until it is.
  send(text: string): void;
  // Where incoming messages go. Messages that arrived before a receiver was set are handed
  // over when it is set.
  setReceiver(receiver: (message: IncomingMessage) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velkor?: { postMessage(message: string | number): void } } };
    __VLKR_RECV?: (message: unknown) => void;
    __VLKR_TAKEN?: (count: number) => void;
    __VLKR_LABEL?: string;
    __VLKR_OPEN_CWD?: string;
  }
}

function isIncoming(value: unknown): value is IncomingMessage {
  if (typeof value !== "object" || value === null) return false;
  const t = (value as { t?: unknown }).t;
  return t === "reply" || t === "event" || t === "chan";
}

// Accepts a parsed object or its JSON text; anything else is dropped.
export function parseIncoming(raw: unknown): IncomingMessage | null {
  let value = raw;
  if (typeof raw === "string") {
    try {
      value = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  return isIncoming(value) ? value : null;
}

const utf8 = new TextDecoder();

// An event whose listener took one string member of its payloads as bytes: 8 bytes 0xFF, the
// listener id as a big-endian 64-bit integer, the length of a JSON head as a big-endian 32-bit
// one, the head [event name, member, the payload's other members], then the member's UTF-8.
function parseEventFrame(data: ArrayBuffer, view: DataView): EventMessage | null {
  if (data.byteLength < 20) return null;
  const headLength = view.getUint32(16);
  if (20 + headLength > data.byteLength) return null;
  let head: unknown;
  try {
    head = JSON.parse(utf8.decode(new Uint8Array(data, 20, headLength)));
  } catch {
    return null;
  }
  if (!Array.isArray(head) || head.length !== 3) return null;
  const [event, member, rest] = head as unknown[];
  if (typeof event !== "string" || typeof member !== "string" || typeof rest !== "object" || rest === null) return null;
  const payload = {
    ...(rest as Record<string, unknown>),
    [member]: utf8.decode(new Uint8Array(data, 20 + headLength)),
  };
  return { t: "event", event, id: Number(view.getBigUint64(8)), payload };
}

// Binary frame: channel id and index as big-endian 64-bit integers, then the payload; or an event
// frame (parseEventFrame), whose first 8 bytes are no channel id.
export function parseBinaryFrame(data: ArrayBuffer): ChannelMessage | EventMessage | null {
  if (data.byteLength < 16) return null;
  const view = new DataView(data);
  if (view.getUint32(0) === 0xffffffff && view.getUint32(4) === 0xffffffff) return parseEventFrame(data, view);
  return {
    t: "chan",
    ch: Number(view.getBigUint64(0)),
    index: Number(view.getBigUint64(8)),
    bytes: new Uint8Array(data, 16),
  };
}

class Inbox {
  private receiver: ((message: IncomingMessage) => void) | null = null;
  private early: IncomingMessage[] = [];

  set(receiver: (message: IncomingMessage) => void): void {
    this.receiver = receiver;
    const early = this.early;
    this.early = [];
    for (const message of early) receiver(message);
  }

  deliver(message: IncomingMessage | null): void {
    if (!message) return;
    if (this.receiver) this.receiver(message);
    else this.early.push(message);
  }
}

export function hasWebKitHandler(win: Window): boolean {
  return typeof win.webkit?.messageHandlers?.velkor?.postMessage === "function";
}

// The window's host evaluates the messages into the page, each script ending with the number of
// messages it carried. The page credits itself, as the socket's worker does for the test host: it
// posts a number (never a message: those are text), 0 at the start, then how many messages it has
// room for since, once `gauge` has room for each script's. While the page has not made room for
// much the host counts its messages as taken when they arrive, so it keeps sending while the
// widgets parse and the next slice finds its text waiting.
export function createWebKitTransport(win: Window, gauge: IntakeGauge = pageIntake): Transport {
  const inbox = new Inbox();
  const handler = win.webkit!.messageHandlers!.velkor!;
  win.__VLKR_RECV = (message: unknown) => inbox.deliver(parseIncoming(message));
  let room = 0;
  win.__VLKR_TAKEN = (count: number) => gauge.whenRoom(() => handler.postMessage((room += count)));
  handler.postMessage(0);
  return {
    send(text) {
      handler.postMessage(text);
    },
    setReceiver(receiver) {
      inbox.set(receiver);
    },
  };
}

export function webSocketUrl(location: Location | URL, label: string): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const params = new URLSearchParams();
  const token = new URLSearchParams(location.search).get("token");
  // Without a token in the page address the host's cookie authenticates the socket.
  if (token !== null) params.set("token", token);
  params.set("label", label);
  return `${scheme}//${location.host}/ipc?${params.toString()}`;
}

export function createWebSocketTransport(url: string, SocketImpl: typeof WebSocket = WebSocket): Transport {
  const inbox = new Inbox();
  const queue: string[] = [];
  const socket = new SocketImpl(url);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => {
    for (const text of queue.splice(0)) socket.send(text);
  });
  socket.addEventListener("message", (ev: MessageEvent) => {
    if (typeof ev.data === "string") inbox.deliver(parseIncoming(ev.data));
    else if (ev.data instanceof ArrayBuffer) inbox.deliver(parseBinaryFrame(ev.data));
  });
  return {
    send(text) {
      if (socket.readyState === SocketImpl.OPEN) socket.send(text);
      else queue.push(text);
    },
    setReceiver(receiver) {
      inbox.set(receiver);
    },
  };
}

// What the page has taken in and not yet used: terminal output waiting in its panes' batchers.
// A page that reads its socket on a worker takes a flood in faster than its widgets parse it,
// so it holds its credit while more than HIGH characters wait, until they are down to LOW: the
// host then waits on the page's backlog marks as it does for a page that reads on its own thread
// (a lone echo still passes: see "Terminal output" in the design).
export class IntakeGauge {
  static readonly HIGH = 16 << 20;
  static readonly LOW = 12 << 20;
  held = 0;
  private waiting: (() => void)[] = [];

  add(chars: number): void {
    this.held += chars;
    if (this.held <= IntakeGauge.LOW && this.waiting.length > 0) {
      const waiting = this.waiting;
      this.waiting = [];
      for (const fn of waiting) fn();
    }
  }

  // Runs `fn` now if there is room, else once the backlog is down to LOW.
  whenRoom(fn: () => void): void {
    if (this.held <= IntakeGauge.HIGH) fn();
    else this.waiting.push(fn);
  }
}

export const pageIntake = new IntakeGauge();

// The page's end of the socket worker (socketRelay.ts).
export interface SocketWorker {
  postMessage(message: ToSocket): void;
  onmessage: ((ev: MessageEvent<FromSocket>) => void) | null;
}

// The same messages through a worker that reads the socket: each batch is taken in at once, in
// order, and credited once `gauge` has room. A handler's failure is reported without losing
// the rest of its batch.
export function createWorkerSocketTransport(
  url: string,
  worker: SocketWorker,
  gauge: IntakeGauge = pageIntake,
): Transport {
  const inbox = new Inbox();
  worker.onmessage = (ev) => {
    const { batch } = ev.data;
    for (const item of batch) {
      try {
        inbox.deliver(typeof item === "string" ? parseIncoming(item) : parseBinaryFrame(item));
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
    worker.postMessage({ taken: batch.length });
    gauge.whenRoom(() => worker.postMessage({ used: batch.length }));
  };
  worker.postMessage({ open: url });
  return {
    send(text) {
      worker.postMessage({ send: text });
    },
    setReceiver(receiver) {
      inbox.set(receiver);
    },
  };
}

const isNative = (f: unknown) =>
  typeof f === "function" && Function.prototype.toString.call(f).includes("[native code]");

// Whether something in the page wraps the browser's socket (a test's recorder or stand-in):
// the socket then stays on the page's thread, where the wrapper sees it.
export function socketWrapped(win: Window): boolean {
  const Socket = (win as Window & { WebSocket?: typeof WebSocket }).WebSocket;
  return !isNative(Socket) || !isNative(Socket!.prototype.send) || !isNative(Socket!.prototype.addEventListener);
}

// The window label: what the host told the page, else the page address's "label" parameter,
// else the first window's.
export function windowLabel(win: Window): string {
  if (typeof win.__VLKR_LABEL === "string" && win.__VLKR_LABEL !== "") return win.__VLKR_LABEL;
  const fromQuery = new URLSearchParams(win.location.search).get("label");
  return fromQuery !== null && fromQuery !== "" ? fromQuery : "main";
}

export function createDefaultTransport(win: Window): Transport {
  if (hasWebKitHandler(win)) return createWebKitTransport(win);
  const url = webSocketUrl(win.location, windowLabel(win));
  if (typeof Worker === "function" && !socketWrapped(win)) {
    try {
      return createWorkerSocketTransport(
        url,
        new Worker(new URL("./socketWorker.ts", import.meta.url), { type: "module" }),
      );
    } catch {
      // A page that may not start a worker reads the socket itself.
    }
  }
  return createWebSocketTransport(url);
}
