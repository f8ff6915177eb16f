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
// Then a keystroke's echo: keys typed into the pane's shell, each from its keydown until its echo
// is drawn (the frame that drew it done), with the cursor blink on (the setting's default) and
// off, idle and while a second pane of the same tab floods (`cat` of the text without end);
// beside each, the widget's draw of the rows in that frame and its parse of the echo, so the
// wait for a frame shows apart. Beside each, in the same page and load, the reference: a widget
// of the pane's class and options over the pane, writing back each key at once (echoWidget).
//
//   node bench_terminal.mjs <velkor-testhost> <web folder> [runs] [flood|echo]
import { Session, bounded } from "./harness.mjs";
import { benchArguments, median, percentile } from "./bench_stats.mjs";
import { TOTAL, directWidget, echoKeys, echoWidget, floodBridge, floodDirect, floodForever, floodPane, prepare, splitPane } from "./terminal_flood.mjs";

const { runs: RUNS, options } = benchArguments("bench_terminal.mjs", 3);
const PART = process.argv[5] ?? "all";

// Samples the page's JavaScript heap through the DevTools protocol until stopped.
async function heapSampler(page) {
  const cdp = page;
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

async function throughPane(session) {
  const ready = await prepare(session);
  let heap;
  const { ms, longestFrameMs, stopped } = await floodPane(ready, {
    start: async () => (heap = await heapSampler(ready.page)),
    stop: () => heap.stop(),
  });
  return { ms, peak: stopped, base: heap.base, longestFrameMs };
}

async function bridgeAlone(session) {
  return floodBridge(await prepare(session));
}

async function direct(session) {
  const ready = await prepare(session);
  await directWidget(ready);
  const heap = await heapSampler(ready.page);
  const ms = await floodDirect(ready.page);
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

async function floodRuns() {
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
}

// One page: the keys idle, then beside a flood in a second pane of the tab.
async function echoes(session, blink) {
  const ready = await prepare(session);
  const setBlink = (id) => page.evaluate(([id, on]) => (window.__VLKR_TERMINALS__.get(id).options.cursorBlink = on), [id, blink]);
  const { page } = ready;
  await setBlink(ready.id);
  await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).focus(), ready.id);
  const idle = await echoKeys(ready, { keys: KEYS });
  const reference = async () => {
    const remove = await echoWidget(ready);
    const r = await echoKeys(ready, { keys: KEYS, reference: true });
    await remove();
    return r;
  };
  const idleRef = await reference();
  const other = await splitPane(ready);
  await setBlink(other);
  await floodForever(ready, other);
  // The flood under way in the other pane.
  await new Promise((r) => setTimeout(r, 1000));
  const flood = await echoKeys(ready, { keys: KEYS });
  const floodRef = await reference();
  return { idle, flood, idleRef, floodRef };
}

const KEYS = 30;

async function echoRuns() {
  console.log(`keystroke echo in the pane, key to echo drawn, ${KEYS} keys 60 ms apart after 5 uncounted, ${RUNS} runs (target: median <= 8 ms, p95 <= 17 ms)`);
  const all = {};
  for (const key of ["on", "off"]) for (const side of ["", "Ref"]) all[key + side] = { idle: [], flood: [] };
  const line = (name, r) =>
    `${name} drawn p50 ${median(r.drawn).toFixed(1)} p95 ${percentile(r.drawn, 0.95).toFixed(1)} ms` +
    ` (rows drawn p50 ${median(r.rendered).toFixed(1)}, parsed p50 ${median(r.parsed).toFixed(1)})`;
  for (let i = 1; i <= RUNS; i++) {
    const parts = [];
    for (const blink of [true, false]) {
      const r = await once(`echo, blink ${blink ? "on" : "off"}`, (s) => echoes(s, blink), i);
      const key = blink ? "on" : "off";
      all[key].idle.push(r.idle);
      all[key].flood.push(r.flood);
      all[key + "Ref"].idle.push(r.idleRef);
      all[key + "Ref"].flood.push(r.floodRef);
      parts.push(`blink ${key}: pane ${line("idle", r.idle)}; ${line("beside a flood", r.flood)}`);
      parts.push(`blink ${key}: reference ${line("idle", r.idleRef)}; ${line("beside a flood", r.floodRef)}`);
    }
    console.log(`run ${i}:\n  ${parts.join("\n  ")}`);
  }
  const pool = (rs, f) => rs.flatMap((r) => r[f]);
  for (const key of ["on", "off"]) {
    for (const when of ["idle", "flood"]) for (const side of ["", "Ref"]) {
      const rs = all[key + side][when];
      console.log(
        `all runs, blink ${key}, ${when === "idle" ? "idle" : "beside a flood"}, ${side ? "reference" : "pane     "}: drawn p50 ${median(pool(rs, "drawn")).toFixed(1)}` +
          ` p95 ${percentile(pool(rs, "drawn"), 0.95).toFixed(1)} ms, rows drawn p50 ${median(pool(rs, "rendered")).toFixed(1)}` +
          ` p95 ${percentile(pool(rs, "rendered"), 0.95).toFixed(1)} ms, parsed p50 ${median(pool(rs, "parsed")).toFixed(1)} ms`,
      );
    }
  }
}

if (PART !== "echo") await floodRuns();
if (PART !== "flood") await echoRuns();
