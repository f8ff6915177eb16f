// Draining 10 MB of terminal output: `cat` of a 10 MB file in a terminal tab of the page (the
// core's pty, the bridge, the output filter and batcher, the widget), against the same widget
// class writing the same text directly in the same browser (no core, no bridge). Each run
// measures both, each on a fresh host and browser, one right after the other so that both see
// the same load of the machine, and prints their ratio; the medians follow. Beside them, the
// same output brought into the page by the bridge alone (no widget): the floor under the pane.
// Reported: the time from Enter (or from the direct write) until the last line is on screen,
// the peak JavaScript heap of the page meanwhile, and for the pane the longest wait between two
// frames (the page stays responsive while it drains).
//
//   node bench_terminal.mjs <velkor-testhost> <web folder> [runs]
import { rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { Session, bounded, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";

const { runs: RUNS, options } = benchArguments("bench_terminal.mjs", 3);
const TOTAL = 10 * 1000 * 1000;
const END = "BENCH-END";

// 10 MB of 79-character lines of printable text, the same every run.
function payload() {
  const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+!@#$%^&*()[]";
  const lines = [];
  let size = 0;
  for (let i = 0; size < TOTAL; i++) {
    const l = `${String(i).padStart(8, "0")} ${line.slice(0, 70)}\n`;
    lines.push(l);
    size += l.length;
  }
  return lines.join("").slice(0, TOTAL);
}

// Samples the page's JavaScript heap through the DevTools protocol until stopped.
async function heapSampler(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("HeapProfiler.collectGarbage").catch(() => {});
  let peak = 0;
  let running = true;
  const loop = (async () => {
    while (running) {
      const { metrics } = await cdp.send("Performance.getMetrics");
      const used = metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
      peak = Math.max(peak, used);
      await new Promise((r) => setTimeout(r, 25));
    }
  })();
  const base = peak || (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize").value;
  return {
    base,
    async stop() {
      running = false;
      await loop;
      return peak;
    },
  };
}

async function prepare(session) {
  const home = tempDir("velkor-bench-home-");
  session.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), "PS1='vk$ '\nunset PROMPT_COMMAND\n");
  const text = payload();
  writeFileSync(join(home, "ten.txt"), text);
  const host = await session.startHost({ env: { SHELL: "/bin/bash", HOME: home } });
  const context = await session.launchBrowser();
  const { page } = await openPage(context, host.url("/"));
  await waitForInterface(page);
  const id = await (
    await page.waitForFunction(() => {
      const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
      const id = el?.getAttribute("data-terminal-id");
      return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
    })
  ).jsonValue();
  await page.waitForFunction((id) => {
    const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
    return b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ");
  }, id);
  return { home, text, context, page, id };
}

async function throughPane(session) {
  const { home, context, page, id } = await prepare(session);
  // The end is seen when the widget has parsed the line that follows the file. Frames are
  // counted meanwhile, with the longest gap between two of them.
  await page.evaluate(
    ([id, END]) => {
      const t = window.__VLKR_TERMINALS__.get(id);
      const frames = { last: 0, longest: 0, running: true };
      window.__benchFrames = frames;
      const tick = (now) => {
        if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
        frames.last = now;
        if (frames.running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.__benchDone = new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          const b = t.buffer.active;
          for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++) {
            if (b.getLine(y)?.translateToString(true) === END) {
              sub.dispose();
              frames.running = false;
              resolve(performance.now());
            }
          }
        });
      });
    },
    [id, END],
  );
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type(`cat ${join(home, "ten.txt")}; echo ${END}`);
  const heap = await heapSampler(context, page);
  const start = await page.evaluate(() => {
    window.__benchFrames.longest = 0;
    return performance.now();
  });
  await page.keyboard.press("Enter");
  const end = await page.evaluate(() => window.__benchDone);
  const longestFrameMs = await page.evaluate(() => window.__benchFrames.longest);
  return { ms: end - start, peak: await heap.stop(), base: heap.base, longestFrameMs };
}

