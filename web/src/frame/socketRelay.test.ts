import { describe, expect, it } from "vitest";
import { creditFrame, type FromSocket, LIGHT_BYTES, type RelaySocket, SocketRelay, WINDOW_BYTES } from "./socketRelay";
import { createWorkerSocketTransport, IntakeGauge, socketWrapped, type SocketWorker } from "./transport";

class FakeSocket extends EventTarget {
  readyState = 0;
  binaryType: BinaryType = "blob";
  sent: (string | ArrayBuffer)[] = [];
  constructor(readonly url: string) {
    super();
  }
  send(data: string | ArrayBuffer) {
    this.sent.push(data);
  }
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event("open"));
  }
  receive(data: unknown) {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
}

const credits = (sent: (string | ArrayBuffer)[]) =>
  sent.filter((d): d is ArrayBuffer => d instanceof ArrayBuffer).map((d) => Number(new DataView(d).getBigUint64(8)));

function relay() {
  let socket: FakeSocket | null = null;
  const posted: { message: FromSocket; transfer: ArrayBuffer[] }[] = [];
  const r = new SocketRelay(
    (url) => (socket = new FakeSocket(url)) as unknown as RelaySocket,
    (message, transfer) => posted.push({ message, transfer }),
  );
  r.receive({ open: "ws://h/ipc?label=main" });
  return { r, socket: socket!, posted };
}

