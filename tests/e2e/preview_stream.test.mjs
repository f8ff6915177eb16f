// A live Android preview in the page against the core: the fake adb of tests/support/preview and
// the helper's two sockets played by video_writer.py from an x264 stream made here. The page
// decodes with Chromium's VideoDecoder (software H.264 in headless Chromium) and draws on its
// canvas; what the page sends comes back as the control socket's bytes.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";

import { tempDir } from "./harness.mjs";
import { androidEnv, h264 as stream, helper as writer } from "./preview_fakes.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { openLeftPanel, toolPage, until } from "./tool_fakes.mjs";

const WIDTH = 322;
const HEIGHT = 242;
const h264 = (dir, frames) => stream(dir, frames, { width: WIDTH, height: HEIGHT });
const helper = (s, dir, file, options = {}) => writer(s, dir, file, { session: `${WIDTH}x${HEIGHT}`, ...options });

// The control socket's messages: keycode (14 bytes), text (5 + n) and touch (32).
function controlMessages(buf) {
  const out = [];
  for (let i = 0; i < buf.length; ) {
    const type = buf[i];
    if (type === 0) {
      out.push({ key: buf.readUInt32BE(i + 2), action: buf[i + 1] === 0 ? "down" : "up" });
      i += 14;
    } else if (type === 1) {
      const n = buf.readUInt32BE(i + 1);
      out.push({ text: buf.subarray(i + 5, i + 5 + n).toString("utf8") });
      i += 5 + n;
    } else if (type === 2) {
      out.push({ touch: ["down", "up", "move"][buf[i + 1]], x: buf.readUInt32BE(i + 10), y: buf.readUInt32BE(i + 14), w: buf.readUInt16BE(i + 18), h: buf.readUInt16BE(i + 20) });
      i += 32;
    } else {
      out.push({ unknown: type });
      break;
    }
  }
  return out;
}

const panel = (page) => page.locator("[data-panel-content=simulator-preview]").getByTestId("sim-preview");
const text = (l) => l.textContent({ timeout: 200 }).catch(() => "");


// A digest of what the canvas shows, and its size.
const picture = (canvas) =>
  canvas.evaluate((c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) | 0;
    return { w: c.width, h: c.height, digest: h };
  });

async function startPage(s, { helperPort, clock = false }) {
  const { data, env } = androidEnv(s);
  const routes = { value: null };
  const { page, context, host, errors } = await toolPage(s, {
    clock,
    env,
    beforeReload: async (p) => (routes.value = await routeCommands(p, { rewrite: { sim_preview_start: (a) => ({ ...a, options: { ...a.options, port: helperPort } }) } })),
  });
  await openLeftPanel(page, "simulator-preview");
  const p = panel(page);
  await p.locator("[data-testid=sim-device][data-id=emulator-5554]").waitFor();
  return { page, context, host, errors, data, routes: routes.value, p };
}

