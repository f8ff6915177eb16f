// Agent mode under a long answer and a long diff, each against a bare <pre> in the same page and
// run, so both see the same load of the machine.
// - Streaming: a stand-in agent (tests/fixtures/agents/bin/fake-agent, linked as claude) prints a
//   200 KB markdown answer as 20,000 text-delta lines of OpenCode's part shape (the form the
//   core's parser reads for Claude Code too), a short pause every 100 lines as a model streams.
//   The chat runs the turn from its composer; then the page runs the same turn itself and
//   appends the deltas of its own request id to a <pre>. Reported for each: p95 and longest
//   time between two animation frames while the answer streams, the main thread's busy time
//   (the DevTools protocol's task duration) and the long tasks (over 50 ms) seen. Targets: p95
//   at most 16 ms, no task over 50 ms.
// - A 10,000-row unified diff: the chat's tool steps carry at most 8,000 characters of a tool's
//   output, so no turn brings a diff that long; the renderer's DiffView is built from the
//   sources and mounted in the page directly. Reported: the first draw (mount to the next frame
//   painted) and the frames while its body scrolls to the end, against a <pre> of the same text
//   with the same height.
//
//   node bench_agent.mjs <velkor-testhost> <web folder> [runs]
import { rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

import { agentHome, agentPage, prompt } from "./agents.mjs";
import { Session, bounded, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");

const { runs: RUNS, options } = benchArguments("bench_agent.mjs", 3);

const DELTAS = 20000;
const ANSWER_BYTES = 200 * 1000;
const DIFF_ROWS = 10000;
const END_MARK = "ANSWER-END-7f3c";

// 200 KB of the markdown agents write: headings, paragraphs with inline code, bold and links,
// lists, fenced code and pipe tables, the same every run, ending in a mark the page looks for.
function answer() {
  const blocks = [];
  let size = 0;
  for (let i = 0; size < ANSWER_BYTES; i++) {
    let b;
    switch (i % 6) {
      case 0:
        b = `## Step ${i}: the \`module_${i}\` layer\n`;
        break;
      case 1:
        b = `The function **handle_${i}** reads the \`config\` key and returns early when the value is empty; see [the notes](https://example.test/notes/${i}) for the reasons behind it and the edge cases it covers.\n`;
        break;
      case 2:
        b = `- first item ${i} with \`code\`\n- second item, **bold** words\n  - nested item ${i}\n- third item\n`;
        break;
      case 3:
        b = "```ts\n" + `export function step${i}(input: string): number {\n  const parts = input.split(",");\n  return parts.length * ${i};\n}\n` + "```\n";
        break;
      case 4:
        b = `| name | value | note |\n| --- | --- | --- |\n| a${i} | ${i} | first |\n| b${i} | ${i * 2} | second |\n`;
        break;
      default:
        b = `> A quoted remark number ${i}, kept short.\n`;
    }
    blocks.push(b);
    size += b.length + 1;
  }
  return `${blocks.join("\n").slice(0, ANSWER_BYTES - END_MARK.length - 2)}\n\n${END_MARK}`;
}

// The answer as the stand-in's scenario: DELTAS text-delta lines, code points never split.
function scenario(text) {
  const chars = [...text];
  const per = chars.length / DELTAS;
  const lines = [];
  for (let i = 0; i < DELTAS; i++) {
    const delta = chars.slice(Math.round(i * per), Math.round((i + 1) * per)).join("");
    lines.push(JSON.stringify({ type: "message.part.updated", properties: { part: { id: "prt_1", type: "text", delta } } }));
    if (i % 100 === 99) lines.push("@sleep 0.01");
  }
  return `${lines.join("\n")}\n`;
}

// Records, from the first "cli-continue-step" of a request until its "done", the time between
// animation frames and the long tasks; `forRequest` null takes any request (the chat's own id
// is not known to the page). With `settledText`, the window lasts until a toast shows that text:
// the chat's end of a turn (the run command's answer put in place of the live steps) comes
// after the last step and must count too.
async function armStreamProbe(page, forRequest, settledText = null) {
  await page.evaluate(async ([forRequest, settledText]) => {
    const m = { frames: [], tasks: [], first: 0, end: 0, events: 0 };
    window.__bench = m;
    let resolveDone;
    m.done = new Promise((r) => (resolveDone = r));
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (m.first && !m.end) m.tasks.push({ ms: e.duration, at: e.startTime - m.first });
    });
    observer.observe({ type: "longtask" });
    let last = 0;
    let doneSeen = false;
    const settled = () =>
      !settledText || [...document.querySelectorAll(".vk-toast")].some((el) => el.textContent.includes(settledText));
    const tick = (now) => {
      if (m.first && last) m.frames.push(now - last);
      last = now;
      if (doneSeen && !m.end && settled()) {
        m.end = now;
        resolveDone();
      }
      if (!m.end) requestAnimationFrame(tick);
      else observer.disconnect();
    };
    requestAnimationFrame(tick);
    m.unlisten = await window.__VLKR__.listen("cli-continue-step", (e) => {
      const p = e.payload ?? {};
      if (forRequest && p.requestId !== forRequest) return;
      if (!m.first) m.first = performance.now();
      m.events++;
      // The end is taken in the next frame, so the drawing of the last step counts.
      if (p.op === "done") doneSeen = true;
    });
  }, [forRequest, settledText]);
}

