// The device preview's picture at 30 and 60 fps: frames drawn per second and the latency from the
// helper's write of a frame to its draw on the panel's canvas, through the whole path (the
// writer as the helper's sockets → the core's pump → the WebSocket → the page's decoder → the
// canvas), against the same samples fed to a VideoDecoder from memory in the same page at the
// same pace and drawn the same way. Target: drawn fps through the core at least 0.95 of the
// memory run's. Drawn fps counts the frames drawn over the time the frames were written in, so a
// picture that stops moving counts as such. The memory run is made twice: decoding every
// sample, and with the panel's feed rule (a delta frame dropped while more than 2 chunks wait
// in the decoder, then none until a key frame), which tells a slow decoder from a slow path.
//
// The page is instrumented before it loads: the start command's port is pointed at the writer
// on the page's own socket (a routed socket would add a hop to every frame), the preview's
// binary frames are kept with the moment they arrived, every VideoFrame drawn on a 2D canvas is
// noted with its timestamp and the moment, and the decoder's configuration is kept for the
// memory runs. The writer notes each frame's wall-clock write; the page's moments are on the
// same clock (timeOrigin + now()).
//
//   node bench_preview_stream.mjs <velkor-testhost> <web folder> [rounds]
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import { Session, bounded, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { androidEnv, h264, helper } from "./preview_fakes.mjs";
import { openLeftPanel } from "./tool_fakes.mjs";
import { waitFor } from "./routing.mjs";

const { runs: ROUNDS, options } = benchArguments("bench_preview_stream.mjs", 3);
// A 1080×2400 phone at the helper's default largest side of 1280, its bit rate, and the
// helper's key-frame interval of 10 s: a decoder that falls behind waits long for the next one.
const WIDTH = 576;
const HEIGHT = 1280;
const SECONDS = 10;
const BITRATE = "4M";

function instrument() {
  const b = { port: 0, fps: 30, capture: false, draws: [], frames: [], decoded: 0, config: null };
  window.__previewBench = b;
  const now = () => performance.timeOrigin + performance.now();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (b.port && typeof data === "string" && data.includes('"sim_preview_start"')) {
      const m = JSON.parse(data);
      if (m.t === "invoke" && m.cmd === "sim_preview_start") {
        m.args.options = { ...m.args.options, port: b.port, maxFps: b.fps };
        data = JSON.stringify(m);
      }
    }
    return send.call(this, data);
  };
  // A binary channel frame (16 bytes: channel, index) holding one preview frame (13 bytes: flags,
  // timestamp, length), kept ahead of the page's own listener.
  const listen = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, fn, options) {
    if (type === "message") {
      listen.call(this, "message", (ev) => {
        if (!b.capture || !(ev.data instanceof ArrayBuffer) || ev.data.byteLength < 29) return;
        const v = new DataView(ev.data);
        if (v.getUint32(25) !== ev.data.byteLength - 29) return;
        b.frames.push({ key: (v.getUint8(16) & 1) === 1, timestamp: Number(v.getBigUint64(17)), data: new Uint8Array(ev.data.slice(29)), at: now() });
      });
    }
    return listen.call(this, type, fn, options);
  };
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  b.drawImage = drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    const r = drawImage.call(this, image, ...rest);
    if (b.capture && typeof VideoFrame !== "undefined" && image instanceof VideoFrame) b.draws.push([image.timestamp, now()]);
    return r;
  };
  if (typeof VideoDecoder !== "undefined") {
    const configure = VideoDecoder.prototype.configure;
    const decode = VideoDecoder.prototype.decode;
    b.configure = configure;
    b.decode = decode;
    VideoDecoder.prototype.configure = function (c) {
      if (b.capture) {
        const d = c.description;
        const description = d ? new Uint8Array(ArrayBuffer.isView(d) ? d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength) : d.slice(0)) : undefined;
        b.config = { ...c, description };
      }
      return configure.call(this, c);
    };
    VideoDecoder.prototype.decode = function (chunk) {
      if (b.capture) b.decoded += 1;
      return decode.call(this, chunk);
    };
  }
}

