import { describe, expect, it } from "vitest";
import { FeedQueue, MAX_PENDING } from "./feedQueue";
import {
  groupDevices,
  noRunningText,
  pictureRect,
  skippedStatus,
  stageHeight,
  streamInfoText,
  streamOptions,
  videoBox,
  type SimDeviceRow,
} from "./devices";
import {
  chooseAcceleration,
  encodeFrame,
  keyCalls,
  parseFrame,
  toVideoCoords,
  withTimeout,
  type DecoderConfig,
  type Frame,
  type SimPreviewInfo,
} from "./previewFormat";
import { SimPreviewStream, type StreamDeps, type VideoDecoderLike } from "./SimPreviewStream";
import { ManualClock } from "./testClock";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("frames", () => {
  const payload = Uint8Array.from([0, 0, 0, 2, 0x65, 0x88]);
  const bytes = encodeFrame(true, 2 ** 40 + 7, payload);
  it.each([
    ["a byte array", bytes],
    ["a buffer", bytes.slice().buffer],
    ["a view", new DataView(bytes.slice().buffer)],
    ["an array of numbers", Array.from(bytes)],
  ])("reads %s", (_, message) => {
    const f = parseFrame(message) as Frame;
    expect(f.key).toBe(true);
    expect(f.timestamp).toBe(2 ** 40 + 7);
    expect(Array.from(f.payload)).toEqual(Array.from(payload));
  });

  it("ignores what is shorter than the header, refuses a length past the bytes, and takes exactly the length", () => {
    expect(parseFrame(new Uint8Array(12))).toBeNull();
    expect(parseFrame("text")).toBeNull();
    const cut = encodeFrame(false, 1, payload).subarray(0, 15);
    expect(parseFrame(cut)).toBe("truncated");
    const longer = new Uint8Array([...encodeFrame(false, 1, payload), 9, 9]);
    expect((parseFrame(longer) as Frame).payload.length).toBe(6);
  });
});

class Sink {
  decodeQueueSize = 0;
  decoded: Frame[] = [];
  decode(f: Frame) {
    this.decoded.push(f);
  }
}
const frame = (key: boolean, ts: number): Frame => ({ key, timestamp: ts, payload: new Uint8Array([ts & 255]) });

describe("feed rule", () => {
  it("drops deltas before the first key frame and while the decoder is behind, then waits for a key frame", () => {
    const q = new FeedQueue();
    const d = new Sink();
    const errors: string[] = [];
    q.feed(frame(false, 1), d, (e) => errors.push(e));
    q.feed(frame(true, 2), d, (e) => errors.push(e));
    q.feed(frame(false, 3), d, (e) => errors.push(e));
    d.decodeQueueSize = 3;
    q.feed(frame(false, 4), d, (e) => errors.push(e));
    d.decodeQueueSize = 0;
    q.feed(frame(false, 5), d, (e) => errors.push(e));
    q.feed(frame(true, 6), d, (e) => errors.push(e));
    d.decodeQueueSize = 2;
    q.feed(frame(false, 7), d, (e) => errors.push(e));
    expect(d.decoded.map((f) => f.timestamp)).toEqual([2, 3, 6, 7]);
    expect(errors).toEqual([]);
  });

  it("keeps the newest 240 of 300 frames that came before the decoder, as copies, and replays them", () => {
    const q = new FeedQueue();
    const source = new Uint8Array([1]);
    for (let i = 0; i < 300; i++) q.feed({ key: i === 0 || i === 60, timestamp: i, payload: source }, null, () => {});
    source[0] = 9;
    expect(q.pending.length).toBe(MAX_PENDING);
    expect(q.pending[0].timestamp).toBe(60);
    expect(q.pending[0].payload[0]).toBe(1);
    const d = new Sink();
    q.replay(d, () => {});
    expect(d.decoded.length).toBe(240);
    expect(q.pending).toEqual([]);
  });

  it("reports a decode that throws", () => {
    const q = new FeedQueue();
    const errors: string[] = [];
    q.feed(
      frame(true, 1),
      {
        decodeQueueSize: 0,
        decode: () => {
          throw new Error("bad chunk");
        },
      },
      (e) => errors.push(e),
    );
    expect(errors).toEqual(["decode failed: bad chunk"]);
  });
});