// The page's refresh interval when nothing happens: the floor of every frame time measured here.
async function idleFrame(page) {
  return page.evaluate(async () => {
    const frames = [];
    let last = await new Promise((r) => requestAnimationFrame(r));
    while (frames.length < 60) {
      const now = await new Promise((r) => requestAnimationFrame(r));
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    return frames[frames.length >> 1];
  });
}

async function collectStream(page) {
  return page.evaluate(async () => {
    const m = window.__bench;
    await m.done;
    m.unlisten();
    return { frames: m.frames, tasks: m.tasks, ms: m.end - m.first, events: m.events };
  });
}

// The main thread's busy time between two readings of the DevTools protocol's metrics (taken from
// the prompt to the end, so it may exceed the window the frames are taken in).
async function taskClock(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const read = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return (metrics.find((x) => x.name === "TaskDuration")?.value ?? 0) * 1000;
  };
  return { read };
}

function p95(xs) {
  if (xs.length === 0) return 0;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))];
}

function frameFigures(sample, busyMs) {
  return {
    p95: p95(sample.frames),
    longestFrame: Math.max(0, ...sample.frames),
    longTasks: sample.tasks.length,
    longestTask: Math.max(0, ...sample.tasks.map((t) => t.ms)),
    // Where the long tasks fell, in ms from the first step, for profiling.
    taskTimes: sample.tasks.map((t) => `${t.ms.toFixed(0)}@${t.at.toFixed(0)}`).join(" "),
    busyMs,
    ms: sample.ms,
    events: sample.events,
    frames: sample.frames.length,
  };
}

