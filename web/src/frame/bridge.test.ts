import { describe, expect, it, vi } from "vitest";
import { fakeBridge } from "../testSupport/fakeTransport";
import type { BridgeEvent } from "./bridge";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("BridgeClient invoke", () => {
  it("settles each call by its own id, whatever the order of the replies", async () => {
    const { transport, client } = fakeBridge();
    const a = client.invoke("get_setting", { key: "fontSize" });
    const b = client.invoke("save_setting", { key: "x", value: "1" });
    const c = client.invoke("no_args");
    expect(transport.sent).toEqual([
      { t: "invoke", id: 1, cmd: "get_setting", args: { key: "fontSize" } },
      { t: "invoke", id: 2, cmd: "save_setting", args: { key: "x", value: "1" } },
      { t: "invoke", id: 3, cmd: "no_args", args: {} },
    ]);
    transport.deliver({ t: "reply", id: 2, ok: false, error: "Command save_setting failed: disk full" });
    transport.deliver({ t: "reply", id: 99, ok: true, value: "nobody asked" });
    transport.deliver({ t: "reply", id: 3, ok: true });
    transport.deliver({ t: "reply", id: 1, ok: true, value: "16" });
    await expect(a).resolves.toBe("16");
    await expect(b).rejects.toBe("Command save_setting failed: disk full");
    await expect(c).resolves.toBeNull();
  });

  it("rejects with the text when the transport cannot send", async () => {
    const { transport, client } = fakeBridge();
    vi.spyOn(transport, "send").mockImplementation(() => {
      throw new Error("handler gone");
    });
    await expect(client.invoke("anything")).rejects.toBe("handler gone");
  });
});

describe("BridgeClient events", () => {
  const listenReplies = (firstEventId = 40) => {
    let next = firstEventId;
    return fakeBridge((call) => (call.cmd === "plugin:event|listen" ? { value: next++ } : { value: null }));
  };

  it("subscribes, delivers {event, id, payload} and unsubscribes", async () => {
    const { transport, client } = listenReplies();
    const got: BridgeEvent[] = [];
    const unlisten = await client.listen("pty-output", (e) => got.push(e));
    const [listenCall] = transport.calls("plugin:event|listen");
    expect(listenCall.args).toEqual({ event: "pty-output", target: { kind: "Any" }, handler: expect.any(Number) });

    transport.deliver({ t: "event", event: "pty-output", id: 40, payload: { session_id: "a", data: "hi" } });
    transport.deliver({ t: "event", event: "pty-output", id: 41, payload: "someone else's" });
    expect(got).toEqual([{ event: "pty-output", id: 40, payload: { session_id: "a", data: "hi" } }]);

    unlisten();
    unlisten();
    expect(transport.calls("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "pty-output", eventId: 40 }]);
    transport.deliver({ t: "event", event: "pty-output", id: 40, payload: "late" });
    expect(got).toHaveLength(1);
  });

  it("asks for a member as bytes only when told to", async () => {
    const { transport, client } = listenReplies();
    await client.listen("pty-output", () => {}, { bytes: "data" });
    await client.listen("pty-exited", () => {});
    const [asBytes, plain] = transport.calls("plugin:event|listen").map((c) => c.args);
    expect(asBytes).toEqual({
      event: "pty-output",
      target: { kind: "Any" },
      handler: expect.any(Number),
      bytes: "data",
    });
    expect(plain).not.toHaveProperty("bytes");
  });

  it("targets one window label when asked", async () => {
    const { transport, client } = listenReplies();
    await client.listen("velkor://resize", () => {}, { target: "velkor-17" });
    expect(transport.calls("plugin:event|listen")[0].args.target).toEqual({ kind: "AnyLabel", label: "velkor-17" });
  });

  it("keeps an event that arrives before its listen reply", async () => {
    const { transport, client } = fakeBridge();
    const got: unknown[] = [];
    const pending = client.listen("open-new-tab", (e) => got.push(e.payload));
    const [call] = transport.sent;
    transport.deliver({ t: "event", event: "open-new-tab", id: 7, payload: "/tmp" });
    transport.deliver({ t: "reply", id: call.id, ok: true, value: 7 });
    await pending;
    expect(got).toEqual(["/tmp"]);
  });

  it("once: handles only the first delivery and unsubscribes before handling it", async () => {
    const { transport, client } = listenReplies(5);
    const seen: string[] = [];
    await client.once("check-updates", () =>
      seen.push(`handled, unlistens sent: ${transport.calls("plugin:event|unlisten").length}`),
    );
    transport.deliver({ t: "event", event: "check-updates", id: 5, payload: null });
    transport.deliver({ t: "event", event: "check-updates", id: 5, payload: null });
    expect(seen).toEqual(["handled, unlistens sent: 1"]);
  });

  it("a listen the core refuses rejects with its text", async () => {
    const { client } = fakeBridge(() => ({ error: "missing event name" }));
    await expect(client.listen("", () => {})).rejects.toBe("missing event name");
  });

  it("emits to all windows or to one label", async () => {
    const { transport, client } = listenReplies();
    await client.emit("sim-preview-state", { running: true });
    await client.emitTo("velkor-2", "sim-preview-state", null);
    await flush();
    expect(transport.sent.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:event|emit", { event: "sim-preview-state", payload: { running: true } }],
      [
        "plugin:event|emit_to",
        { target: { kind: "AnyLabel", label: "velkor-2" }, event: "sim-preview-state", payload: null },
      ],
    ]);
  });
});
