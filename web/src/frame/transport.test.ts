import { describe, expect, it } from "vitest";
import { BridgeClient } from "./bridge";
import {
  createDefaultTransport,
  createWebKitTransport,
  createWebSocketTransport,
  IntakeGauge,
  parseBinaryFrame,
  type ChannelMessage,
  webSocketUrl,
  windowLabel,
} from "./transport";

function fakeWindow(url: string, extra: Partial<Window> = {}): Window {
  return { location: new URL(url), ...extra } as unknown as Window;
}

describe("window label and socket address", () => {
  it.each([
    ["host label first", "http://127.0.0.1:5000/?label=velkor-1", "velkor-7", "velkor-7"],
    ["then the label parameter", "http://127.0.0.1:5000/?label=velkor-1", undefined, "velkor-1"],
    ["else main", "http://127.0.0.1:5000/?cwd=%2Ftmp", undefined, "main"],
  ])("%s", (_name, url, hostLabel, expected) => {
    expect(windowLabel(fakeWindow(url, hostLabel ? { __VLKR_LABEL: hostLabel } : {}))).toBe(expected);
  });

  it("carries the page's token and the label, and leaves the token out when the page has none", () => {
    expect(webSocketUrl(new URL("http://127.0.0.1:5000/?token=a%2Bb&x=1"), "main")).toBe(
      "ws://127.0.0.1:5000/ipc?token=a%2Bb&label=main",
    );
    expect(webSocketUrl(new URL("https://host.test/"), "velkor 1")).toBe("wss://host.test/ipc?label=velkor+1");
  });
});

describe("binary channel frames", () => {
  it("read the channel id and index big-endian before the payload", () => {
    const frame = new Uint8Array([0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0xca, 0xfe]);
    const msg = parseBinaryFrame(frame.buffer);
    expect(msg).toMatchObject({ t: "chan", ch: 258, index: 9 });
    expect(Array.from((msg as ChannelMessage).bytes as Uint8Array)).toEqual([0xca, 0xfe]);
    expect(parseBinaryFrame(new Uint8Array(15).buffer)).toBeNull();
  });
});

// An event frame as the core writes one: 0xFF x 8, listener id, head length, head, the bytes.
function eventFrame(
  id: number,
  head: string,
  bytes: Uint8Array,
  headLength = new TextEncoder().encode(head).length,
): ArrayBuffer {
  const headBytes = new TextEncoder().encode(head);
  const out = new Uint8Array(20 + headBytes.length + bytes.length);
  out.fill(0xff, 0, 8);
  const view = new DataView(out.buffer);
  view.setBigUint64(8, BigInt(id));
  view.setUint32(16, headLength);
  out.set(headBytes, 20);
  out.set(bytes, 20 + headBytes.length);
  return out.buffer;
}

describe("binary event frames", () => {
  it("give the event with the member's bytes read as UTF-8 into the payload beside its other members", () => {
    const text = 'café "q"\r\n\x1b[0m\\ 😀';
    const msg = parseBinaryFrame(
      eventFrame(258, '["pty-output","data",{"session_id":"s1","n":2}]', new TextEncoder().encode(text)),
    );
    expect(msg).toEqual({ t: "event", event: "pty-output", id: 258, payload: { session_id: "s1", n: 2, data: text } });
    const empty = parseBinaryFrame(eventFrame(1, '["x","data",{}]', new Uint8Array()));
    expect(empty).toEqual({ t: "event", event: "x", id: 1, payload: { data: "" } });
  });

  it.each([
    ["a head longer than the frame", eventFrame(1, '["x","data",{}]', new Uint8Array(), 999)],
    ["a head that is no JSON", eventFrame(1, '["x","data",', new Uint8Array([65]))],
    ["a head of another shape", eventFrame(1, '{"event":"x"}', new Uint8Array([65]))],
    ["a member name that is no text", eventFrame(1, '["x",5,{}]', new Uint8Array([65]))],
    ["no room for the head's length", new Uint8Array(18).fill(0xff).buffer],
  ])("are dropped when broken: %s", (_name, frame) => {
    expect(parseBinaryFrame(frame)).toBeNull();
  });
});