async function streamRun(run) {
  const s = new Session(options);
  try {
    return await bounded(
      (async () => {
        const { home, repo } = agentHome(s, { claude: FAKE_AGENT });
        const dir = tempDir("velkor-bench-agent-");
        s.defer(() => rmSync(dir, { recursive: true, force: true }));
        const file = join(dir, "answer.scenario");
        writeFileSync(file, scenario(answer()));
        const host = await s.startHost({ env: { HOME: home, FAKE_SCENARIO: file } });
        const { page } = await agentPage(s, host, { home, repo });
        const context = page.context();
        const clock = await taskClock(context, page);

        const idle = await idleFrame(page);
        // The chat, from its composer.
        await armStreamProbe(page, null, "replied");
        let before = await clock.read();
        await prompt(page, `Explain the layers (run ${run})`);
        const chatSample = await collectStream(page);
        const chatBusy = (await clock.read()) - before;
        await page.waitForFunction((mark) => document.querySelector("[data-testid=chat-view]")?.textContent.includes(mark), END_MARK, {
          timeout: 60000,
        });
        await page.waitForTimeout(500);

        // The same turn, run by the page into a bare <pre> over the chat.
        const requestId = `bench-pre-${run}`;
        await page.evaluate(() => {
          const pre = document.createElement("pre");
          pre.id = "bench-pre";
          pre.style.cssText = "position:fixed;inset:0;z-index:1000;margin:0;overflow:auto;background:#111;color:#ddd";
          pre.append(document.createTextNode(""));
          document.body.append(pre);
        });
        await armStreamProbe(page, requestId);
        await page.evaluate((requestId) => {
          const pre = document.getElementById("bench-pre");
          const text = pre.firstChild;
          let follow = false;
          window.__VLKR__.listen("cli-continue-step", (e) => {
            const p = e.payload ?? {};
            if (p.requestId !== requestId || p.kind !== "assistant" || typeof p.delta !== "string") return;
            text.appendData(p.delta);
            // Kept at its end as the chat is, once a frame.
            if (!follow) {
              follow = true;
              requestAnimationFrame(() => {
                follow = false;
                pre.scrollTop = pre.scrollHeight;
              });
            }
          });
        }, requestId);
        before = await clock.read();
        const [preSample] = await Promise.all([
          collectStream(page),
          page.evaluate(
            ([requestId, path]) =>
              window.__VLKR__.invoke("cli_continue_session", { requestId, agent: "claude", path, message: "Explain the layers" }),
            [requestId, repo],
          ),
        ]);
        const preBusy = (await clock.read()) - before;
        const preText = await page.evaluate(() => document.getElementById("bench-pre").textContent);
        if (!preText.endsWith(END_MARK)) throw new Error(`the <pre> got ${preText.length} characters, not the whole answer`);
        return { idle, chat: frameFigures(chatSample, chatBusy), pre: frameFigures(preSample, preBusy) };
      })(),
      240000,
      `stream run ${run}`,
    );
  } finally {
    await s.close();
  }
}

// One file of DIFF_ROWS line rows in hunks of 1,000: runs of context, removals and additions.
function bigDiff() {
  const out = ["diff --git a/src/big.ts b/src/big.ts", "--- a/src/big.ts", "+++ b/src/big.ts"];
  let oldNo = 1;
  let newNo = 1;
  for (let h = 0; h < DIFF_ROWS / 1000; h++) {
    const rows = [];
    let olds = 0;
    let news = 0;
    for (let i = 0; i < 1000; i++) {
      const n = h * 1000 + i;
      const k = i % 10;
      if (k < 6) {
        rows.push(` const value${n} = compute(${n}, "context line");`);
        olds++;
        news++;
      } else if (k < 8) {
        rows.push(`-const value${n} = legacy(${n}, "removed line");`);
        olds++;
      } else {
        rows.push(`+const value${n} = compute(${n}, "added line", { strict: true });`);
        news++;
      }
    }
    out.push(`@@ -${oldNo},${olds} +${newNo},${news} @@ hunk ${h}`, ...rows);
    oldNo += olds + 20;
    newNo += news + 20;
  }
  return `${out.join("\n")}\n`;
}