describe("input", () => {
  const rect = { left: 10, top: 20, width: 200, height: 400 };
  it.each([
    [10, 20, 0, 0],
    [210, 420, 1079, 1919],
    [500, -5, 1079, 0],
    [110, 220, 540, 960],
  ])("(%d, %d) maps to (%d, %d)", (cx, cy, x, y) => {
    expect(toVideoCoords(cx, cy, rect, { width: 1080, height: 1920 })).toEqual({ x, y });
  });
  it("maps nothing without a size", () => {
    expect(toVideoCoords(1, 1, rect, { width: 0, height: 0 })).toBeNull();
  });
  // The canvas's rectangle includes its bezel (padding 12): the picture's own edges map to the
  // video's, the bezel clamps to them.
  it.each([
    [12 + 322 - 0.5, 12 + 121, 321, 121],
    [12, 12, 0, 0],
    [0, 0, 0, 0],
    [346, 266, 321, 241],
    [12 + 161, 12 + 121, 161, 121],
  ])("a canvas with a 12 px bezel: (%d, %d) is (%d, %d)", (cx, cy, x, y) => {
    const canvas = { left: 0, top: 0, width: 322 + 24, height: 242 + 24 };
    expect(toVideoCoords(cx, cy, pictureRect(canvas, 12), { width: 322, height: 242 })).toEqual({ x, y });
  });

  const k = (
    key: string,
    mods: Partial<{ shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {},
  ) => ({ key, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...mods });
  it.each([
    [
      "android",
      k("Enter"),
      [
        ["sim_preview_key", { down: true, keycode: 66, metastate: 0 }],
        ["sim_preview_key", { down: false, keycode: 66, metastate: 0 }],
      ],
    ],
    [
      "ios",
      k("Enter", { shiftKey: true }),
      [["sim_preview_key", { down: true, keycode: 66, metastate: 1, key: "Enter" }]],
    ],
    [
      "android",
      k("ArrowLeft", { ctrlKey: true, metaKey: true, altKey: true }),
      [
        ["sim_preview_key", { down: true, keycode: 21, metastate: 69634 }],
        ["sim_preview_key", { down: false, keycode: 21, metastate: 69634 }],
      ],
    ],
    ["android", k("a"), [["sim_preview_text", { text: "a" }]]],
    ["ios", k("é"), [["sim_preview_text", { text: "é" }]]],
    ["android", k("Shift"), []],
    ["android", k("F5"), []],
  ])("%s %j", (platform, e, calls) => {
    expect(keyCalls(platform as string, e).map((c) => [c.cmd, c.args])).toEqual(calls);
  });
});

describe("device list, options and layout", () => {
  it.each([
    [
      { platform: "ios", deviceName: "iPhone 15", codec: "h264", codecString: "avc1.42E01E", serverPath: null },
      24,
      "iOS · iPhone 15 · h264 · avc1.42E01E · 1170×2532 · 24 fps",
    ],
    [
      { platform: "android", deviceName: "", codec: "", codecString: "", serverPath: "/s", serverUploaded: true },
      0,
      "Android · device · -- · -- · 1170×2532 · 0 fps · server uploaded",
    ],
    [
      { platform: "android", deviceName: "Pixel", codec: "h264", codecString: "", serverPath: "/s" },
      30,
      "Android · Pixel · h264 · -- · 1170×2532 · 30 fps · server cached",
    ],
  ])("the stream's line for %o at %i fps", (given, fps, line) => {
    expect(streamInfoText({ width: 1170, height: 2532, serverUploaded: false, ...given }, fps)).toBe(line);
  });
  const dev = (p: Partial<SimDeviceRow>): SimDeviceRow => ({
    platform: "ios",
    id: "x",
    name: "x",
    detail: "",
    state: "Shutdown",
    ready: false,
    emulator: true,
    ...p,
  });
  it("groups in order, ready first, and counts the hidden", () => {
    const list = [
      dev({ id: "3", name: "iPhone 15", ready: false }),
      dev({ id: "2", name: "iPhone 15", ready: true, state: "Booted" }),
      dev({ id: "1", name: "iPad Air", ready: true }),
      dev({ platform: "android", id: "emulator-5554", name: "Pixel", ready: true }),
      dev({ id: "w", name: "Watch", detail: "Apple Watch Series 9" }),
      dev({ id: "v", name: "Apple Vision Pro" }),
      dev({ id: "o", name: "Something" }),
    ];
    const all = groupDevices(list, true);
    expect(all.hidden).toBe(0);
    expect(all.groups.map((g) => [g.label, g.devices.map((d) => d.id)])).toEqual([
      ["Android", ["emulator-5554"]],
      ["iPad", ["1"]],
      ["iPhone", ["2", "3"]],
      ["Apple Watch", ["w"]],
      ["Apple Vision", ["v"]],
      ["Other", ["o"]],
    ]);
    const ready = groupDevices(list, false);
    expect(ready.hidden).toBe(4);
    expect(ready.groups.map((g) => g.key)).toEqual(["android", "ipad", "iphone"]);
    expect(noRunningText(1)).toContain("1 stopped device is hidden");
    expect(noRunningText(2)).toContain("2 stopped devices are hidden");
  });

  it("starts iOS at 720 px and 20 fps until a number is changed; Android always with the fields", () => {
    const s = {
      adbPath: "/a",
      idbPath: null,
      jarPath: "  ",
      maxSize: 1280,
      videoBitRate: 4_000_000,
      maxFps: 30,
      advancedTouched: false,
    };
    expect(streamOptions(dev({ id: "U" }), s)).toEqual({
      serial: "U",
      platform: "ios",
      adb: "/a",
      idb: null,
      maxSize: 720,
      videoBitRate: 4_000_000,
      maxFps: 20,
      control: true,
    });
    expect(streamOptions(dev({ id: "U" }), { ...s, maxSize: 1000, advancedTouched: true })).toMatchObject({
      maxSize: 1000,
      maxFps: 30,
    });
    expect(streamOptions(dev({ platform: "android", id: "e" }), { ...s, jarPath: " /j.jar " })).toMatchObject({
      maxSize: 1280,
      maxFps: 30,
      serverJarPath: "/j.jar",
    });
  });

  it("writes the search's end with its skipped hosts only when there are some", () => {
    expect(skippedStatus([])).toBe(
      "no Mac with adb or idb found among the saved connections or This Device. Pick one manually.",
    );
    expect(
      skippedStatus([
        { uniqueId: "a", reason: "not a Mac" },
        { uniqueId: "b", reason: "boom" },
      ]),
    ).toBe(
      "no Mac with adb or idb found among the saved connections or This Device — skipped: a (not a Mac); b (boom). Pick one manually.",
    );
  });

  it("sizes the stage and the picture", () => {
    expect(stageHeight(900, 20, [40, 30, 100], 8, false)).toBe(900 - 20 - 170 - 24);
    expect(stageHeight(200, 20, [40, 30, 100], 8, true)).toBe(180);
    expect(stageHeight(100, 20, [40, 30, 100], 8, false)).toBe(0);
    expect(videoBox({ width: 426, height: 800 }, { width: 1080, height: 1920 }, "android", false)).toEqual({
      width: 400,
      height: 711,
      frame: 12,
    });
    expect(videoBox({ width: 316, height: 2000 }, { width: 1080, height: 1920 }, "ios", true)).toEqual({
      width: 300,
      height: 533,
      frame: 6,
    });
  });
});

describe("acceleration and limits", () => {
  const base: DecoderConfig = { codec: "avc1.42E01E", optimizeForLatency: true };
  it.each([
    [false, ["prefer-hardware"], "prefer-hardware"],
    [true, ["prefer-software"], "prefer-software"],
    [false, ["prefer-software"], "prefer-software"],
    [false, [], "no-preference"],
  ])("software %s with %j supported picks %s", async (software, ok, want) => {
    expect(await chooseAcceleration(base, software, async (c) => ok.includes(c.hardwareAcceleration!))).toBe(want);
  });
  it("a check that fails picks no-preference", async () => {
    expect(
      await chooseAcceleration(base, false, async () => {
        throw new Error("x");
      }),
    ).toBe("no-preference");
  });
  it("times out on the clock with the label", async () => {
    const clock = new ManualClock();
    const p = withTimeout(clock, new Promise(() => {}), 12_000, "SSH connect to box");
    clock.advance(12_000);
    await expect(p).rejects.toThrow("SSH connect to box timed out after 12s");
  });
});

// The stream controller over stand-ins for the bridge and the decoder.
function harness() {
  const clock = new ManualClock();
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const channels: ((m: unknown) => void)[] = [];
  const decoders: FakeDecoder[] = [];
  const emitted: unknown[] = [];
  let startAnswer: (args: Record<string, unknown>) => Promise<SimPreviewInfo> = async () => info({});
  let inputAnswer: (cmd: string) => Promise<unknown> = async () => null;
  class FakeDecoder implements VideoDecoderLike {
    decodeQueueSize = 0;
    config: DecoderConfig | null = null;
    decoded: Frame[] = [];
    closed = false;
    constructor(
      public output: (p: unknown) => void,
      public error: (e: unknown) => void,
    ) {}
    configure(c: DecoderConfig) {
      this.config = c;
    }
    decode(f: Frame) {
      this.decoded.push(f);
    }
    close() {
      this.closed = true;
    }
  }
  const deps: StreamDeps = {
    async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
      calls.push([cmd, args]);
      if (cmd === "sim_preview_start") return (await startAnswer(args!)) as T;
      if (cmd === "sim_preview_attach") return info({}) as T;
      if (cmd === "sim_preview_key" || cmd === "sim_preview_text" || cmd === "sim_preview_touch")
        return (await inputAnswer(cmd)) as T;
      return null as T;
    },
    async listen<T>(event: string, fn: (p: T) => void) {
      handlers.set(event, fn as (p: unknown) => void);
      return () => handlers.delete(event);
    },
    async emit(_e, payload) {
      emitted.push(payload);
    },
    channel(onmessage) {
      channels.push(onmessage);
      return { id: channels.length };
    },
    clock,
    isConfigSupported: async () => true,
    createDecoder(output, error) {
      const d = new FakeDecoder(output, error);
      decoders.push(d);
      return d;
    },
    label: "main",
  };
  const stream = new SimPreviewStream(deps);
  return {
    clock,
    calls,
    handlers,
    channels,
    decoders,
    emitted,
    stream,
    starts: () => calls.filter((c) => c[0] === "sim_preview_start").length,
    setInput(fn: typeof inputAnswer) {
      inputAnswer = fn;
    },
    setStart(fn: typeof startAnswer) {
      startAnswer = fn;
    },
  };
}