describe("socket relay", () => {
  it("credits itself from the opening, then sends what the page sent meanwhile, in order", () => {
    const { r, socket } = relay();
    expect(socket.binaryType).toBe("arraybuffer");
    r.receive({ send: "a" });
    r.receive({ send: "b" });
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(credits(socket.sent)).toEqual([0]);
    expect(socket.sent.slice(1)).toEqual(["a", "b"]);
    r.receive({ send: "c" });
    expect(socket.sent.at(-1)).toBe("c");
  });

  it("hands what came while the page was busy over as one batch, and credits each batch once taken", () => {
    const { r, socket, posted } = relay();
    socket.open();
    const bytes = new ArrayBuffer(20);
    const first = "1".repeat(LIGHT_BYTES);
    socket.receive(first);
    expect(posted.map((p) => p.message.batch)).toEqual([[first]]);
    socket.receive("2");
    socket.receive(bytes);
    socket.receive("3");
    // Nothing more until the page took the first batch.
    expect(posted).toHaveLength(1);
    r.receive({ taken: 1 });
    expect(posted[1].message.batch).toEqual(["2", bytes, "3"]);
    expect(posted[1].transfer).toEqual([bytes]);
    r.receive({ taken: 3 });
    r.receive({ used: 1 });
    r.receive({ used: 3 });
    // Held within the window, each message counts as taken as it comes.
    expect(credits(socket.sent)).toEqual([0, 1, 2, 3, 4]);
    // With nothing waiting, the next message goes at once.
    socket.receive("4");
    expect(posted[2].message.batch).toEqual(["4"]);
  });

  it("hands a message over at once while what the page has not taken is small, as an echo behind its key's reply", () => {
    const { r, socket, posted } = relay();
    socket.open();
    const batches = () => posted.map((p) => p.message.batch);
    socket.receive("reply");
    socket.receive("echo");
    expect(batches()).toEqual([["reply"], ["echo"]]);
    // Up to LIGHT_BYTES in flight: what comes then waits, and goes as one batch once the page
    // has taken enough of what it holds.
    const rest = "x".repeat(LIGHT_BYTES);
    socket.receive(rest);
    socket.receive("a");
    socket.receive("b");
    expect(batches()).toEqual([["reply"], ["echo"], [rest]]);
    r.receive({ taken: 1 });
    r.receive({ taken: 1 });
    expect(batches()).toHaveLength(3);
    r.receive({ taken: 1 });
    expect(batches()).toEqual([["reply"], ["echo"], [rest], ["a", "b"]]);
    // Credits are as they were: each message counts as it comes, within the window.
    expect(credits(socket.sent)).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("beyond its window, credits only what the page has taken", () => {
    const { r, socket } = relay();
    socket.open();
    const big = () => new ArrayBuffer(WINDOW_BYTES / 2);
    socket.receive(big());
    socket.receive(big());
    socket.receive(big());
    socket.receive(big());
    // The first two fill the window; the third and fourth wait for the page's room.
    expect(credits(socket.sent)).toEqual([0, 1, 2]);
    r.receive({ taken: 1 });
    r.receive({ taken: 3 });
    expect(credits(socket.sent)).toEqual([0, 1, 2]);
    r.receive({ used: 1 });
    expect(credits(socket.sent)).toEqual([0, 1, 2]);
    r.receive({ used: 3 });
    expect(credits(socket.sent)).toEqual([0, 1, 2, 4]);
  });

  it("writes a credit as 8 bytes 0xFF and a big-endian count", () => {
    expect([...new Uint8Array(creditFrame(258))]).toEqual([
      255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 1, 2,
    ]);
  });
});

describe("worker transport", () => {
  it("opens the worker's socket, takes each batch in order and reports how many it took, whatever a handler does", () => {
    const told: unknown[] = [];
    const worker: SocketWorker = { postMessage: (m) => told.push(m), onmessage: null };
    const transport = createWorkerSocketTransport("ws://h/ipc?label=main", worker);
    expect(told).toEqual([{ open: "ws://h/ipc?label=main" }]);
    transport.send("x");
    expect(told.at(-1)).toEqual({ send: "x" });
    const got: unknown[] = [];
    transport.setReceiver((m) => {
      got.push(m);
      if (got.length === 1) throw new Error("a handler failed");
    });
    const chan = new Uint8Array([0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1]).buffer;
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on("uncaughtException", onError);
    worker.onmessage!(
      new MessageEvent("message", { data: { batch: ['{"t":"event","event":"a","id":1}', "not json", chan] } }),
    );
    expect(got).toMatchObject([
      { t: "event", event: "a" },
      { t: "chan", ch: 3 },
    ]);
    expect(told.slice(-2)).toEqual([{ taken: 3 }, { used: 3 }]);
    return new Promise<void>((resolve) =>
      setTimeout(() => {
        process.off("uncaughtException", onError);
        expect(errors).toHaveLength(1);
        resolve();
      }, 10),
    );
  });

  it("takes the next batch at once but holds its credit while the page's panes hold too much, until they are down to the low mark", () => {
    const told: unknown[] = [];
    const worker: SocketWorker = { postMessage: (m) => told.push(m), onmessage: null };
    const gauge = new IntakeGauge();
    const transport = createWorkerSocketTransport("ws://h/ipc?label=main", worker, gauge);
    transport.setReceiver(() => gauge.add(IntakeGauge.HIGH + 1));
    worker.onmessage!(new MessageEvent("message", { data: { batch: ['{"t":"event","event":"a","id":1}'] } }));
    // The next batch may come (an echo must not wait), but no credit yet.
    expect(told).toEqual([{ open: "ws://h/ipc?label=main" }, { taken: 1 }]);
    gauge.add(-(IntakeGauge.HIGH + 1 - IntakeGauge.LOW - 1));
    expect(told).toHaveLength(2);
    gauge.add(-1);
    expect(told.at(-1)).toEqual({ used: 1 });
  });

  it("leaves a socket that something in the page wraps on the page's thread", () => {
    const native = (): object => Math.max.bind(null);
    const socketClass = (send = native(), listen = native()) =>
      Object.assign(native(), { prototype: { send, addEventListener: listen } });
    const win = (WebSocket: unknown) => ({ WebSocket }) as unknown as Window;
    expect(socketWrapped(win(socketClass()))).toBe(false);
    expect(socketWrapped(win(Object.assign(function Mock() {}, { prototype: socketClass().prototype })))).toBe(true);
    expect(socketWrapped(win(socketClass(function send() {})))).toBe(true);
    expect(socketWrapped(win(socketClass(native(), () => {})))).toBe(true);
  });
});
