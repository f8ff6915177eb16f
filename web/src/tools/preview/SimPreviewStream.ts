// One panel's controller of the core's preview stream: the frame channel, the decoder, drawing,
// restarts, the no-frames watchdog and the input commands. Timers run on an injectable clock;
// the decoder and the bridge are handed in, so tests drive it with stand-ins.
import { CORE_EVENTS, SIM_PREVIEW_STATE_EVENT } from "../../frame/windowEvents";
import { FeedQueue, type DecoderSink } from "./feedQueue";
import {
  chooseAcceleration,
  decoderConfig,
  keyCalls,
  parseFrame,
  realClock,
  stageText,
  toVideoCoords,
  withTimeout,
  type Clock,
  type DecoderConfig,
  type Frame,
  type SimPreviewInfo,
} from "./previewFormat";

export const START_LIMIT_MS = 180_000;
export const WATCHDOG_MS = 20_000;
export const RESTART_DELAY_MS = 1_200;
export const DECODER_RESTART_GAP_MS = 3_000;
export const START_TIMEOUT_TEXT =
  "the preview did not start in time — the SSH session is not answering; reconnect it and try again";

export interface PictureSink {
  // A decoded picture: its display size, drawn and released by the caller of `draw`.
  draw(picture: unknown): void;
}

export interface VideoDecoderLike extends DecoderSink {
  configure(c: DecoderConfig): void;
  close(): void;
}

export interface StreamDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, fn: (payload: T) => void): Promise<() => void>;
  emit(event: string, payload: unknown): Promise<void>;
  // A channel whose messages go to `onmessage`.
  channel(onmessage: (m: unknown) => void): unknown;
  clock: Clock;
  isConfigSupported(c: DecoderConfig): Promise<boolean>;
  createDecoder(output: (picture: unknown) => void, error: (e: unknown) => void): VideoDecoderLike;
  label: string;
}

