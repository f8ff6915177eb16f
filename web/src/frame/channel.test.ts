import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "../testSupport/fakeTransport";
import { Channel, findChannel } from "./channel";

describe("Channel", () => {
  afterEach(() => vi.restoreAllMocks());

  it("delivers out-of-order items in index order and unregisters at the end marker", () => {
    const { transport } = fakeBridge();
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    const send = (index: number, rest: object) => transport.deliver({ t: "chan", ch: channel.id, index, ...rest });
    send(1, { message: "one" });
    send(2, { message: "two" });
    expect(got).toEqual([]);
    send(0, { message: "zero" });
    expect(got).toEqual(["zero", "one", "two"]);
    expect(findChannel(channel.id)).toBe(channel);
    send(3, { end: true });
    expect(findChannel(channel.id)).toBeUndefined();
    expect(channel.isRegistered).toBe(false);
    send(4, { message: "after the end" });
    expect(got).toEqual(["zero", "one", "two"]);
  });

  it("waits for earlier items when the end marker overtakes them", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    channel.push(2, { end: true });
    channel.push(1, { value: "b" });
    expect(channel.isRegistered).toBe(true);
    channel.push(0, { value: "a" });
    expect(got).toEqual(["a", "b"]);
    expect(channel.isRegistered).toBe(false);
  });

  it("ignores a repeated index", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    channel.push(0, { value: "a" });
    channel.push(0, { value: "a again" });
    channel.push(1, { value: "b" });
    expect(got).toEqual(["a", "b"]);
  });

  it("keeps delivering when the receiver throws, and raises the failure afterwards", () => {
    const deferred: (() => void)[] = [];
    vi.spyOn(globalThis, "queueMicrotask").mockImplementation((fn) => void deferred.push(fn));
    const got: unknown[] = [];
    const channel = new Channel<number>((m) => {
      got.push(m);
      if (m === 1) throw new Error("receiver broke");
    });
    channel.push(2, { value: 2 });
    channel.push(1, { value: 1 });
    channel.push(0, { value: 0 });
    channel.push(3, { end: true });
    expect(got).toEqual([0, 1, 2]);
    expect(channel.isRegistered).toBe(false);
    expect(deferred).toHaveLength(1);
    expect(() => deferred[0]()).toThrow("receiver broke");
  });

  it("hands bytes to the receiver as a byte array, from base64 or from a binary frame", () => {
    const { transport } = fakeBridge();
    const got: Uint8Array[] = [];
    const channel = new Channel<Uint8Array>((m) => got.push(m));
    transport.deliver({ t: "chan", ch: channel.id, index: 0, bytes: "AAEC/w==" });
    transport.deliver({ t: "chan", ch: channel.id, index: 1, bytes: new Uint8Array([7]) });
    expect(got.map((b) => Array.from(b))).toEqual([[0, 1, 2, 255], [7]]);
  });

  it("travels as __CHANNEL__:<id> inside invoke arguments", () => {
    const { transport, client } = fakeBridge();
    const channel = new Channel();
    void client.invoke("plugin:updater|download_and_install", { onEvent: channel });
    expect(transport.sent[0].args).toEqual({ onEvent: `__CHANNEL__:${channel.id}` });
  });
});
