// Where the page's main thread spends a 10 MB flood through a terminal pane: the DevTools
// protocol's CPU profile (JavaScript by its stack) and trace (the browser's own drawing work)
// taken from Enter until the line after the file is parsed, split into the steps output takes
// through the page. The profile's time is sampled, so each share is what the main thread was
// doing then; "idle" is the thread waiting for work. With --top N the N functions with the most
// time of their own follow, to tell what a step's time is spent on.
//
// With --slices the pane's writes into its widget follow: each slice's size, its wait for the
// widget's task (a frame drawn, messages taken in meanwhile), its parse, and the gap before the
// next, to tell a flood held up by its parsing from one waiting on its output.
//
//   node profile_terminal.mjs <velkor-testhost> <web folder> [runs] [--top N] [--bridge | --direct] [--slices]
import { Session, bounded } from "./harness.mjs";
import { benchArguments } from "./bench_stats.mjs";
import { directWidget, floodBridge, floodDirect, floodPane, prepare } from "./terminal_flood.mjs";

const topAt = process.argv.indexOf("--top");
const TOP = topAt > 0 ? Number(process.argv[topAt + 1]) : 0;
if (topAt > 0) process.argv.splice(topAt, 2);
// With --bridge the same output goes to a bare listener of the page instead, with no widget.
const bridgeAt = process.argv.indexOf("--bridge");
if (bridgeAt > 0) process.argv.splice(bridgeAt, 1);
// With --direct, the text written at once into a second widget of the pane's class, as the
// benchmark's other side does: the same steps, to hold the pane's against.
const directAt = process.argv.indexOf("--direct");
if (directAt > 0) process.argv.splice(directAt, 1);
async function floodDirectWidget(ready, around) {
  await directWidget(ready);
  await around.start();
  const ms = await floodDirect(ready.page);
  return { ms, stopped: await around.stop() };
}
const slicesAt = process.argv.indexOf("--slices");
if (slicesAt > 0) process.argv.splice(slicesAt, 1);

// Wraps the pane widget's write to log every slice: when it was handed over, when the widget's
// task reached it (the empty write queued just before it answers then) and when it was parsed.
async function logSlices(page, id) {
  await page.evaluate((id) => {
    const t = window.__VLKR_TERMINALS__.get(id);
    const write = t.write.bind(t);
    const log = (window.__sliceLog = []);
    t.write = (data, cb) => {
      if (data.length < 1024) return write(data, cb);
      const slice = { at: performance.now(), chars: data.length, began: 0, done: 0 };
      log.push(slice);
      write("", () => (slice.began = performance.now()));
      return write(data, () => {
        slice.done = performance.now();
        cb?.();
      });
    };
  }, id);
}

function printSlices(log) {
  let parse = 0;
  let waits = 0;
  let gaps = 0;
  const rows = log.map((w, i) => {
    parse += w.done - w.began;
    waits += w.began - w.at;
    const gap = i > 0 ? w.at - log[i - 1].done : 0;
    gaps += gap;
    return `${(w.at - log[0].at).toFixed(0)} ms: ${(w.chars / 1024).toFixed(0)} KiB, wait ${(w.began - w.at).toFixed(0)}, parse ${(w.done - w.began).toFixed(0)}, gap ${gap.toFixed(0)}`;
  });
  console.log(`  ${log.length} slices: parsing ${parse.toFixed(0)} ms, waiting for the widget ${waits.toFixed(0)} ms, between slices ${gaps.toFixed(0)} ms`);
  for (const row of rows) console.log(`    ${row}`);
}

const flood = bridgeAt > 0 ? floodBridge : directAt > 0 ? floodDirectWidget : floodPane;
const { runs: RUNS, options } = benchArguments("profile_terminal.mjs", 1);

// A sample's step is the first of these that any frame of its stack matches, looked for from the
// innermost frame out; names are the method names that minification keeps.
const STEPS = [
  ["JSON parse", (f) => f.functionName === "parse" && f.url === ""],
  ["output filter", (f) => /^(stripAnyMotionMode|heldTail|oscEnd|collect)$/.test(f.functionName) || f.className === "OutputFilter"],
  ["rendering", (f) => /^(_renderRows|renderRows|_innerRefresh|refreshRows|_refreshAnimationFrame|_fullRefresh|handleResize|_onRender|_renderFrame|_updateTextureAtlas|rasterizeGlyph|_drawToCache|_render|render)$/.test(f.functionName)],
  ["xterm.js parse", (f) => /^(_innerWrite|_action|parse|print|lineFeed|execute|_processInputData|scroll)$/.test(f.functionName)],
  ["batcher", (f) => /^(flush|tick|take|taken|scheduleFlush|push|writeTimed)$/.test(f.functionName)],
  ["message intake", (f) => /^(onmessage|_onMessage|deliver|receive)$/.test(f.functionName) || f.functionName.startsWith("on")],
];