// The renderer's DiffView and React, built from the web sources as one script for the page. The
// entry is a virtual module placed among the sources, so it shares their React.
async function diffViewBundle() {
  const requireWeb = createRequire(join(options.webDir, "package.json"));
  const vite = await import(pathToFileURL(requireWeb.resolve("vite")).href);
  const react = (await import(pathToFileURL(requireWeb.resolve("@vitejs/plugin-react")).href)).default;
  const entry = join(options.webDir, "src", "__bench_diff_entry.tsx");
  const code = `
    import { createElement } from "react";
    import { flushSync } from "react-dom";
    import { createRoot } from "react-dom/client";
    import i18next from "i18next";
    import { initReactI18next } from "react-i18next";
    import { DiffView } from "./agent/render/DiffView";
    i18next.use(initReactI18next).init({ lng: "en", resources: {} });
    window.__benchDiff = (host, text) => {
      const root = createRoot(host);
      flushSync(() => root.render(createElement(DiffView, { text })));
      return root;
    };`;
  const result = await vite.build({
    configFile: false,
    root: options.webDir,
    logLevel: "warn",
    plugins: [
      react(),
      {
        name: "bench-entry",
        resolveId: (id) => (id === entry ? entry : null),
        load: (id) => (id === entry ? code : null),
      },
    ],
    build: {
      write: false,
      minify: true,
      cssCodeSplit: false,
      rollupOptions: { input: entry, output: { format: "iife" } },
    },
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const js = outputs.find((o) => o.type === "chunk")?.code;
  const css = outputs.filter((o) => o.type === "asset" && o.fileName.endsWith(".css")).map((o) => String(o.source)).join("\n");
  if (!js) throw new Error("the DiffView bundle has no script");
  return { js, css };
}

// Mount to the next painted frame, then the frames while the body scrolls to its end in steps
// of a third of its height.
async function diffSide(page, kind, text) {
  return page.evaluate(
    async ([kind, text, rows]) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;left:0;top:0;width:1200px;z-index:1000;background:#111";
      document.body.append(host);
      await frame();
      await frame();
      const start = performance.now();
      let scroller;
      if (kind === "diff") {
        window.__benchDiff(host, text);
        scroller = host.querySelector("[data-testid=diff-body]");
      } else {
        const pre = document.createElement("pre");
        pre.style.cssText = "margin:0;max-height:420px;overflow:auto";
        pre.textContent = text;
        host.append(pre);
        scroller = pre;
      }
      // The frame in which the first drawing is painted has begun when this callback runs; the
      // paint follows it, and a task posted from it runs after that paint.
      await frame();
      await new Promise((r) => setTimeout(r, 0));
      const firstDraw = performance.now() - start;
      const rowsDrawn = host.querySelectorAll("[data-diff-row]").length;
      const frames = [];
      let last = await frame();
      const stepPx = Math.max(1, Math.floor(scroller.clientHeight / 3));
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        scroller.scrollTop += stepPx;
        const now = await frame();
        frames.push(now - last);
        last = now;
      }
      const lastRowDrawn = kind !== "diff" || host.textContent.includes(`value${rows - 1} =`);
      host.remove();
      return { firstDraw, frames, rowsDrawn, lastRowDrawn };
    },
    [kind, text, DIFF_ROWS],
  );
}

async function diffRun(run, bundle) {
  const s = new Session(options);
  try {
    return await bounded(
      (async () => {
        const host = await s.startHost();
        // The page's policy admits only its own scripts; the benchmark's is given inline.
        const context = await s.launchBrowser({ bypassCSP: true });
        const { page } = await openPage(context, host.url("/"));
        await waitForInterface(page);
        if (bundle.css) await page.addStyleTag({ content: bundle.css });
        await page.addScriptTag({ content: bundle.js });
        const text = bigDiff();
        // Taking turns, the side that goes first changing each run.
        const order = run % 2 ? ["diff", "pre"] : ["pre", "diff"];
        const got = {};
        for (const kind of order) got[kind] = await diffSide(page, kind, text);
        if (!got.diff.lastRowDrawn) throw new Error("the diff's last row was never drawn while it scrolled");
        const fig = (x) => ({ firstDraw: x.firstDraw, p95: p95(x.frames), longest: Math.max(0, ...x.frames), frames: x.frames.length, rowsDrawn: x.rowsDrawn });
        return { diff: fig(got.diff), pre: fig(got.pre) };
      })(),
      180000,
      `diff run ${run}`,
    );
  } finally {
    await s.close();
  }
}

const f0 = (x) => x.toFixed(0);
const f1 = (x) => x.toFixed(1);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");

