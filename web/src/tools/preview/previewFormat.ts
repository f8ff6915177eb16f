// The device preview's pure pieces: the frame layout of the channel, the decoder's
// configuration, the mapping of pointer and keys to the device, and an injectable clock.

import { base64ToBytes } from "../../frame/base64";

import type { Clock } from "../../frame/clock";

export type { Clock };
export { pageClock as realClock } from "../../frame/clock";

export interface SimPreviewInfo {
  previewId: string;
  sshSessionId: string;
  serial: string;
  platform: string;
  port?: number;
  deviceName: string;
  codec: string;
  codecString: string;
  width: number;
  height: number;
  description: string;
  control?: boolean;
  serverPath: string | null;
  serverUploaded: boolean;
}

export interface Frame {
  key: boolean;
  timestamp: number;
  payload: Uint8Array;
}

export const FRAME_HEADER = 13;

// A channel message as bytes: a buffer, a view or an array of numbers.
export function toBytes(message: unknown): Uint8Array | null {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (ArrayBuffer.isView(message)) return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  if (Array.isArray(message) && message.every((n) => typeof n === "number"))
    return Uint8Array.from(message as number[]);
  return null;
}

// null: too short (ignored); "truncated": the length field runs past the bytes.
export function parseFrame(message: unknown): Frame | null | "truncated" {
  const bytes = toBytes(message);
  if (!bytes || bytes.length < FRAME_HEADER) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(9);
  if (length > bytes.length - FRAME_HEADER) return "truncated";
  const timestamp = Number(view.getBigUint64(1));
  return { key: (bytes[0] & 1) === 1, timestamp, payload: bytes.subarray(FRAME_HEADER, FRAME_HEADER + length) };
}

export function encodeFrame(key: boolean, timestamp: number, payload: Uint8Array): Uint8Array {
  const out = new Uint8Array(FRAME_HEADER + payload.length);
  const view = new DataView(out.buffer);
  out[0] = key ? 1 : 0;
  view.setBigUint64(1, BigInt(timestamp));
  view.setUint32(9, payload.length);
  out.set(payload, FRAME_HEADER);
  return out;
}

export const DEFAULT_CODEC = "avc1.42E01E";

export interface DecoderConfig {
  codec: string;
  description?: Uint8Array;
  codedWidth?: number;
  codedHeight?: number;
  optimizeForLatency: true;
  hardwareAcceleration?: "prefer-hardware" | "prefer-software" | "no-preference";
}

export function decoderConfig(info: SimPreviewInfo): DecoderConfig {
  const c: DecoderConfig = { codec: info.codecString || DEFAULT_CODEC, optimizeForLatency: true };
  if (info.description) c.description = base64ToBytes(info.description);
  if (info.width) c.codedWidth = info.width;
  if (info.height) c.codedHeight = info.height;
  return c;
}

// Hardware first (software after a decoder error), then software, then whatever the platform has.
export async function chooseAcceleration(
  base: DecoderConfig,
  software: boolean,
  supported: (c: DecoderConfig) => Promise<boolean>,
): Promise<DecoderConfig["hardwareAcceleration"]> {
  const first = software ? "prefer-software" : "prefer-hardware";
  try {
    if (await supported({ ...base, hardwareAcceleration: first })) return first;
    if (await supported({ ...base, hardwareAcceleration: "prefer-software" })) return "prefer-software";
    return "no-preference";
  } catch {
    return "no-preference";
  }
}

export function toVideoCoords(
  clientX: number,
  clientY: number,
  rect: { left: number; top: number; width: number; height: number },
  video: { width: number; height: number },
): { x: number; y: number } | null {
  if (!video.width || !video.height || rect.width <= 0 || rect.height <= 0) return null;
  const clamp = (v: number, size: number) => Math.min(size - 1, Math.max(0, v));
  return {
    x: clamp(Math.round(((clientX - rect.left) / rect.width) * video.width), video.width),
    y: clamp(Math.round(((clientY - rect.top) / rect.height) * video.height), video.height),
  };
}

export const KEYCODES: Record<string, number> = {
  Enter: 66,
  Backspace: 67,
  Tab: 61,
  Escape: 111,
  ArrowUp: 19,
  ArrowDown: 20,
  ArrowLeft: 21,
  ArrowRight: 22,
  Delete: 112,
  Home: 3,
  End: 123,
  PageUp: 92,
  PageDown: 93,
};

export function metastate(e: { shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean }): number {
  return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4096 : 0) | (e.metaKey ? 65536 : 0);
}

export type KeyCall =
  { cmd: "sim_preview_key"; args: Record<string, unknown> } | { cmd: "sim_preview_text"; args: { text: string } };

// The core calls one key press becomes; none for a key that is not handled.
export function keyCalls(
  platform: string,
  e: { key: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean },
): KeyCall[] {
  const keycode = KEYCODES[e.key];
  const meta = metastate(e);
  if (keycode !== undefined) {
    if (platform === "ios")
      return [{ cmd: "sim_preview_key", args: { down: true, keycode, metastate: meta, key: e.key } }];
    return [
      { cmd: "sim_preview_key", args: { down: true, keycode, metastate: meta } },
      { cmd: "sim_preview_key", args: { down: false, keycode, metastate: meta } },
    ];
  }
  if ([...e.key].length === 1) return [{ cmd: "sim_preview_text", args: { text: e.key } }];
  return [];
}

// A call under a limit of the clock: "{label} timed out after {s}s".
export function withTimeout<T>(
  clock: Clock,
  promise: Promise<T>,
  ms: number,
  label: string,
  message?: string,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = clock.setTimeout(
      () => reject(new Error(message ?? `${label} timed out after ${Math.round(ms / 1000)}s`)),
      ms,
    );
    promise.then(
      (v) => {
        clock.clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clock.clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function stageText(stage: string): string {
  switch (stage) {
    case "companion":
      return "starting the simulator companion…";
    case "describe":
      return "reading the simulator…";
    case "boot":
      return "waiting for Android to finish booting…";
    case "stream":
      return "opening the picture…";
    default:
      return stage;
  }
}
