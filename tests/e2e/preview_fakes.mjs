// A live Android preview's stand-ins, shared by the stream's browser tests and its benchmark: an
// x264 stream made here by ffmpeg, video_writer.py as the helper's two sockets, and an SDK whose
// adb (tests/support/preview) lists one ready emulator.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { tempDir } from "./harness.mjs";
import { portChild } from "./tool_fakes.mjs";

export const FAKES = resolve(dirname(fileURLToPath(import.meta.url)), "../support/preview");

// `frames` frames of ffmpeg's moving test pattern; an empty file for a helper that sends none.
// `bitrate` asks x264 for the helper's own rate ("4M"); without it x264 chooses.
export function h264(dir, frames, { width, height, rate = 30, gop = 15, bitrate = null }) {
  const out = join(dir, `v-${width}x${height}-${frames}.h264`);
  if (frames === 0) {
    writeFileSync(out, "");
    return out;
  }
  const rateArgs = bitrate ? ["-b:v", bitrate, "-maxrate", bitrate, "-bufsize", bitrate] : [];
  const r = spawnSync(
    "/usr/bin/ffmpeg",
    ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=${rate}`, "-frames:v", String(frames), "-c:v", "libx264", "-profile:v", "baseline", "-g", String(gop), ...rateArgs, "-pix_fmt", "yuv420p", "-f", "h264", out],
    { timeout: 120000 },
  );
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

// The helper's sockets: video then control, in pairs, on one port; what the page sends is kept.
// `times` names a file where the writer notes each media packet's presentation time and the
// wall-clock moment it was written.
export async function helper(s, dir, file, { session, fps = 30, hold = true, times = null }) {
  const control = join(dir, "control.bin");
  const args = [join(FAKES, "video_writer.py"), "--h264", file, "--session", session, "--control", control, "--fps", String(fps)];
  if (hold) args.push("--hold");
  if (times) args.push("--times", times);
  const { port, child } = await portChild(s, "/usr/bin/python3", args);
  // The writer still waits for a connection after its input closes: it is killed at once, which
  // runs before portChild's own clean-up (last first).
  s.defer(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  });
  return { port, child, control: () => (existsSync(control) ? readFileSync(control) : Buffer.alloc(0)) };
}

// An SDK whose adb lists one ready emulator.
export function androidEnv(s) {
  const sdk = tempDir("velkor-e2e-sdk-");
  const data = tempDir("velkor-e2e-preview-data-");
  s.defer(() => rmSync(sdk, { recursive: true, force: true }));
  s.defer(() => rmSync(data, { recursive: true, force: true }));
  mkdirSync(join(sdk, "platform-tools"));
  symlinkSync(join(FAKES, "adb"), join(sdk, "platform-tools/adb"));
  writeFileSync(join(data, "adb-devices"), "List of devices attached\nemulator-5554          device product:sdk_gphone64 model:sdk_gphone64 device:emu64xa transport_id:1\n\n");
  writeFileSync(join(data, "avd-name.emulator-5554"), "Pixel_7_API_34\nOK\n");
  return { data, env: { ANDROID_HOME: sdk, PREVIEW_FAKE_DATA: data } };
}