export interface StreamView {
  info: SimPreviewInfo | null;
  running: boolean;
  error: string | null;
  stage: string | null;
  fps: number;
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class SimPreviewStream {
  info: SimPreviewInfo | null = null;
  running = false;
  error: string | null = null;
  stage: string | null = null;
  fps = 0;
  software = false;
  readonly queue = new FeedQueue();
  private decoder: VideoDecoderLike | null = null;
  private generation = 0;
  private lastStart: { sessionId: string; options: Record<string, unknown> } | null = null;
  private restarts = 0;
  private lastDecoderRestart = -Infinity;
  private stopping = false;
  private watchdog: unknown = null;
  private framesSince = 0;
  private measuredAt = 0;
  private drawn = 0;
  private errorsThisRun = 0;
  private unlisten: (() => void)[] = [];
  private listeners = new Set<(v: StreamView) => void>();
  sink: PictureSink | null = null;
  // Input goes out one call at a time, in the order it came: a key's up must not pass the next
  // key's text, nor a touch's down its up.
  private inputChain: Promise<unknown> = Promise.resolve();

  constructor(private deps: StreamDeps) {}

  get clock(): Clock {
    return this.deps.clock ?? realClock;
  }

  subscribe(fn: (v: StreamView) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    const v: StreamView = {
      info: this.info,
      running: this.running,
      error: this.error,
      stage: this.stage,
      fps: this.fps,
    };
    for (const fn of this.listeners) fn(v);
  }

  async listenToCore(): Promise<void> {
    const un = await Promise.all([
      this.deps.listen<SimPreviewInfo>(CORE_EVENTS.simPreviewInfo, (info) => void this.onInfo(info)),
      this.deps.listen<{ stage: string; detail?: string }>(CORE_EVENTS.simPreviewStage, (p) => {
        this.stage = stageText(p.stage);
        this.changed();
      }),
      this.deps.listen<string>(CORE_EVENTS.simPreviewError, (t) => {
        if (t === "video stream closed") this.onStreamLoss(t);
        else {
          this.error = t;
          this.changed();
        }
      }),
    ]);
    this.unlisten.push(...un);
  }

  private onMessage = (gen: number) => (m: unknown) => {
    if (gen !== this.channelGen) return;
    const f = parseFrame(m);
    if (f === null) return;
    if (f === "truncated") {
      this.error = "truncated video frame";
      this.changed();
      return;
    }
    this.feed(f);
  };
  private channelGen = 0;

  feed(f: Frame): void {
    this.queue.feed(f, this.decoder, (t) => {
      this.error = t;
      this.changed();
    });
  }

  private openChannel(): unknown {
    this.channelGen += 1;
    return this.deps.channel(this.onMessage(this.channelGen));
  }

  private resetFrames(): void {
    this.framesSince = 0;
    this.drawn = 0;
    this.measuredAt = this.clock.now();
    this.fps = 0;
  }

  private stopWatchdog(): void {
    if (this.watchdog !== null) this.clock.clearTimeout(this.watchdog);
    this.watchdog = null;
  }

  private closeDecoder(): void {
    try {
      this.decoder?.close();
    } catch {
      // already closed
    }
    this.decoder = null;
  }

  async start(sessionId: string, options: Record<string, unknown>, retry = false): Promise<void> {
    this.error = null;
    this.stage = null;
    if (!retry) this.restarts = 0;
    this.stopping = false;
    this.stopWatchdog();
    const mine = { sessionId, options };
    this.lastStart = mine;
    this.resetFrames();
    // A restart after a decoder error keeps the software fallback it just chose.
    if (!retry) {
      this.software = false;
      this.errorsThisRun = 0;
    }
    this.queue.reset();
    this.generation += 1;
    this.closeDecoder();
    this.changed();
    try {
      const channel = this.openChannel();
      const answer = await withTimeout(
        this.clock,
        this.deps.invoke<SimPreviewInfo>("sim_preview_start", { sshSessionId: sessionId, options, channel }),
        START_LIMIT_MS,
        "sim_preview_start",
        START_TIMEOUT_TEXT,
      );
      if (!this.info || this.info.previewId !== answer.previewId) this.info = answer;
      this.running = true;
      if (answer.platform === "android") {
        this.watchdog = this.clock.setTimeout(() => {
          this.watchdog = null;
          if (!this.stopping && this.drawn === 0) this.onStreamLoss("the device produced no video frames");
        }, WATCHDOG_MS);
      }
      this.changed();
      await this.deps
        .emit(SIM_PREVIEW_STATE_EVENT, {
          running: true,
          previewId: answer.previewId,
          deviceName: answer.deviceName,
          platform: answer.platform,
          label: this.deps.label,
        })
        .catch(() => {});
    } catch (err) {
      // A start the user stopped (or started anew) while it was pending ends with the core's
      // "stopped" text: nothing to tell.
      if (this.lastStart !== mine) return;
      this.error = text(err);
      this.running = false;
      this.changed();
    }
  }

  async onInfo(info: SimPreviewInfo): Promise<void> {
    this.info = info;
    this.changed();
    await this.configure(info);
  }

  async configure(info: SimPreviewInfo): Promise<void> {
    const base = decoderConfig(info);
    this.closeDecoder();
    this.queue.pending = [];
    this.queue.awaitingKey = true;
    const gen = ++this.generation;
    const accel = await chooseAcceleration(base, this.software, (c) => this.deps.isConfigSupported(c));
    if (gen !== this.generation) return;
    try {
      const decoder = this.deps.createDecoder(
        (picture) => this.onPicture(picture),
        (e) => this.onDecoderError(e),
      );
      decoder.configure({ ...base, hardwareAcceleration: accel });
      this.decoder = decoder;
    } catch (err) {
      this.error = `decoder configure failed: ${text(err)}`;
      this.changed();
      return;
    }
    this.queue.replay(this.decoder, (t) => {
      this.error = t;
      this.changed();
    });
  }

  private onPicture(picture: unknown): void {
    this.sink?.draw(picture);
    this.drawn += 1;
    this.framesSince += 1;
    if (this.drawn === 1) {
      this.stopWatchdog();
      // "opening the picture…" and the like are over once a picture shows.
      if (this.stage !== null) {
        this.stage = null;
        this.changed();
      }
    }
    const now = this.clock.now();
    const elapsed = now - this.measuredAt;
    if (elapsed >= 1000) {
      this.fps = Math.round((this.framesSince * 1000) / elapsed);
      this.framesSince = 0;
      this.measuredAt = now;
      this.changed();
    }
  }

  private onDecoderError(e: unknown): void {
    this.error = text(e);
    this.changed();
    this.errorsThisRun += 1;
    if (this.errorsThisRun === 1 && this.info) {
      this.software = true;
      this.queue.reset();
      void this.configure(this.info);
    }
    const now = this.clock.now();
    if (this.lastStart && now - this.lastDecoderRestart > DECODER_RESTART_GAP_MS) {
      this.lastDecoderRestart = now;
      void this.start(this.lastStart.sessionId, this.lastStart.options, true);
    }
  }

  onStreamLoss(reason: string): void {
    if (this.stopping) return;
    this.stopWatchdog();
    if (!this.lastStart || this.restarts >= 1) {
      this.error = reason;
      this.changed();
      return;
    }
    this.restarts += 1;
    this.error = null;
    this.stage = "stream lost — restarting once…";
    this.changed();
    const again = this.lastStart;
    this.clock.setTimeout(() => {
      if (!this.stopping) void this.start(again.sessionId, again.options, true);
    }, RESTART_DELAY_MS);
  }

  private resetLocal(): void {
    this.stopWatchdog();
    this.generation += 1;
    this.closeDecoder();
    this.queue.reset();
    this.running = false;
    this.info = null;
    this.stage = null;
  }

  async stop(): Promise<void> {
    this.stopping = true;
    this.stopWatchdog();
    try {
      await this.deps.invoke("sim_preview_stop", {});
      await this.deps
        .emit(SIM_PREVIEW_STATE_EVENT, {
          running: false,
          previewId: "",
          deviceName: "",
          platform: "",
          label: this.deps.label,
        })
        .catch(() => {});
    } catch (err) {
      this.error = text(err);
    }
    this.resetLocal();
    this.restarts = 0;
    this.lastStart = null;
    this.changed();
  }

  async attach(): Promise<boolean> {
    this.stopping = false;
    try {
      const channel = this.openChannel();
      const info = await this.deps.invoke<SimPreviewInfo>("sim_preview_attach", { channel });
      const same =
        this.decoder !== null &&
        this.info?.description === info.description &&
        this.info?.codecString === info.codecString;
      this.info = info;
      this.running = true;
      this.changed();
      if (!same) await this.configure(info);
      return true;
    } catch (err) {
      this.error = text(err);
      this.changed();
      return false;
    }
  }

  detach(): void {
    this.stopping = true;
    this.channelGen += 1;
    this.resetLocal();
    this.changed();
  }

  dispose(): void {
    this.unlisten.forEach((u) => u());
    this.unlisten = [];
    this.stopWatchdog();
    this.channelGen += 1;
    this.generation += 1;
    this.queue.reset();
    this.closeDecoder();
    this.listeners.clear();
  }

  toVideoCoords(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }) {
    if (!this.info) return null;
    return toVideoCoords(clientX, clientY, rect, this.info);
  }