console.log(`agent chat streaming ${ANSWER_BYTES / 1000} KB as ${DELTAS} deltas, headless Chromium, ${RUNS} runs, chat and <pre> in the same page`);
const streams = [];
for (let i = 1; i <= RUNS; i++) {
  const r = await streamRun(i);
  streams.push(r);
  const { chat, pre } = r;
  console.log(
    `run ${i}: refresh ${f1(r.idle)} ms; chat p95 ${f1(chat.p95)} ms (longest ${f0(chat.longestFrame)}), busy ${f0(chat.busyMs)} ms of ${f0(chat.ms)}` +
      ` (${f1(chat.busyMs / Math.max(1, chat.frames))} ms a frame), ` +
      `long tasks ${chat.longTasks}${chat.longTasks ? ` (ms@ms from the first step: ${chat.taskTimes})` : ""}, ${chat.events} events` +
      `  |  <pre> p95 ${f1(pre.p95)} ms (longest ${f0(pre.longestFrame)}), busy ${f0(pre.busyMs)} ms of ${f0(pre.ms)}, ` +
      `long tasks ${pre.longTasks}, ${pre.events} events` +
      `  |  ratios p95 ${ratio(chat.p95, pre.p95)} busy ${ratio(chat.busyMs, pre.busyMs)}`,
  );
}
const pickS = (f) => median(streams.map(f));
const chatP95 = pickS((r) => r.chat.p95);
const worstTask = Math.max(...streams.map((r) => r.chat.longestTask));
console.log(
  `median: chat p95 ${f1(chatP95)} ms  <pre> p95 ${f1(pickS((r) => r.pre.p95))} ms  ratio ${ratio(chatP95, pickS((r) => r.pre.p95))}` +
    `  busy ${f0(pickS((r) => r.chat.busyMs))} ms against ${f0(pickS((r) => r.pre.busyMs))} ms  ratio ${ratio(pickS((r) => r.chat.busyMs), pickS((r) => r.pre.busyMs))}`,
);
// Frame times are measured between animation frames, so an idle page shows its refresh interval
// (16.7 ms at 60 Hz): the p95 target is met when no more than 5 % of the frames outlast it (1 ms
// of jitter allowed).
const refresh = pickS((r) => r.idle);
const p95Met = chatP95 <= Math.max(16, refresh) + 1;
console.log(
  `targets: p95 <= 16 ms ${p95Met ? "met" : "MISSED"} (${f1(chatP95)} ms, refresh interval ${f1(refresh)} ms);` +
    ` no task over 50 ms ${worstTask === 0 ? "met" : `MISSED (longest ${f0(worstTask)} ms)`}`,
);

console.log(`\n${DIFF_ROWS}-row diff in the renderer's DiffView against a <pre> of the same text, ${RUNS} runs`);
const bundle = await diffViewBundle();
const diffs = [];
for (let i = 1; i <= RUNS; i++) {
  const r = await diffRun(i, bundle);
  diffs.push(r);
  const { diff, pre } = r;
  console.log(
    `run ${i}: first draw ${f1(diff.firstDraw)} ms against ${f1(pre.firstDraw)} ms (${ratio(diff.firstDraw, pre.firstDraw)}),` +
      ` scroll p95 ${f1(diff.p95)} ms (longest ${f0(diff.longest)}, ${diff.frames} frames) against ${f1(pre.p95)} ms` +
      ` (longest ${f0(pre.longest)}, ${pre.frames} frames) (${ratio(diff.p95, pre.p95)}); ${diff.rowsDrawn} rows drawn first`,
  );
}
const pickD = (f) => median(diffs.map(f));
console.log(
  `median: first draw ${f1(pickD((r) => r.diff.firstDraw))} ms against ${f1(pickD((r) => r.pre.firstDraw))} ms` +
    ` ratio ${ratio(pickD((r) => r.diff.firstDraw), pickD((r) => r.pre.firstDraw))}` +
    `  scroll p95 ${f1(pickD((r) => r.diff.p95))} ms against ${f1(pickD((r) => r.pre.p95))} ms` +
    ` ratio ${ratio(pickD((r) => r.diff.p95), pickD((r) => r.pre.p95))}`,
);