describe("WebKit transport", () => {
  it("posts JSON text and takes replies as objects or as JSON text", async () => {
    const posted: (string | number)[] = [];
    const win = fakeWindow("velkor://localhost/", {
      webkit: { messageHandlers: { velkor: { postMessage: (t: string | number) => void posted.push(t) } } },
    });
    const client = new BridgeClient(createDefaultTransport(win));
    const a = client.invoke("app_platform");
    const b = client.invoke("app_platform");
    // The page's first word is its credit (a number), then its calls as JSON text.
    expect(posted[0]).toBe(0);
    expect(posted.slice(1).map((p) => JSON.parse(p as string).id)).toEqual([1, 2]);
    win.__VLKR_RECV!({ t: "reply", id: 1, ok: true, value: "linux" });
    win.__VLKR_RECV!('{"t":"reply","id":2,"ok":false,"error":"boom"}');
    win.__VLKR_RECV!("not json");
    await expect(a).resolves.toBe("linux");
    await expect(b).rejects.toBe("boom");
  });

  it("credits each script's messages once the page has room for them, counted from its start", () => {
    const posted: (string | number)[] = [];
    const win = fakeWindow("velkor://localhost/", {
      webkit: { messageHandlers: { velkor: { postMessage: (t: string | number) => void posted.push(t) } } },
    });
    const gauge = new IntakeGauge();
    createWebKitTransport(win, gauge);
    expect(posted).toEqual([0]);
    win.__VLKR_TAKEN!(3);
    win.__VLKR_TAKEN!(1);
    expect(posted).toEqual([0, 3, 4]);
    // The panes hold more than the high mark: no credit until they are down to the low one,
    // then the held scripts' in order.
    gauge.add(IntakeGauge.HIGH + 1);
    win.__VLKR_TAKEN!(2);
    win.__VLKR_TAKEN!(5);
    expect(posted).toEqual([0, 3, 4]);
    gauge.add(-(IntakeGauge.HIGH + 1 - IntakeGauge.LOW) + 1);
    expect(posted).toEqual([0, 3, 4]);
    gauge.add(-1);
    expect(posted).toEqual([0, 3, 4, 6, 11]);
  });

  it("keeps messages that arrive before the client attaches", async () => {
    const win = fakeWindow("velkor://localhost/", {
      webkit: { messageHandlers: { velkor: { postMessage: () => {} } } },
    });
    const transport = createWebKitTransport(win);
    win.__VLKR_RECV!({ t: "event", event: "x", id: 1, payload: 1 });
    const got: unknown[] = [];
    transport.setReceiver((m) => got.push(m));
    expect(got).toEqual([{ t: "event", event: "x", id: 1, payload: 1 }]);
  });
});

describe("WebSocket transport", () => {
  class FakeSocket extends EventTarget {
    static OPEN = 1;
    static last: FakeSocket;
    readyState = 0;
    binaryType = "blob";
    sent: string[] = [];
    constructor(readonly url: string) {
      super();
      FakeSocket.last = this;
    }
    send(text: string) {
      this.sent.push(text);
    }
    open() {
      this.readyState = 1;
      this.dispatchEvent(new Event("open"));
    }
    receive(data: unknown) {
      this.dispatchEvent(new MessageEvent("message", { data }));
    }
  }

  it("queues messages until the socket opens and reads text and binary frames", async () => {
    const transport = createWebSocketTransport("ws://h/ipc?label=main", FakeSocket as unknown as typeof WebSocket);
    const socket = FakeSocket.last;
    expect(socket.binaryType).toBe("arraybuffer");
    const client = new BridgeClient(transport);
    const call = client.invoke("first");
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent.map((t) => JSON.parse(t).cmd)).toEqual(["first"]);
    void client.invoke("second");
    expect(socket.sent).toHaveLength(2);
    socket.receive('{"t":"reply","id":1,"ok":true,"value":42}');
    await expect(call).resolves.toBe(42);

    const got: unknown[] = [];
    transport.setReceiver((m) => got.push(m));
    socket.receive(new Uint8Array([0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1]).buffer);
    expect(got).toMatchObject([{ t: "chan", ch: 3, index: 0 }]);
  });
});
