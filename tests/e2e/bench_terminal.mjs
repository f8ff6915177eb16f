// Draining 10 MB of terminal output: `cat` of a 10 MB file in a terminal tab of the page (the
// core's pty, the bridge, the output filter and batcher, the widget), against the same widget
// class writing the same text directly in the same browser (no core, no bridge). Reports the
// time from Enter (or from the direct write) until the last line is on screen, and the peak
// JavaScript heap of the page meanwhile, each a median over fresh hosts and browsers.
//
//   node bench_terminal.mjs <velkor-testhost> <web folder> [runs]
import { rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { Session, bounded, openPage, tempDir, waitForInterface } from "./harness.mjs";

const [testhost, webDir, runsArg] = process.argv.slice(2);
if (!testhost || !webDir) {
  console.error("usage: node bench_terminal.mjs <velkor-testhost> <web folder> [runs]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 3);
const options = { testhost: resolve(testhost), webDir: resolve(webDir) };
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
  // The end is seen when the widget has parsed the line that follows the file.
  await page.evaluate(
    ([id, END]) => {
      const t = window.__VLKR_TERMINALS__.get(id);
      window.__benchDone = new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          const b = t.buffer.active;
          for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++) {
            if (b.getLine(y)?.translateToString(true) === END) {
              sub.dispose();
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
  const start = await page.evaluate(() => performance.now());
  await page.keyboard.press("Enter");
  const end = await page.evaluate(() => window.__benchDone);
  return { ms: end - start, peak: await heap.stop(), base: heap.base };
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

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function series(name, oneRun) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const session = new Session(options);
    try {
      results.push(await bounded(oneRun(session), 180000, `${name} run ${i + 1}`));
    } finally {
      await session.close();
    }
  }
  const ms = median(results.map((r) => r.ms));
  const mb = median(results.map((r) => r.peak)) / 1e6;
  const grew = median(results.map((r) => r.peak - r.base)) / 1e6;
  console.log(
    `${name.padEnd(34)} median ${ms.toFixed(0)} ms  (${(TOTAL / 1e6 / (ms / 1000)).toFixed(1)} MB/s)  peak heap ${mb.toFixed(1)} MB (+${grew.toFixed(1)} MB)  n=${RUNS}`,
  );
  return { ms, mb };
}

console.log(`draining ${TOTAL / 1e6} MB of output, headless Chromium, ${RUNS} runs each`);
const pane = await series("terminal pane (pty + bridge)", throughPane);
const plain = await series("xterm.js write, same bytes", direct);
console.log(`ratio pane / direct: time ${(pane.ms / plain.ms).toFixed(2)}  peak heap ${(pane.mb / plain.mb).toFixed(2)}`);