// The samples that arrived, decoded from memory at `fps` and drawn on a canvas of their size the
// way the panel draws; each draw's moment against its sample's decode call. With `feedRule` a
// delta frame is dropped as the panel's feed step drops it.
function fromMemory({ fps, limitMs, feedRule }) {
  const b = window.__previewBench;
  const now = () => performance.timeOrigin + performance.now();
  return new Promise((resolve, reject) => {
    const canvas = document.createElement("canvas");
    canvas.style.cssText = "position:fixed;left:0;top:0;width:160px;height:auto;z-index:1000";
    document.body.append(canvas);
    const context = canvas.getContext("2d");
    const draws = [];
    const fed = [];
    let failed = null;
    let awaitingKey = true;
    const decoder = new VideoDecoder({
      output: (f) => {
        if (canvas.width !== f.displayWidth || canvas.height !== f.displayHeight) {
          canvas.width = f.displayWidth;
          canvas.height = f.displayHeight;
        }
        b.drawImage.call(context, f, 0, 0);
        draws.push([f.timestamp, now()]);
        f.close();
      },
      error: (e) => (failed = String(e)),
    });
    b.configure.call(decoder, b.config);
    const frames = b.frames;
    const finish = (fn) => {
      clearTimeout(limit);
      if (decoder.state !== "closed") decoder.close();
      canvas.remove();
      fn();
    };
    const limit = setTimeout(() => finish(() => reject(new Error(`the memory run did not end within ${limitMs} ms: ${draws.length} of ${frames.length} drawn`))), limitMs);
    const begin = performance.now();
    let i = 0;
    const next = () => {
      if (failed) return finish(() => reject(new Error(failed)));
      if (i === frames.length) {
        decoder.flush().then(
          () => finish(() => resolve({ draws, fed, offered: frames.length })),
          (e) => finish(() => reject(e)),
        );
        return;
      }
      const f = frames[i];
      fed.push([f.timestamp, now()]);
      if (!feedRule || f.key || (!awaitingKey && decoder.decodeQueueSize <= 2)) {
        awaitingKey = false;
        b.decode.call(decoder, new EncodedVideoChunk({ type: f.key ? "key" : "delta", timestamp: f.timestamp, data: f.data }));
      } else awaitingKey = true;
      i += 1;
      setTimeout(next, Math.max(0, begin + (i * 1000) / fps - performance.now()));
    };
    next();
  });
}

const quantile = (xs, q) => {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
};
// Frames per second between the first and the last of `moments`.
const rate = (moments) => (moments.length < 2 ? 0 : ((moments.length - 1) * 1000) / (moments.at(-1) - moments[0]));
// `count` frames over the time `moments` (the frames offered) span, one frame's time added: what
// a viewer saw move per second while the frames came.
const over = (count, moments, fps) => (moments.length === 0 ? 0 : (count * 1000) / (moments.at(-1) - moments[0] + 1000 / fps));
// For each draw, the time since its sample's moment in `from` (by timestamp).
function latencies(draws, from) {
  const at = new Map(from.map(([ts, t]) => [ts, t]));
  return draws.filter(([ts]) => at.has(ts)).map(([ts, t]) => t - at.get(ts));
}
// The longest time between two draws (a picture that stopped moving).
const longestStill = (draws) => draws.reduce((m, [, t], i) => (i === 0 ? 0 : Math.max(m, t - draws[i - 1][1])), 0);
const readTimes = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => l.split(" ").map(Number))
    : [];

