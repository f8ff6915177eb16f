// A 5 MB local text file opened from the Explorer: from the click on its row until its first line
// is drawn in the editor, against `cat` of the same text into a bare xterm.js widget of the page
// (the pane's own class, fed the text directly, timed until it has parsed it and drawn the next
// frame). Each run opens a file of its own (nothing is kept by path) and is followed at once by
// the widget's write, so both see the same load of the machine. Reported per run: both times,
// their ratio, the longest gap between two frames while the file loaded (from the click until
// 300 ms after its first line, so the editor's work after the draw counts too) and, to tell the
// core and the socket from the page, the page's own read_file call of the same file alone; and a
// search hit at line 40,000 of another such file, as the search panel opens it. The page's first
// open (its first editor view) is reported beside the median, and so is a cold open: such a file
// opened at its first line on a fresh page, before anything asked for the editor's chunk. The
// page is driven through a bare DevTools pipe (cdp_pipe.mjs): Playwright's network
// instrumentation would copy the 5 MB answer into a protocol event.
//
//   node bench_editor_open.mjs <velkor-testhost> <web folder> [runs]
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Session, tempDir } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { barePage } from "./cdp_pipe.mjs";

const { runs: RUNS, options } = benchArguments("bench_editor_open.mjs", 3);
const SIZE = 5 * 1024 * 1024;

// Lines of plain text whose first one names the file, so the drawn text tells which file it is.
function text(mark) {
  const line = "the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz\n";
  const head = `${mark}\n`;
  return head + line.repeat(Math.ceil((SIZE - head.length) / line.length)).slice(0, SIZE - head.length);
}

// Clicks the row of `path` and answers the time until a drawn editor line holds `mark`, and the
// longest gap between two frames from the click until 300 ms after that.
function openTimed(page, path, mark) {
  return page.evaluate(
    ([path, mark]) =>
      new Promise((resolve, reject) => {
        const frames = { last: 0, longest: 0, running: true };
        const tick = (now) => {
          if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
          frames.last = now;
          if (frames.running) requestAnimationFrame(tick);
        };
        let drawnAt;
        const seen = () => [...document.querySelectorAll(".cm-line")].some((l) => l.textContent === mark);
        const obs = new MutationObserver(() => {
          if (drawnAt === undefined && seen()) {
            drawnAt = performance.now();
            obs.disconnect();
            setTimeout(() => {
              frames.running = false;
              resolve({ ms: drawnAt - clickAt, longestFrameMs: frames.longest });
            }, 300);
          }
        });
        obs.observe(document.body, { childList: true, characterData: true, subtree: true });
        const row = document.querySelector(`.vk-tree-row[data-path="${path}"]`);
        if (!row) return reject(new Error(`no row for ${path}`));
        requestAnimationFrame((now) => {
          frames.last = now;
          requestAnimationFrame(tick);
        });
        const clickAt = performance.now();
        row.click();
      }),
    [path, mark],
  );
}