  private sendInput(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const sent = this.inputChain.then(() => this.deps.invoke(cmd, args));
    this.inputChain = sent.catch(() => {});
    return sent;
  }

  sendTouch(action: "down" | "move" | "up", p: { x: number; y: number }): Promise<unknown> {
    return this.sendInput("sim_preview_touch", {
      action,
      x: p.x,
      y: p.y,
      width: this.info?.width ?? 0,
      height: this.info?.height ?? 0,
    });
  }

  handleKeyDown(e: {
    key: string;
    shiftKey: boolean;
    altKey: boolean;
    ctrlKey: boolean;
    metaKey: boolean;
    preventDefault(): void;
  }): boolean {
    if (!this.running || !this.info) return false;
    const calls = keyCalls(this.info.platform, e);
    if (calls.length === 0) return false;
    e.preventDefault();
    for (const c of calls) {
      this.sendInput(c.cmd, c.args).catch((err) => {
        this.error = text(err);
        this.changed();
      });
    }
    return true;
  }

  deviceAction(action: "home" | "rotate" | "lock"): Promise<unknown> {
    return this.deps.invoke("sim_preview_device_action", { action });
  }

  async captureScreenshot(): Promise<string> {
    return `data:image/png;base64,${await this.deps.invoke<string>("sim_preview_screenshot", {})}`;
  }

  provisionHost(sessionId: string, force = false): Promise<unknown> {
    return this.deps.invoke("sim_preview_provision", { sshSessionId: sessionId, force });
  }
}
