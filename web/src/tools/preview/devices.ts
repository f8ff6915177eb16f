// The device list as the panel shows it, the stage's layout and the texts of the Mac search.
import type { SimPreviewInfo } from "./previewFormat";

export interface SimDeviceRow {
  platform: string;
  id: string;
  name: string;
  detail: string;
  state: string;
  ready: boolean;
  emulator: boolean;
  avd?: string | null;
}

export interface SimHostProbe {
  uname: string;
  isMac: boolean;
  adbAvailable: boolean;
  adbPath: string | null;
  adbError: string | null;
  idbAvailable: boolean;
  idbPath: string | null;
  idbError: string | null;
  devices: SimDeviceRow[];
}

export const GROUPS = [
  { key: "android", label: "Android" },
  { key: "ipad", label: "iPad" },
  { key: "iphone", label: "iPhone" },
  { key: "tv", label: "Apple TV" },
  { key: "watch", label: "Apple Watch" },
  { key: "vision", label: "Apple Vision" },
  { key: "other", label: "Other" },
] as const;

export function groupOf(d: SimDeviceRow): string {
  if (d.platform === "android") return "android";
  const text = `${d.name} ${d.detail}`.toLowerCase();
  if (text.includes("ipad")) return "ipad";
  if (text.includes("iphone")) return "iphone";
  if (text.includes("apple tv")) return "tv";
  if (text.includes("apple watch")) return "watch";
  if (text.includes("vision")) return "vision";
  return "other";
}

export interface DeviceGroup {
  key: string;
  label: string;
  devices: SimDeviceRow[];
}

export function groupDevices(devices: SimDeviceRow[], showStopped: boolean): { groups: DeviceGroup[]; hidden: number } {
  const shown = showStopped ? devices : devices.filter((d) => d.ready);
  const hidden = devices.length - shown.length;
  const groups: DeviceGroup[] = [];
  for (const g of GROUPS) {
    const list = shown
      .filter((d) => groupOf(d) === g.key)
      .sort((a, b) => Number(b.ready) - Number(a.ready) || a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
    if (list.length > 0) groups.push({ key: g.key, label: g.label, devices: list });
  }
  return { groups, hidden };
}

export function stateStyle(d: SimDeviceRow): "ready" | "warning" | "muted" {
  if (d.ready) return "ready";
  if (d.state === "unauthorized" || d.state === "no permissions") return "warning";
  return "muted";
}

export function noRunningText(hidden: number): string {
  return `${hidden} stopped ${hidden === 1 ? "device is" : "devices are"} hidden — turn on “Show stopped devices” to list them, or boot a simulator in Xcode.`;
}

export function probeStatus(p: SimHostProbe): string {
  if (p.adbAvailable || p.idbAvailable) return "";
  return [p.adbError, p.idbError].filter((x): x is string => !!x).join(" · ");
}

export function skippedStatus(skipped: { uniqueId: string; reason: string }[]): string {
  const list = skipped.map((s) => `${s.uniqueId} (${s.reason})`).join("; ");
  return `no Mac with adb or idb found among the saved connections or This Device${skipped.length ? ` — skipped: ${list}` : ""}. Pick one manually.`;
}

// The stream options of a start: iOS rides a tunnel and starts small unless the user chose.
export function streamOptions(
  d: SimDeviceRow,
  s: {
    adbPath: string | null;
    idbPath: string | null;
    jarPath: string;
    maxSize: number;
    videoBitRate: number;
    maxFps: number;
    advancedTouched: boolean;
  },
): Record<string, unknown> {
  const ios = d.platform === "ios";
  const jar = s.jarPath.trim();
  return {
    serial: d.id,
    platform: d.platform,
    adb: s.adbPath,
    idb: s.idbPath,
    ...(jar ? { serverJarPath: jar } : {}),
    maxSize: ios && !s.advancedTouched ? 720 : s.maxSize,
    videoBitRate: s.videoBitRate,
    maxFps: ios && !s.advancedTouched ? 20 : s.maxFps,
    control: true,
  };
}

export function stageHeight(
  panelHeight: number,
  verticalPadding: number,
  otherHeights: number[],
  rowGap: number,
  narrow: boolean,
): number {
  const children = otherHeights.length + 1;
  const h = Math.floor(
    panelHeight - verticalPadding - otherHeights.reduce((a, b) => a + b, 0) - rowGap * (children - 1),
  );
  return Math.max(narrow ? 180 : 0, Math.max(0, h));
}

export function videoBox(
  stage: { width: number; height: number },
  video: { width: number; height: number },
  platform: string,
  narrow: boolean,
): { width: number; height: number; frame: number } {
  const frame = narrow ? 6 : platform === "ios" ? 14 : 12;
  const availW = stage.width - (narrow ? 16 : 26);
  const availH = stage.height - 2 * frame - 2;
  if (!video.width || !video.height) return { width: 1, height: 1, frame };
  const scale = Math.min(availW / video.width, availH / video.height);
  return {
    width: Math.max(1, Math.floor(video.width * scale)),
    height: Math.max(1, Math.floor(video.height * scale)),
    frame,
  };
}

// The picture inside the canvas's box: the bezel is the canvas's padding, which its bounding
// rectangle includes, so a touch on the picture's edge maps to the video's edge.
export function pictureRect(
  rect: { left: number; top: number; width: number; height: number },
  frame: number,
): { left: number; top: number; width: number; height: number } {
  return {
    left: rect.left + frame,
    top: rect.top + frame,
    width: rect.width - 2 * frame,
    height: rect.height - 2 * frame,
  };
}

// The line under a running picture: platform, device, codec, size, rate and where the server came from.
export function streamInfoText(
  info: Pick<
    SimPreviewInfo,
    "platform" | "deviceName" | "codec" | "codecString" | "width" | "height" | "serverPath" | "serverUploaded"
  >,
  fps: number,
): string {
  const line = [
    info.platform === "ios" ? "iOS" : "Android",
    info.deviceName || "device",
    info.codec || "--",
    info.codecString || "--",
    `${info.width}×${info.height}`,
    `${fps} fps`,
  ].join(" · ");
  return line + (info.serverPath ? (info.serverUploaded ? " · server uploaded" : " · server cached") : "");
}
