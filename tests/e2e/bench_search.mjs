// Content search in the Search panel: from the last key of the query until the hits are drawn
// (500 hits in 100 files), less the panel's 400 ms wait after the last key, against rg doing the
// same search directly; and the same on an SSH host (the sshd fixture) against `ssh host rg`.
// Each run measures the panel and the plain tool one right after the other, so both see the same
// load of the machine; the medians and their ratios are printed.
//
//   node bench_search.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Session, bounded, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median, timed } from "./bench_stats.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const { runs: RUNS, options } = benchArguments("bench_search.mjs", 5);
const DEBOUNCE_MS = 400;
const QUERY = "needle-mark";

// 100 files of 200 lines, five of them hits each: 500 hits.
function makeTree(root) {
  for (let f = 0; f < 100; f++) {
    const dir = join(root, `dir${f % 10}`);
    mkdirSync(dir, { recursive: true });
    const lines = [];
    for (let i = 0; i < 200; i++) lines.push(i % 40 === 7 ? `line ${i} has ${QUERY} ${f}` : `line ${i} of file ${f}, nothing to see`);
    writeFileSync(join(dir, `file${f}.txt`), lines.join("\n") + "\n");
  }
}

// The panel: types the query but its last key, lets the page settle, then times the last key to
// the status line that announces the hits (the list is drawn in the same render).
async function panelSearch(page) {
  await page.fill('[data-testid="search-query"]', "");
  await page.click('[data-testid="search-query"]');
  await page.keyboard.type(QUERY.slice(0, -1));
  await page.waitForTimeout(50);
  await page.evaluate(() => {
    window.__hitsAt = undefined;
    const status = document.querySelector('[data-testid="search-status"]');
    const obs = new MutationObserver(() => {
      if (/^500 results in 100 files/.test(status.textContent)) {
        window.__hitsAt = performance.now();
        obs.disconnect();
      }
    });
    obs.observe(status, { childList: true, characterData: true, subtree: true });
    document.addEventListener("keydown", () => (window.__keyAt = performance.now()), { once: true, capture: true });
  });
  await page.keyboard.type(QUERY.slice(-1));
  await page.waitForFunction(() => window.__hitsAt !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => window.__hitsAt - window.__keyAt);
}

async function openPanel(session, env) {
  const host = await session.startHost({ env });
  const context = await session.launchBrowser();
  const page = await context.newPage();
  await page.goto(host.url("/"));
  await waitForInterface(page);
  return { host, page };
}

const session = new Session(options);
try {
  // Local.
  const root = tempDir("velkor-bench-search-");
  session.defer(() => rmSync(root, { recursive: true, force: true }));
  makeTree(join(root, "proj"));
  const local = await openPanel(session, { HOME: root });
  await local.page.evaluate((p) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: p }), join(root, "proj"));
  await local.page.reload();
  await waitForInterface(local.page);
  await local.page.click('[data-testid="activity-bar"] [data-panel="search"]');
  const rgArgs = ["--null", "--line-number", "--column", "--no-heading", "--fixed-strings", "--ignore-case", "--", QUERY, join(root, "proj")];
  const panel = [];
  const rg = [];
  for (let i = 0; i < RUNS; i++) {
    panel.push((await bounded(panelSearch(local.page), 90000, "local search")) - DEBOUNCE_MS);
    rg.push(timed(() => execFileSync("rg", rgArgs, { timeout: 30000 })));
  }
  console.log(`content search, 500 hits in 100 files, ${RUNS} runs; panel times are after its ${DEBOUNCE_MS} ms wait`);
  console.log(`local: panel median ${median(panel).toFixed(1)} ms, rg ${median(rg).toFixed(1)} ms, ratio ${(median(panel) / median(rg)).toFixed(2)}`);

  // Over SSH.
  const sshd = await startSshd(session);
  makeTree(join(sshd.home, "proj"));
  execFileSync("chown", ["-R", `${sshd.user}:${sshd.user}`, join(sshd.home, "proj")], { timeout: 10000 });
  await saveFixtureConnection(local.page, sshd, { name: "bench", defaultPath: `${sshd.home}/proj` });
  await local.page.reload();
  await waitForInterface(local.page);
  await local.page.click('[data-testid="activity-bar"] [data-panel="search"]');
  await local.page.locator('[data-testid="search-panel"] select').first().selectOption({ label: `SSH · bench (${sshd.user}@127.0.0.1)` });
  const sshArgs = [
    "-i", sshd.keyPlain, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`,
    `rg --null --line-number --column --no-heading --fixed-strings --ignore-case -- ${QUERY} ${sshd.home}/proj`,
  ];
  const remotePanel = [];
  const sshRg = [];
  for (let i = 0; i < RUNS; i++) {
    remotePanel.push((await bounded(panelSearch(local.page), 90000, "SSH search")) - DEBOUNCE_MS);
    sshRg.push(timed(() => execFileSync("ssh", sshArgs, { timeout: 30000 })));
  }
  console.log(
    `ssh:   panel median ${median(remotePanel).toFixed(1)} ms, ssh host rg ${median(sshRg).toFixed(1)} ms, ratio ${(median(remotePanel) / median(sshRg)).toFixed(2)}`,
  );
} finally {
  await session.close();
}