// A search hit deep in a file not yet open (the search panel's openAtLine): the time until the
// cursor's line is drawn with its number in the gutter (and, given a `mark`, a drawn line holds
// it), and the longest frame meanwhile.
function hitTimed(page, path, line, mark = null) {
  return page.evaluate(
    ([path, line, mark]) =>
      new Promise((resolve) => {
        const frames = { last: 0, longest: 0, running: true };
        const tick = (now) => {
          if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
          frames.last = now;
          if (frames.running) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const start = performance.now();
        const check = () => {
          const drawn = mark === null || [...document.querySelectorAll(".cm-line")].some((l) => l.textContent === mark);
          if (drawn && document.querySelector(".cm-activeLineGutter")?.textContent === String(line)) {
            const ms = performance.now() - start;
            setTimeout(() => {
              frames.running = false;
              resolve({ ms, longestFrameMs: frames.longest });
            }, 300);
          } else requestAnimationFrame(check);
        };
        void window.__VLKR_EDITOR__.openAtLine(path, line);
        requestAnimationFrame(check);
      }),
    [path, line, mark],
  );
}

// The same text written at once into a widget of the terminal pane's class, until it has parsed
// it and the next frame has been drawn.
function catIntoWidget(page, id, body) {
  return page.evaluate(
    ([id, body]) =>
      new Promise((resolve) => {
        const pane = window.__VLKR_TERMINALS__.get(id);
        const host = document.createElement("div");
        host.style.cssText = "position:fixed;inset:0;z-index:100;background:#000";
        document.body.appendChild(host);
        const keys = ["cursorBlink", "fontSize", "fontFamily", "scrollback", "allowProposedApi", "convertEol", "theme"];
        const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
        t.open(host);
        t.resize(pane.cols, pane.rows);
        const start = performance.now();
        t.write(body, () =>
          requestAnimationFrame(() => {
            const ms = performance.now() - start;
            t.dispose();
            host.remove();
            resolve(ms);
          }),
        );
      }),
    [id, body],
  );
}

const session = new Session(options);
try {
  const home = tempDir("velkor-bench-editor-");
  session.defer(() => rmSync(home, { recursive: true, force: true }));
  const bodies = [];
  for (let i = 0; i < RUNS; i++) {
    bodies.push(text(`editor file ${i}`));
    writeFileSync(join(home, `big-${i}.txt`), bodies[i]);
    writeFileSync(join(home, `alone-${i}.txt`), bodies[i]);
    writeFileSync(join(home, `hit-${i}.txt`), bodies[i]);
  }
  const host = await session.startHost({ env: { HOME: home, SHELL: "/bin/sh" } });
  const page = await barePage(session, host.url("/"));
  await page.waitForFunction(() => typeof window.__VLKR__ === "object");
  await page.evaluate((home) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: home }), home);
  await page.evaluate(() => void setTimeout(() => location.reload(), 0));
  await new Promise((r) => setTimeout(r, 500));
  await page.waitForFunction(() => document.querySelector("[data-testid=layout][data-ready=true]") !== null);
  const id = await page.waitForFunction(() => {
    const el = document.querySelector("[data-terminal-id]");
    const id = el?.getAttribute("data-terminal-id");
    return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
  });
  await page.evaluate(() => document.querySelector("[data-testid=activity-bar] [data-panel=explorer]").click());
  await page.waitForFunction((home) => document.querySelector(`.vk-tree-row[data-path="${home}"]`) !== null, home);
  await page.evaluate((home) => document.querySelector(`.vk-tree-row[data-path="${home}"]`).click(), home);
  await page.waitForFunction((p) => document.querySelector(`.vk-tree-row[data-path="${p}"]`) !== null, join(home, "big-0.txt"));

  // A user looks at the tree a moment before a click: the editor's chunk is fetched meanwhile,
  // as the tree asks for it when idle.
  await new Promise((r) => setTimeout(r, 1500));
  const rows = [];
  for (let i = 0; i < RUNS; i++) {
    const opened = await openTimed(page, join(home, `big-${i}.txt`), `editor file ${i}`);
    const catMs = await catIntoWidget(page, id, bodies[i]);
    const readMs = await page.evaluate(async (path) => {
      const start = performance.now();
      await window.__VLKR__.invoke("read_file", { path });
      return performance.now() - start;
    }, join(home, `alone-${i}.txt`));
    // The tab goes again (it is unchanged, so nothing asks), and the next run starts clean.
    await page.evaluate(() => document.querySelector(".vk-editor-tab.active .vk-editor-tab-close")?.click());
    await page.waitForFunction(() => document.querySelectorAll(".vk-editor-tab").length === 0);
    const hit = await hitTimed(page, join(home, `hit-${i}.txt`), 40000);
    await page.evaluate(() => document.querySelector(".vk-editor-tab.active .vk-editor-tab-close")?.click());
    await page.waitForFunction(() => document.querySelectorAll(".vk-editor-tab").length === 0);
    // Back to the explorer's rows for the next click.
    await page.evaluate(() => {
      if (!document.querySelector("[data-testid=explorer-panel]")?.checkVisibility()) document.querySelector("[data-testid=activity-bar] [data-panel=explorer]").click();
    });
    rows.push({ ...opened, catMs, readMs, hitMs: hit.ms, hitFrameMs: hit.longestFrameMs });
    console.log(
      `run ${i + 1}: open ${opened.ms.toFixed(0)} ms, cat into xterm.js ${catMs.toFixed(0)} ms, ratio ${(opened.ms / catMs).toFixed(2)}, ` +
        `longest frame ${opened.longestFrameMs.toFixed(0)} ms, read_file alone ${readMs.toFixed(0)} ms; ` +
        `search hit at line 40,000 ${hit.ms.toFixed(0)} ms, longest frame ${hit.longestFrameMs.toFixed(0)} ms`,
    );
  }
  // A fresh page of a host on a new application folder (no explorer shown, so nothing asks for
  // the editor's chunk before the file is opened).
  const coldHost = await session.startHost({ env: { HOME: home, SHELL: "/bin/sh" } });
  const cold = await barePage(session, coldHost.url("/"));
  await cold.waitForFunction(() => document.querySelector("[data-testid=layout][data-ready=true]") !== null && window.__VLKR_EDITOR__ !== undefined);
  const coldPath = join(home, "cold.txt");
  writeFileSync(coldPath, text("cold file"));
  const fetched = await cold.evaluate(() => performance.getEntriesByType("resource").some((e) => e.name.includes("FileEditor")));
  const coldOpen = await hitTimed(cold, coldPath, 1, "cold file");
  console.log(
    `cold open on a fresh page (editor chunk ${fetched ? "fetched already" : "not yet fetched"}): ${coldOpen.ms.toFixed(0)} ms, longest frame ${coldOpen.longestFrameMs.toFixed(0)} ms`,
  );
  const med = (k) => median(rows.map((r) => r[k]));
  console.log(
    `median of ${RUNS}: open ${med("ms").toFixed(0)} ms, cat ${med("catMs").toFixed(0)} ms, ratio ${(med("ms") / med("catMs")).toFixed(2)}, ` +
      `longest frame ${med("longestFrameMs").toFixed(0)} ms, read_file ${med("readMs").toFixed(0)} ms; ` +
      `search hit ${med("hitMs").toFixed(0)} ms, longest frame ${med("hitFrameMs").toFixed(0)} ms; ` +
      `the page's first open ${rows[0].ms.toFixed(0)} ms, longest frame ${rows[0].longestFrameMs.toFixed(0)} ms`,
  );
} finally {
  await session.close();
}