export const tests = [
  {
    name: "a running emulator's moving pictures at their size with fps and codec; touch, Enter and text reach the helper; a second page at the window's address draws until Stop",
    async run(s) {
      const dir = tempDir("velkor-e2e-stream-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      const h = await helper(s, dir, h264(dir, 240));
      const { page, context, host, errors, routes, p } = await startPage(s, { helperPort: h.port });
      await p.locator("[data-testid=sim-device][data-id=emulator-5554]").click();
      await waitFor(() => routes.count("sim_preview_start") === 1, "the start");
      const { adb, ...options } = routes.of("sim_preview_start")[0].args.options;
      assert.match(adb, /\/platform-tools\/adb$/);
      assert.deepEqual(options, { serial: "emulator-5554", platform: "android", idb: null, maxSize: 1280, videoBitRate: 4000000, maxFps: 30, control: true });
      const info = p.getByTestId("sim-info");
      await until(p, async () => /· [1-9]\d* fps · server cached$/.test(await text(info)), "a frame rate", 30000);
      assert.match(await text(info), new RegExp(`^Android · Pixel 7 Pro · h264 · avc1\\.42[0-9A-F]{4} · ${WIDTH}×${HEIGHT} · [1-9]\\d* fps · server cached$`));
      const canvas = p.getByTestId("sim-canvas");
      const first = await picture(canvas);
      assert.deepEqual([first.w, first.h], [WIDTH, HEIGHT]);
      await until(p, async () => (await picture(canvas)).digest !== first.digest, "the picture moving");
      assert.equal(await p.getByTestId("sim-error").count(), 0);

      // A touch on the picture's right edge, then Enter and "a" with the canvas focused.
      const box = await canvas.evaluate((c) => {
        const r = c.getBoundingClientRect();
        const cs = getComputedStyle(c);
        return { right: r.right - parseFloat(cs.paddingRight) - parseFloat(cs.borderRightWidth), top: r.top + parseFloat(cs.paddingTop), height: r.height - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom) };
      });
      await page.mouse.move(box.right - 0.5, box.top + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "sim-canvas");
      await page.keyboard.press("Enter");
      await page.keyboard.press("a");
      await waitFor(() => controlMessages(h.control()).length >= 5, "the control messages");
      const sent = controlMessages(h.control());
      assert.deepEqual(sent.map((m) => (m.touch ? [m.touch, m.x, m.w, m.h] : m.key ? [m.action, m.key] : [m.text])), [
        ["down", WIDTH - 1, WIDTH, HEIGHT],
        ["up", WIDTH - 1, WIDTH, HEIGHT],
        ["down", 66],
        ["up", 66],
        ["a"],
      ]);
      assert.ok(Math.abs(sent[0].y - HEIGHT / 2) <= 1, `the touch's y ${sent[0].y}`);

      // The preview window's page attaches to the running preview and draws it.
      const second = await context.newPage();
      await second.goto(host.url("/", { simpreview: "1", session: "local", connection: "local" }));
      const sp = second.getByTestId("sim-preview");
      const sinfo = sp.getByTestId("sim-info");
      await until(sp, async () => new RegExp(`${WIDTH}×${HEIGHT} · [1-9]\\d* fps · server cached$`).test(await text(sinfo)), "the second page's frames", 30000);
      const scanvas = sp.getByTestId("sim-canvas");
      assert.deepEqual([(await picture(scanvas)).w, (await picture(scanvas)).h], [WIDTH, HEIGHT]);
      assert.equal(routes.count("sim_preview_start"), 1, "the second page starts nothing");

      await p.getByTestId("sim-stop").click();
      await waitFor(() => routes.count("sim_preview_stop") === 1, "the stop");
      await until(sp, async () => (await sp.getByTestId("sim-info").count()) === 0 && !(await scanvas.isVisible()), "the second page detached");
      assert.equal(await p.getByTestId("sim-info").count(), 0);
      assert.equal(await p.getByTestId("sim-stop").count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a stream that closes restarts once 1,200 ms later; closed again its error stays and no third start comes",
    async run(s) {
      const dir = tempDir("velkor-e2e-stream-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      const h = await helper(s, dir, h264(dir, 20), { fps: 60, hold: false });
      const { page, routes, p } = await startPage(s, { helperPort: h.port, clock: true });
      await page.clock.pauseAt(Date.now() + 1000);
      await p.locator("[data-testid=sim-device][data-id=emulator-5554]").click();
      const stage = p.getByTestId("sim-stage");
      await until(p, async () => (await text(stage)) === "stream lost — restarting once…", "the first loss", 30000);
      assert.equal(routes.count("sim_preview_start"), 1);
      await page.clock.runFor(1199);
      assert.equal(routes.count("sim_preview_start"), 1, "no start before 1,200 ms");
      await page.clock.runFor(1);
      await waitFor(() => routes.count("sim_preview_start") === 2, "the restart");
      await until(p, async () => (await text(p.getByTestId("sim-error"))) === "video stream closed", "the second loss", 30000);
      await page.clock.runFor(30_000);
      assert.equal(routes.count("sim_preview_start"), 2, "no third start");
      assert.equal(await text(p.getByTestId("sim-error")), "video stream closed");
    },
  },
  {
    name: "a helper that sends no frames gets one restart after 20 s",
    async run(s) {
      const dir = tempDir("velkor-e2e-stream-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      const h = await helper(s, dir, h264(dir, 0));
      const { page, routes, p } = await startPage(s, { helperPort: h.port, clock: true });
      await page.clock.pauseAt(Date.now() + 1000);
      await p.locator("[data-testid=sim-device][data-id=emulator-5554]").click();
      await waitFor(() => routes.count("sim_preview_start") === 1, "the start");
      await until(p, async () => (await p.getByTestId("sim-stop").count()) === 1, "the running preview");
      await page.clock.runFor(19_999);
      assert.equal(routes.count("sim_preview_start"), 1);
      await page.clock.runFor(1);
      await until(p, async () => (await text(p.getByTestId("sim-stage"))) === "stream lost — restarting once…", "the watchdog");
      await page.clock.runFor(1200);
      await waitFor(() => routes.count("sim_preview_start") === 2, "the restart");
      // The second run's own watchdog is set once its start is answered, which the page's clock
      // does not know of: it is moved on until that watchdog has fired.
      await until(
        p,
        async () => {
          await page.clock.runFor(1000);
          return (await text(p.getByTestId("sim-error"))) !== "";
        },
        "the second run's watchdog",
      );
      await page.clock.runFor(60_000);
      assert.equal(routes.count("sim_preview_start"), 2, "no third start");
      assert.equal(await text(p.getByTestId("sim-error")), "the device produced no video frames");
    },
  },
];