function split(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const self = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const id = profile.samples[i];
    self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0));
  }
  const steps = new Map();
  const fns = new Map();
  let total = 0;
  for (const [id, us] of self) {
    total += us;
    const node = byId.get(id);
    const name = node.callFrame.functionName;
    let step;
    if (name === "(idle)") step = "idle";
    else if (name === "(garbage collector)") step = "garbage collection";
    else if (name === "(program)") step = "browser (style, layout, paint, tasks)";
    else {
      for (let at = id; at !== undefined && !step; at = parent.get(at)) {
        const f = byId.get(at).callFrame;
        step = STEPS.find(([, test]) => test(f))?.[0];
      }
      step ??= "other script";
    }
    steps.set(step, (steps.get(step) ?? 0) + us);
    // Natives are told apart by who calls them.
    const caller = node.callFrame.url === "" && parent.has(id) ? byId.get(parent.get(id)).callFrame : null;
    const from = caller ? ` from ${caller.functionName || "(anonymous)"} ${caller.url.split("/").pop()}:${caller.lineNumber}:${caller.columnNumber}` : "";
    const key = `${name || "(anonymous)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}:${node.callFrame.columnNumber}${from}`;
    fns.set(key, (fns.get(key) ?? 0) + us);
  }
  // Time under each entry point (a function the browser called: a message handler, a timer, a
  // frame callback), its callees included.
  const inclusive = new Map();
  const under = (id) => (self.get(id) ?? 0) + (byId.get(id).children ?? []).reduce((a, c) => a + under(c), 0);
  const root = profile.nodes.find((n) => !parent.has(n.id));
  for (const c of root.children ?? []) {
    const f = byId.get(c).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
    inclusive.set(key, (inclusive.get(key) ?? 0) + under(c));
  }
  return { steps, fns, total, entries: [...inclusive].sort((a, b) => b[1] - a[1]).slice(0, 12) };
}

// The browser's drawing work on the page's main thread, from the trace's events.
const DRAWING = new Set(["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "UpdateLayer", "HitTest"]);

async function traced(cdp) {
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] },
  });
  return async () => {
    const done = new Promise((r) => cdp.on("Tracing.tracingComplete", r));
    await cdp.send("Tracing.end");
    await done;
    // The page's main thread: of the renderers' main threads, the busiest.
    const mains = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}/${e.tid}`));
    const count = new Map();
    for (const e of events) if (e.ph === "X" && mains.has(`${e.pid}/${e.tid}`)) count.set(`${e.pid}/${e.tid}`, (count.get(`${e.pid}/${e.tid}`) ?? 0) + 1);
    const main = [...count].sort((a, b) => b[1] - a[1])[0]?.[0];
    const mine = events.filter((e) => e.ph === "X" && `${e.pid}/${e.tid}` === main);
    const sum = (pred) => mine.filter(pred).reduce((a, e) => a + (e.dur ?? 0), 0) / 1000;
    const byName = new Map();
    for (const e of mine) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
    return {
      byName: [...byName].sort((a, b) => b[1] - a[1]).slice(0, 14),
      tasksMs: sum((e) => e.name === "RunTask"),
      drawingMs: sum((e) => DRAWING.has(e.name)),
      frames: mine.filter((e) => e.name === "FireAnimationFrame").length,
    };
  };
}

async function once(run) {
  const session = new Session(options);
  try {
    return await bounded(
      (async () => {
        const ready = await prepare(session);
        const cdp = ready.page;
        if (slicesAt > 0 && flood === floodPane) await logSlices(cdp, ready.id);
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
        let endTrace;
        const result = await flood(ready, {
          start: async () => {
            endTrace = await traced(cdp);
            await cdp.send("Profiler.start");
          },
          stop: async () => {
            const { profile } = await cdp.send("Profiler.stop");
            return { profile, trace: await endTrace() };
          },
        });
        const slices = slicesAt > 0 && flood === floodPane ? await cdp.evaluate(() => window.__sliceLog) : null;
        return { ms: result.ms, renders: result.renders, slices, ...result.stopped };
      })(),
      180000,
      `profile run ${run}`,
    );
  } finally {
    await session.close();
  }
}

for (let i = 1; i <= RUNS; i++) {
  const { ms, renders, profile, trace, slices } = await once(i);
  const { steps, fns, total, entries } = split(profile);
  const pct = (us) => `${((100 * us) / total).toFixed(1)} %`;
  const drawn = renders === undefined ? "" : `, the screen drawn ${renders} times`;
  console.log(`run ${i}: ${ms.toFixed(0)} ms from Enter to the end${drawn}, ${(total / 1000).toFixed(0)} ms sampled`);
  for (const [step, us] of [...steps].sort((a, b) => b[1] - a[1])) {
    console.log(`  ${step.padEnd(40)} ${(us / 1000).toFixed(0).padStart(6)} ms  ${pct(us)}`);
  }
  console.log(
    `  trace: tasks ${trace.tasksMs.toFixed(0)} ms, of which drawing (style, layout, paint) ${trace.drawingMs.toFixed(0)} ms;` +
      ` ${trace.frames} animation frames`,
  );
  if (TOP > 0) {
    for (const [fn, us] of entries) console.log(`    entry ${(us / 1000).toFixed(1).padStart(8)} ms  ${fn}`);
    console.log(`  trace events (inclusive): ${trace.byName.map(([n, ms]) => `${n} ${ms.toFixed(0)}`).join(", ")}`);
    for (const [fn, us] of [...fns].sort((a, b) => b[1] - a[1]).slice(0, TOP)) {
      console.log(`    ${(us / 1000).toFixed(1).padStart(8)} ms  ${fn}`);
    }
  }
  if (slices?.length) printSlices(slices);
}