const session = new Session(options);
const results = [];
try {
  const dir = tempDir("velkor-bench-preview-");
  session.defer(() => rmSync(dir, { recursive: true, force: true }));
  const { env } = androidEnv(session);
  const host = await session.startHost({ env });
  const context = await session.launchBrowser();
  await context.addInitScript(instrument);
  const { page, errors } = await openPage(context, host.url("/"));
  await page.setViewportSize({ width: 1280, height: 1000 });
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  if (!(await bounded(page.evaluate(() => typeof VideoDecoder !== "undefined"), 10000, "the decoder's presence"))) throw new Error("this Chromium has no VideoDecoder on the page");
  // The page's clock against this process's wall clock (the writer's): the smallest round trip's
  // offset, printed so a latency can be read against it.
  let offset = { trip: Infinity, ms: 0 };
  for (let i = 0; i < 20; i++) {
    const before = Date.now();
    const at = await bounded(page.evaluate(() => performance.timeOrigin + performance.now()), 10000, "the page's clock");
    const after = Date.now();
    if (after - before < offset.trip) offset = { trip: after - before, ms: at - (before + after) / 2 };
  }
  console.log(`the page's clock against the writer's: ${offset.ms.toFixed(1)} ms (round trip ${offset.trip} ms)`);
  await openLeftPanel(page, "simulator-preview");
  const panel = page.locator("[data-panel-content=simulator-preview]").getByTestId("sim-preview");
  const device = panel.locator("[data-testid=sim-device][data-id=emulator-5554]");
  await device.waitFor({ timeout: 30000 });

  for (const fps of [30, 60]) {
    const frames = fps * SECONDS;
    const file = h264(dir, frames, { width: WIDTH, height: HEIGHT, rate: fps, gop: fps * 10, bitrate: BITRATE });
    for (let round = 0; round < ROUNDS; round++) {
      const times = join(dir, `times-${fps}-${round}.txt`);
      const h = await helper(session, dir, file, { session: `${WIDTH}x${HEIGHT}`, fps, times });
      await bounded(
        page.evaluate(
          ([port, fps]) => {
            const b = window.__previewBench;
            Object.assign(b, { port, fps, capture: true, draws: [], frames: [], decoded: 0, config: null });
          },
          [h.port, fps],
        ),
        10000,
        "the page's reset",
      );
      await device.click();
      // Every frame written, then the page's draws still for a second (or the frames all drawn).
      await waitFor(() => readTimes(times).length === frames, `the writer's ${frames} frames at ${fps} fps`, SECONDS * 1000 + 60000, 250);
      await bounded(
        page.waitForFunction(
          (n) => {
            const b = window.__previewBench;
            const last = Math.max(b.draws.at(-1)?.[1] ?? 0, b.frames.at(-1)?.at ?? 0);
            return b.draws.length >= n || (last > 0 && performance.timeOrigin + performance.now() - last > 1000);
          },
          frames,
          { polling: 100, timeout: 20000 },
        ),
        25000,
        "the page's last draws",
      );
      const info = await panel.getByTestId("sim-info").textContent({ timeout: 2000 }).catch(() => "");
      const core = await bounded(
        page.evaluate(() => {
          const b = window.__previewBench;
          b.capture = false;
          return { draws: b.draws, arrived: b.frames.map((f) => [f.timestamp, f.at]), decoded: b.decoded, configured: b.config !== null };
        }),
        10000,
        "the page's draws",
      );
      await panel.getByTestId("sim-stop").click();
      await panel.getByTestId("sim-stop").waitFor({ state: "detached", timeout: 15000 });
      h.child.stdin.end();
      if (!core.configured || core.arrived.length === 0) throw new Error(`the page got no picture at ${fps} fps (it shows: ${info})`);
      const memoryRun = (feedRule) => bounded(page.evaluate(fromMemory, { fps, limitMs: SECONDS * 1000 + 30000, feedRule }), SECONDS * 1000 + 40000, "the memory run");
      const memory = await memoryRun(false);
      const ruled = await memoryRun(true);
      const written = readTimes(times);
      const writes = written.map(([, t]) => t);
      const r = {
        fps,
        written: written.length,
        writtenFps: rate(writes),
        arrived: core.arrived.length,
        arrival: latencies(core.arrived, written),
        decoded: core.decoded,
        drawn: core.draws.length,
        drawnFps: over(core.draws.length, writes, fps),
        latency: latencies(core.draws, written),
        memoryDrawn: memory.draws.length,
        memoryFps: over(memory.draws.length, memory.fed.map(([, t]) => t), fps),
        memoryLatency: latencies(memory.draws, memory.fed),
        ruledDrawn: ruled.draws.length,
        ruledFps: over(ruled.draws.length, ruled.fed.map(([, t]) => t), fps),
        still: longestStill(core.draws),
        memoryStill: longestStill(memory.draws),
        info,
      };
      results.push(r);
      const ms = (xs) => `median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms`;
      console.log(
        `${fps} fps round ${round + 1}: written ${r.written} at ${r.writtenFps.toFixed(1)} fps; ${r.arrived} reached the page (write→arrival ${ms(r.arrival)}, max ${Math.max(...r.arrival).toFixed(1)} ms), ` +
          `${r.decoded} decoded (${r.arrived - r.decoded} dropped by the feed rule), ${r.drawn} drawn: ${r.drawnFps.toFixed(1)} fps, write→draw ${ms(r.latency)}, max ${Math.max(...r.latency).toFixed(1)} ms, longest still picture ${r.still.toFixed(0)} ms; ` +
          `from memory ${r.memoryDrawn} drawn: ${r.memoryFps.toFixed(1)} fps, decode→draw ${ms(r.memoryLatency)}, longest still picture ${r.memoryStill.toFixed(0)} ms; from memory with the feed rule ${r.ruledDrawn} drawn: ${r.ruledFps.toFixed(1)} fps; ` +
          `ratio ${(r.drawnFps / r.memoryFps).toFixed(3)} (the panel showed "${r.info}")`,
      );
    }
  }
  if (errors.length) console.log(`page errors: ${errors.join("; ")}`);
  for (const fps of [30, 60]) {
    const rs = results.filter((r) => r.fps === fps);
    const all = rs.flatMap((r) => r.latency);
    const mem = rs.flatMap((r) => r.memoryLatency);
    const drawn = median(rs.map((r) => r.drawnFps));
    const memory = median(rs.map((r) => r.memoryFps));
    console.log(
      `device preview ${WIDTH}×${HEIGHT} at ${fps} fps: drawn ${drawn.toFixed(1)} fps through the core (${rs.map((r) => `${r.drawn}/${r.written}`).join(", ")} frames), ` +
        `${memory.toFixed(1)} fps from memory, ${median(rs.map((r) => r.ruledFps)).toFixed(1)} fps from memory with the feed rule; ratio ${(drawn / memory).toFixed(3)} (target ≥ 0.95); ` +
        `write→draw median ${quantile(all, 0.5).toFixed(1)} ms, p95 ${quantile(all, 0.95).toFixed(1)} ms; decode→draw from memory median ${quantile(mem, 0.5).toFixed(1)} ms, p95 ${quantile(mem, 0.95).toFixed(1)} ms`,
    );
  }
} finally {
  await session.close();
}
