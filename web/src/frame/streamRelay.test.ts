import { describe, expect, it } from "vitest";
import { LIGHT_BYTES } from "./socketRelay";
import { type FromStream, STREAM_BINARY, STREAM_COUNTED, StreamRelay } from "./streamRelay";
import { createWebKitTransport, IntakeGauge, type IncomingMessage, type StreamWorker } from "./transport";

const utf8 = new TextEncoder();

function frame(body: Uint8Array, flags: number): Uint8Array {
  const out = new Uint8Array(5 + body.byteLength);
  new DataView(out.buffer).setUint32(0, body.byteLength);
  out[4] = flags;
  out.set(body, 5);
  return out;
}

function joined(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

const text = '{"t":"event","event":"pty-output","id":1,"payload":"é→"}';
const binary = new Uint8Array([0xff, 0xff, 0, 7, 0xca, 0xfe, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
const stream = joined([
  frame(utf8.encode(text), STREAM_COUNTED),
  frame(binary, STREAM_BINARY | STREAM_COUNTED),
  frame(new Uint8Array(0), 0),
  frame(utf8.encode('{"t":"reply","id":2,"ok":true}'), 0),
]);

function relay() {
  const posted: FromStream[] = [];
  const r = new StreamRelay((message) => posted.push(message));
  return { r, posted };
}

const items = (posted: FromStream[]) =>
  posted.flatMap((p) => p.batch).map((b) => (typeof b === "string" ? b : Array.from(new Uint8Array(b))));

describe("stream relay", () => {
  // Every place a chunk may end: inside a head, inside a message (a character's bytes among
  // them), exactly between two frames; and one byte at a time.
  const cuts: [string, number[]][] = [];
  for (let at = 1; at < stream.byteLength; at++) cuts.push([`cut at ${at}`, [at]]);
  cuts.push(["a byte at a time", Array.from({ length: stream.byteLength - 1 }, (_, i) => i + 1)]);
  it.each(cuts)("cuts messages out whole and in order, %s", (_name, at) => {
    const { r, posted } = relay();
    let from = 0;
    for (const to of [...at, stream.byteLength]) {
      r.push(stream.subarray(from, to));
      from = to;
      // The page takes each batch at once.
      r.took();
    }
    expect(items(posted)).toEqual([text, Array.from(binary), "", '{"t":"reply","id":2,"ok":true}']);
    expect(posted.reduce((n, p) => n + p.counted, 0)).toBe(2);
  });

  it("hands what came while the page was busy over as one batch, with its count", () => {
    const { r, posted } = relay();
    const big = "x".repeat(LIGHT_BYTES);
    r.push(frame(utf8.encode(big), STREAM_COUNTED));
    expect(posted).toHaveLength(1);
    r.push(stream);
    expect(posted).toHaveLength(1);
    r.took();
    expect(posted).toHaveLength(2);
    expect(posted[1].batch).toHaveLength(4);
    expect(posted[1].counted).toBe(2);
    // Small batches go at once while the page has taken the big one.
    r.push(frame(utf8.encode("a"), 0));
    expect(posted).toHaveLength(3);
  });
});

describe("WebKit transport with the stream", () => {
  it("opens the stream, takes its batches in after the scripts and counts them in the same credit", () => {
    const posted: (string | number)[] = [];
    const win = {
      location: new URL("velkor://app/index.html"),
      webkit: { messageHandlers: { velkor: { postMessage: (t: string | number) => void posted.push(t) } } },
    } as unknown as Window;
    const toWorker: unknown[] = [];
    const worker: StreamWorker = { postMessage: (m) => void toWorker.push(m), onmessage: null };
    const gauge = new IntakeGauge();
    const transport = createWebKitTransport(win, gauge, worker);
    expect(toWorker).toEqual([{ open: "velkor://app/~stream" }]);
    const got: IncomingMessage[] = [];
    transport.setReceiver((m) => got.push(m));
    win.__VLKR_RECV!({ t: "event", event: "a", id: 1, payload: 1 });
    win.__VLKR_TAKEN!(1);
    const chan = new Uint8Array([0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0x41]);
    const deliver = (batch: FromStream) => worker.onmessage!(new MessageEvent("message", { data: batch }));
    deliver({ batch: ['{"t":"event","event":"b","id":1,"payload":2}', chan.buffer, "not json"], counted: 3 });
    expect(got.map((m) => (m.t === "event" ? m.event : m.t))).toEqual(["a", "b", "chan"]);
    expect(toWorker.at(-1)).toEqual({ taken: 3 });
    expect(posted).toEqual([0, 1, 4]);
    // A page whose panes are full holds the stream's credit too.
    gauge.add(IntakeGauge.HIGH + 1);
    deliver({ batch: ['{"t":"reply","id":9,"ok":true}'], counted: 1 });
    deliver({ batch: ['{"t":"reply","id":10,"ok":true}'], counted: 0 });
    expect(posted).toEqual([0, 1, 4]);
    gauge.add(-(IntakeGauge.HIGH + 1));
    expect(posted).toEqual([0, 1, 4, 5]);
  });
});