function info(p: Partial<SimPreviewInfo>): SimPreviewInfo {
  return {
    previewId: "p1",
    sshSessionId: "local",
    serial: "emulator-5554",
    platform: "android",
    deviceName: "Pixel",
    codec: "h264",
    codecString: "avc1.640028",
    width: 1080,
    height: 1920,
    description: btoa("\x01\x64"),
    serverPath: null,
    serverUploaded: false,
    ...p,
  };
}

describe("stream controller", () => {
  it("waits for the description, keeps early frames, and a newer description wins over a slower one", async () => {
    const h = harness();
    await h.stream.listenToCore();
    await h.stream.start("local", { serial: "emulator-5554" });
    expect(h.stream.running).toBe(true);
    expect(h.emitted[0]).toMatchObject({ running: true, previewId: "p1", label: "main" });
    h.channels[0](encodeFrame(true, 1, new Uint8Array([1])));
    h.channels[0](encodeFrame(false, 2, new Uint8Array([2])));
    expect(h.stream.queue.pending.length).toBe(2);
    // The first description's support check is slow; a second one overtakes it.
    let release: (v: boolean) => void = () => {};
    const slow = new Promise<boolean>((r) => (release = r));
    let first = true;
    (h.stream as unknown as { deps: StreamDeps }).deps.isConfigSupported = () =>
      first ? ((first = false), slow) : Promise.resolve(true);
    const a = h.stream.onInfo(info({ description: btoa("old") }));
    const b = h.stream.onInfo(info({ description: btoa("new"), codecString: "" }));
    await b;
    release(true);
    await a;
    expect(h.decoders.length).toBe(1);
    expect(h.decoders[0].config).toMatchObject({
      codec: "avc1.42E01E",
      codedWidth: 1080,
      optimizeForLatency: true,
      hardwareAcceleration: "prefer-hardware",
    });
    expect(Array.from(h.decoders[0].config!.description!)).toEqual([...new TextEncoder().encode("new")]);
    // The frames pending from before the newer description were dropped with it.
    expect(h.decoders[0].decoded).toEqual([]);
    h.channels[0](encodeFrame(true, 3, new Uint8Array([3])));
    expect(h.decoders[0].decoded.map((f) => f.timestamp)).toEqual([3]);
    h.channels[0](encodeFrame(false, 4, new Uint8Array(0)).subarray(0, 12));
    h.channels[0](Uint8Array.from([...encodeFrame(false, 5, new Uint8Array([1, 2])).subarray(0, 14)]));
    expect(h.stream.error).toBe("truncated video frame");
  });

  it("restarts once 1,200 ms after a lost stream, then keeps the error; a manual start counts again", async () => {
    const h = harness();
    await h.stream.listenToCore();
    await h.stream.start("s1", { serial: "e" });
    h.handlers.get("sim-preview-error")!("video stream closed");
    expect(h.stream.stage).toBe("stream lost — restarting once…");
    h.clock.advance(1_199);
    expect(h.starts()).toBe(1);
    h.clock.advance(1);
    await flush();
    expect(h.starts()).toBe(2);
    expect(h.calls[h.calls.length - 1][1]).toMatchObject({ sshSessionId: "s1", options: { serial: "e" } });
    h.handlers.get("sim-preview-error")!("video stream closed");
    h.clock.advance(5_000);
    await flush();
    expect(h.starts()).toBe(2);
    expect(h.stream.error).toBe("video stream closed");
    await h.stream.start("s1", { serial: "e" });
    h.handlers.get("sim-preview-error")!("video stream closed");
    h.clock.advance(1_200);
    await flush();
    expect(h.starts()).toBe(4);
  });

  it("restarts an Android stream that drew nothing in 20 s, once; a drawn frame stops the watchdog", async () => {
    const h = harness();
    await h.stream.listenToCore();
    await h.stream.start("local", {});
    h.clock.advance(20_000);
    expect(h.stream.stage).toBe("stream lost — restarting once…");
    h.clock.advance(1_200);
    await flush();
    expect(h.starts()).toBe(2);
    await h.stream.onInfo(info({}));
    h.decoders.at(-1)!.output({});
    h.clock.advance(60_000);
    await flush();
    expect(h.starts()).toBe(2);
    expect(h.stream.error).toBeNull();
  });

  it("measures the frame rate, falls back to software once on a decoder error, and stops cleanly", async () => {
    const h = harness();
    await h.stream.listenToCore();
    await h.stream.start("local", {});
    await h.stream.onInfo(info({}));
    const d = h.decoders[0];
    for (let i = 0; i < 30; i++) {
      h.clock.advance(34);
      d.output({});
    }
    expect(h.stream.fps).toBe(29);
    d.error(new Error("decoder broke"));
    await flush();
    expect(h.stream.software).toBe(true);
    expect(h.starts()).toBe(2);
    // The restarted stream's description is decoded in software.
    await h.stream.onInfo(info({}));
    expect(h.decoders.at(-1)!.config?.hardwareAcceleration).toBe("prefer-software");
    // A second error within 3 s restarts nothing more.
    h.decoders.at(-1)!.error(new Error("again"));
    await flush();
    expect(h.starts()).toBe(2);
    await h.stream.stop();
    expect(h.calls.some((c) => c[0] === "sim_preview_stop")).toBe(true);
    expect(h.emitted.at(-1)).toMatchObject({ running: false });
    expect(h.stream.running).toBe(false);
    h.handlers.get("sim-preview-error")!("video stream closed");
    h.clock.advance(5_000);
    expect(h.starts()).toBe(2);
  });

  it("sends input one call at a time in the order it came, a failed call not stopping the next", async () => {
    const h = harness();
    const answers: (() => void)[] = [];
    h.setInput(
      () =>
        new Promise((ok, fail) =>
          answers.push(answers.length === 1 ? () => fail(new Error("control channel is closed")) : () => ok(null)),
        ),
    );
    const ev = (key: string) => ({
      key,
      shiftKey: false,
      altKey: false,
      ctrlKey: false,
      metaKey: false,
      preventDefault() {},
    });
    await h.stream.start("local", {});
    const sent = () =>
      h.calls.filter((c) => c[0] !== "sim_preview_start").map((c) => [c[0], c[1]?.text ?? c[1]?.down ?? c[1]?.action]);
    void h.stream.sendTouch("down", { x: 1, y: 1 });
    h.stream.handleKeyDown(ev("Enter"));
    h.stream.handleKeyDown(ev("a"));
    void h.stream.sendTouch("up", { x: 1, y: 1 });
    const want = [
      ["sim_preview_touch", "down"],
      ["sim_preview_key", true],
      ["sim_preview_key", false],
      ["sim_preview_text", "a"],
      ["sim_preview_touch", "up"],
    ];
    for (let i = 1; i <= want.length; i++) {
      await flush();
      expect(sent()).toEqual(want.slice(0, i));
      answers[i - 1]();
    }
    await flush();
    expect(h.stream.error).toBe("control channel is closed");
  });

  it("clears the start's stage text once a picture is drawn", async () => {
    const h = harness();
    await h.stream.listenToCore();
    await h.stream.start("local", {});
    h.handlers.get("sim-preview-stage")!({ stage: "stream" });
    expect(h.stream.stage).not.toBeNull();
    await h.stream.onInfo(info({}));
    h.decoders.at(-1)!.output({});
    expect(h.stream.stage).toBeNull();
  });

  it("times a start out after 180 s with its own text", async () => {
    const h = harness();
    h.setStart(() => new Promise(() => {}));
    const p = h.stream.start("s", {});
    h.clock.advance(180_000);
    await p;
    expect(h.stream.error).toBe(
      "the preview did not start in time — the SSH session is not answering; reconnect it and try again",
    );
    expect(h.stream.running).toBe(false);
  });

  it("says nothing of a pending start the user stopped", async () => {
    const h = harness();
    let refuse: (e: Error) => void = () => {};
    h.setStart(() => new Promise((_, reject) => (refuse = reject)));
    const p = h.stream.start("s", {});
    await h.stream.stop();
    refuse(new Error("the preview was stopped before it started"));
    await p;
    expect(h.stream.error).toBeNull();
    expect(h.stream.running).toBe(false);
    expect(h.calls.map((c) => c[0])).toContain("sim_preview_stop");
  });

  it("handles keys only while running, and sends touches with the video size", async () => {
    const h = harness();
    const ev = (key: string) => ({
      key,
      shiftKey: false,
      altKey: false,
      ctrlKey: false,
      metaKey: false,
      preventDefault() {},
    });
    expect(h.stream.handleKeyDown(ev("a"))).toBe(false);
    await h.stream.start("local", {});
    expect(h.stream.handleKeyDown(ev("Enter"))).toBe(true);
    expect(h.stream.handleKeyDown(ev("Shift"))).toBe(false);
    await flush();
    expect(h.calls.filter((c) => c[0] === "sim_preview_key").map((c) => c[1])).toEqual([
      { down: true, keycode: 66, metastate: 0 },
      { down: false, keycode: 66, metastate: 0 },
    ]);
    const p = h.stream.toVideoCoords(300, 0, { left: 0, top: 0, width: 300, height: 600 })!;
    await h.stream.sendTouch("down", p);
    expect(h.calls.at(-1)).toEqual(["sim_preview_touch", { action: "down", x: 1079, y: 0, width: 1080, height: 1920 }]);
  });
});