// The same `cat` through the core and the bridge into a bare listener of the page, with no widget
// and nothing else to do: what the page's socket alone takes to bring the output in, the least
// the pane can take.
async function bridgeAlone(session) {
  const { home, page } = await prepare(session);
  const ms = await page.evaluate(async ([file, END]) => {
    const bridge = window.__VLKR__;
    const id = `bench-${Date.now()}`;
    let start = 0;
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    let tail = "";
    const unlisten = await bridge.listen("pty-output", (e) => {
      if (e.payload?.session_id !== id || start === 0) return;
      tail = (tail + e.payload.data).slice(-64);
      if (tail.includes(`\n${END}\r\n`)) finish(performance.now());
    });
    await bridge.invoke("pty_start", { id, shell: "/bin/bash", cols: 150, rows: 40 });
    await new Promise((r) => setTimeout(r, 1000));
    start = performance.now();
    await bridge.invoke("pty_input", { id, data: `cat ${file}; echo ${END}\r` });
    const end = await finished;
    unlisten();
    return end - start;
  }, [join(home, "ten.txt"), END]);
  return { ms };
}

async function direct(session) {
  const { text, context, page, id } = await prepare(session);
  // A second widget of the same class and options, beside the pane's, fed the whole text at once.
  await page.evaluate(
    ([id, text]) => {
      const pane = window.__VLKR_TERMINALS__.get(id);
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;inset:0;z-index:100;background:#000";
      document.body.appendChild(host);
      const keys = ["cursorBlink", "fontSize", "fontFamily", "scrollback", "smoothScrollDuration", "allowProposedApi",
        "drawBoldTextInBrightColors", "minimumContrastRatio", "convertEol", "allowTransparency", "theme"];
      const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
      t.open(host);
      t.resize(pane.cols, pane.rows);
      window.__direct = { t, text };
    },
    [id, text],
  );
  const heap = await heapSampler(context, page);
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const { t, text } = window.__direct;
        const start = performance.now();
        t.write(text, () => resolve(performance.now() - start));
      }),
  );
  return { ms, peak: await heap.stop(), base: heap.base };
}

// One fresh host and browser for one measurement.
async function once(name, oneRun, run) {
  const session = new Session(options);
  try {
    return await bounded(oneRun(session), 180000, `${name} run ${run}`);
  } finally {
    await session.close();
  }
}

const mb = (bytes) => (bytes / 1e6).toFixed(1);
const rate = (ms) => (TOTAL / 1e6 / (ms / 1000)).toFixed(1);

console.log(`draining ${TOTAL / 1e6} MB of output, headless Chromium, ${RUNS} runs, pane and direct side by side`);
const runs = [];
for (let i = 1; i <= RUNS; i++) {
  const pane = await once("terminal pane", throughPane, i);
  const plain = await once("xterm.js write", direct, i);
  const socket = await once("bridge alone", bridgeAlone, i);
  runs.push({ pane, plain, socket, ratio: pane.ms / plain.ms });
  console.log(
    `run ${i}: pane ${pane.ms.toFixed(0)} ms (${rate(pane.ms)} MB/s, longest frame ${pane.longestFrameMs.toFixed(0)} ms)` +
      `  direct ${plain.ms.toFixed(0)} ms (${rate(plain.ms)} MB/s)  ratio ${(pane.ms / plain.ms).toFixed(2)}` +
      `  |  bridge alone ${socket.ms.toFixed(0)} ms (${rate(socket.ms)} MB/s)`,
  );
}
const pick = (f) => median(runs.map(f));
console.log(
  `median: pane ${pick((r) => r.pane.ms).toFixed(0)} ms  direct ${pick((r) => r.plain.ms).toFixed(0)} ms` +
    `  ratio ${pick((r) => r.ratio).toFixed(2)}  longest frame ${pick((r) => r.pane.longestFrameMs).toFixed(0)} ms` +
    `  bridge alone ${pick((r) => r.socket.ms).toFixed(0)} ms`,
);
console.log(
  `peak heap: pane ${mb(pick((r) => r.pane.peak))} MB (+${mb(pick((r) => r.pane.peak - r.pane.base))} MB)` +
    `  direct ${mb(pick((r) => r.plain.peak))} MB (+${mb(pick((r) => r.plain.peak - r.plain.base))} MB)` +
    `  ratio ${(pick((r) => r.pane.peak) / pick((r) => r.plain.peak)).toFixed(2)}`,
);
