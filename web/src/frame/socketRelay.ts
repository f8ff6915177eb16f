// The test host's socket read on a thread of its own (socketWorker.ts), so that taking a flood's
// messages in overlaps the page's parsing and drawing instead of waiting between its tasks.
// What arrives while the page is busy with the last batch is handed over together as the next
// one, so the page takes one message where the socket brought dozens. Reading at once, the
// thread answers every ping at once, and the pongs no longer say what the page has taken: the
// page credits itself instead (creditFrame), and the host counts its backlog by that. The page
// takes each batch at once, so a lone echo never waits behind a flood here, and says when it has
// room for what it took (IntakeGauge). What it has not yet made room for counts as taken while
// it is at most WINDOW_BYTES: the host then
// keeps sending while the page parses, and the page finds the next slice waiting when it is done
// with the last (the host's own mark, 1 MiB, would otherwise let only that much come in per
// slice and frame). Beyond it, a message counts once the page has taken it. The socket and the
// page's port are given, so that this runs under a test as it runs in the worker.

// What the page hands the thread, and what the thread hands the page.
// `taken`: the page took in the oldest batch it had not taken yet (the next may go); `used`: that
// many more messages, in order, may count as taken (the page has room for more).
export type ToSocket = { open: string } | { send: string } | { taken: number } | { used: number };
export type SocketItem = string | ArrayBuffer;
export type FromSocket = { batch: SocketItem[] };

export const WINDOW_BYTES = 8 << 20;
// While the batches the page has not taken yet hold less than this (a reply, an echo), the next
// goes at once: a keystroke's echo comes right behind the reply to the key, and waiting for the
// page to say it took the reply cost the echo a round trip between the threads.
export const LIGHT_BYTES = 4 << 10;

// A credit: 8 bytes 0xFF, then the number of messages the page has taken since the socket
// opened as a big-endian 64-bit integer. The first, sent at the opening, says the page credits
// itself from then on.
export function creditFrame(taken: number): ArrayBuffer {
  const frame = new ArrayBuffer(16);
  const view = new DataView(frame);
  view.setUint32(0, 0xffffffff);
  view.setUint32(4, 0xffffffff);
  view.setBigUint64(8, BigInt(taken));
  return frame;
}

export interface RelaySocket {
  readonly readyState: number;
  binaryType: BinaryType;
  send(data: string | ArrayBuffer): void;
  addEventListener(type: "open", fn: () => void): void;
  addEventListener(type: "message", fn: (ev: MessageEvent) => void): void;
}

export class SocketRelay {
  private socket: RelaySocket | null = null;
  private queue: string[] = [];
  private open = false;
  private pending: SocketItem[] = [];
  private pendingBytes = 0;
  // The sizes of the batches the page has not taken in yet, and their sum: no other goes until
  // it is below LIGHT_BYTES.
  private handedOver: number[] = [];
  private handedBytes = 0;
  // Messages received, made room for by the page and credited, and the bytes received and not
  // made room for.
  private received = 0;
  private taken = 0;
  private credited = 0;
  private held = 0;
  private sizes: number[] = [];

  constructor(
    private readonly connect: (url: string) => RelaySocket,
    private readonly post: (message: FromSocket, transfer: ArrayBuffer[]) => void,
  ) {}

  receive(message: ToSocket): void {
    if ("open" in message) this.start(message.open);
    else if ("send" in message) this.send(message.send);
    else if ("taken" in message) this.took();
    else this.used(message.used);
  }

  private start(url: string): void {
    if (this.socket) return;
    const socket = this.connect(url);
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    socket.addEventListener("open", () => {
      this.open = true;
      socket.send(creditFrame(0));
      for (const text of this.queue.splice(0)) socket.send(text);
    });
    socket.addEventListener("message", (ev: MessageEvent) => {
      if (typeof ev.data !== "string" && !(ev.data instanceof ArrayBuffer)) return;
      const size = typeof ev.data === "string" ? ev.data.length : ev.data.byteLength;
      this.pending.push(ev.data);
      this.pendingBytes += size;
      this.received++;
      this.sizes.push(size);
      this.held += size;
      if (this.handedBytes < LIGHT_BYTES) this.handOver();
      this.credit();
    });
  }

  private send(text: string): void {
    if (this.open) this.socket!.send(text);
    else this.queue.push(text);
  }

  private took(): void {
    this.handedBytes -= this.handedOver.shift() ?? 0;
    if (this.pending.length > 0 && this.handedBytes < LIGHT_BYTES) this.handOver();
  }

  private used(count: number): void {
    for (const size of this.sizes.splice(0, count)) this.held -= size;
    this.taken += count;
    this.credit();
  }

  private credit(): void {
    const upto = this.held <= WINDOW_BYTES ? this.received : this.taken;
    if (upto <= this.credited) return;
    this.credited = upto;
    this.socket?.send(creditFrame(upto));
  }

  private handOver(): void {
    const batch = this.pending;
    this.pending = [];
    this.handedOver.push(this.pendingBytes);
    this.handedBytes += this.pendingBytes;
    this.pendingBytes = 0;
    this.post(
      { batch },
      batch.filter((b): b is ArrayBuffer => b instanceof ArrayBuffer),
    );
  }
}
