// Agent mode's git panel and marketplace against the plain work underneath, each run of the page
// followed at once by the plain side so that both see the same load of the machine; medians and
// ratios printed.
// - Git: a repository of 50,000 files with 200 changed. From the click on it in the repository
//   menu until the file rail lists the 200 files and the first file's diff is drawn, against
//   `git status --porcelain=v2 -z` and `git diff --numstat` run by hand in sequence.
// - Marketplace: a Cline catalogue of 2,000 entries on 127.0.0.1. From a keystroke in the search
//   field until the list shows that query's rows (its first 100, as drawn) (p50), against the `marketplace_list` round trip
//   of the same query alone, asked from the page.
//
//   node bench_agent_work.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { bounded, saveSettings, Session, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median, timed } from "./bench_stats.mjs";

const { runs: RUNS, options } = benchArguments("bench_agent_work.mjs", 5);
const FILES = 50_000;
const CHANGED = 200;
const ENTRIES = 2_000;

const session = new Session(options);
try {
  const home = tempDir("velkor-bench-agent-work-");
  session.defer(() => rmSync(home, { recursive: true, force: true }));
  const config = join(home, "gitconfig");
  writeFileSync(config, "[user]\n\tname = Bench\n\temail = bench@example.com\n[init]\n\tdefaultBranch = main\n");
  const env = { HOME: home, GIT_CONFIG_GLOBAL: config, GIT_CONFIG_NOSYSTEM: "1", LANG: "C", LC_ALL: "C" };
  const git = (dir, args) => execFileSync("git", args, { cwd: dir, env: { ...process.env, ...env }, timeout: 300000, maxBuffer: 1 << 28 });

  // The big repository: 500 folders of 100 files, committed, then 200 of them changed.
  const big = join(home, "big");
  mkdirSync(big);
  git(home, ["init", "-q", big]);
  for (let d = 0; d < FILES / 100; d++) {
    const dir = join(big, `d${String(d).padStart(3, "0")}`);
    mkdirSync(dir);
    for (let f = 0; f < 100; f++) writeFileSync(join(dir, `f${f}.txt`), `line one of ${d}/${f}\nline two\nline three\n`);
  }
  git(big, ["add", "-A"]);
  git(big, ["commit", "-q", "-m", "initial"]);
  for (let i = 0; i < CHANGED; i++) {
    const d = Math.floor((i * FILES) / CHANGED / 100);
    writeFileSync(join(big, `d${String(d).padStart(3, "0")}`, `f${i % 100}.txt`), `line one of ${d}\nline two changed\nline three\nline four\n`);
  }
  const small = join(home, "small");
  git(home, ["init", "-q", small]);
  writeFileSync(join(small, "a.txt"), "a\n");
  git(small, ["add", "-A"]);
  git(small, ["commit", "-q", "-m", "a"]);
  writeFileSync(join(small, "a.txt"), "b\n");
  const plainGit = () => {
    git(big, ["status", "--porcelain=v2", "-z"]);
    git(big, ["diff", "--numstat"]);
  };

  // The catalogue.
  const entries = Array.from({ length: ENTRIES }, (_, i) => ({
    id: `entry-${i}`,
    type: ["mcp", "skill", "plugin"][i % 3],
    name: `Entry ${i} ${["alpha", "beta", "gamma", "delta"][i % 4]}`,
    tagline: `Does thing number ${i}`,
    description: `A longer description of entry ${i}, with words to search in.`,
    author: { name: `Author ${i % 50}` },
    tags: [`tag${i % 20}`, "bench"],
    verified: i % 7 === 0,
    install: i % 2 ? { command: `npx entry-${i}` } : undefined,
    repo: `https://example.com/entry-${i}`,
  }));
  const body = JSON.stringify({ entries });
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  session.defer(() => new Promise((resolve) => server.close(resolve)));
  const catalogue = `http://127.0.0.1:${server.address().port}/marketplace/catalog.json`;

  const host = await session.startHost({ env: { ...env, VELKOR_CLINE_CATALOG_URL: catalogue } });
  const context = await session.launchBrowser();
  const page = await context.newPage();
  await page.goto(host.url("/"));
  await page.setViewportSize({ width: 1400, height: 900 });
  await waitForInterface(page);
  const file = join(home, "bench.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: small }, { path: big }] }));
  await saveSettings(page, { viewMode: "agentic", workspaces: JSON.stringify([{ path: file, name: "bench", folders: [{ path: small }, { path: big }] }]) });
  await page.reload();
  await waitForInterface(page);
  await page.getByTestId("agent-shell").waitFor({ state: "visible" });
  await page.locator('.vk-agent-nav-item[data-view="git-changes"]').click();
  const panel = page.getByTestId("agent-git-changes");
  const choose = async (dir) => {
    await panel.getByTestId("ag-git-repo-button").click();
    await panel.locator(`[role=menuitem][data-key="local:${dir}"]`).click();
  };
  await panel.getByTestId("ag-git-file").first().waitFor({ timeout: 120000 });

  const panelTimes = [];
  const plainTimes = [];
  for (let run = 0; run < RUNS + 1; run++) {
    await choose(small);
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=ag-git-file]").length === 1, null, { timeout: 120000 });
    await panel.getByTestId("ag-git-repo-button").click();
    await page.evaluate((n) => {
      window.__drawnAt = undefined;
      const done = () => document.querySelectorAll("[data-testid=ag-git-file]").length === n && document.querySelector("[data-testid=ag-git-diff] .vk-diff-body .vk-diff-add");
      const obs = new MutationObserver(() => {
        if (window.__drawnAt === undefined && done()) {
          window.__drawnAt = performance.now();
          obs.disconnect();
        }
      });
      obs.observe(document.body, { childList: true, subtree: true, characterData: true });
      document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
    }, CHANGED);
    await panel.locator(`[role=menuitem][data-key="local:${big}"]`).click();
    await bounded(page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 120000 }), 130000, "the big repository drawn");
    const took = await page.evaluate(() => window.__drawnAt - window.__clickAt);
    const by = timed(plainGit);
    // The first round warms the page and git's caches; it is not counted.
    if (run > 0) {
      panelTimes.push(took);
      plainTimes.push(by);
    }
  }
  console.log(`agent git panel, ${FILES} files with ${CHANGED} changed, ${RUNS} runs (medians)`);
  console.log(`  choice to rail and first diff ${median(panelTimes).toFixed(1)} ms, git status v2 + diff --numstat ${median(plainTimes).toFixed(1)} ms, ratio ${(median(panelTimes) / median(plainTimes)).toFixed(2)}`);

  // Marketplace: each keystroke adds a letter of "entry 1" to the query.
  await page.getByTestId("agent-shell").locator(".vk-agent-nav-item", { hasText: "More" }).click();
  await page.locator('.vk-agent-nav-item[data-view="marketplace"]').click();
  const view = page.getByTestId("agent-marketplace");
  await view.getByTestId("mk-row").first().waitFor({ timeout: 60000 });
  const search = view.getByRole("searchbox", { name: "Search marketplace" });
  const keyTimes = [];
  const tripTimes = [];
  const word = "entry 19";
  for (let run = 0; run < RUNS; run++) {
    await search.fill("");
    await page.waitForFunction(() => !document.querySelector("[data-testid=mk-list] .vk-spinner") && document.querySelectorAll("[data-testid=mk-row]").length === 100, null, { timeout: 60000 });
    await search.focus();
    for (let i = 1; i <= word.length; i++) {
      const query = word.slice(0, i);
      // The view draws the first 100 rows of an answer, more as the list is scrolled.
      const want = Math.min(100, entries.filter((e) => [e.name, e.tagline, e.description, ...e.tags].some((t) => t.toLowerCase().includes(query))).length);
      await page.evaluate((n) => {
        window.__drawnAt = undefined;
        const done = () => !document.querySelector("[data-testid=mk-list] .vk-spinner") && document.querySelectorAll("[data-testid=mk-row]").length === n;
        const obs = new MutationObserver(() => {
          if (window.__drawnAt === undefined && done()) {
            window.__drawnAt = performance.now();
            obs.disconnect();
          }
        });
        obs.observe(document.body, { childList: true, subtree: true });
        document.addEventListener("keydown", () => (window.__keyAt = performance.now()), { once: true, capture: true });
      }, want);
      await page.keyboard.press(word[i - 1] === " " ? "Space" : word[i - 1]);
      await bounded(page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60000 }), 70000, "the list redrawn");
      keyTimes.push(await page.evaluate(() => window.__drawnAt - window.__keyAt));
      tripTimes.push(
        await page.evaluate(async (q) => {
          const t = performance.now();
          await window.__VLKR__.invoke("marketplace_list", { agent: "cline", kind: "all", query: q });
          return performance.now() - t;
        }, query),
      );
    }
  }
  console.log(`agent marketplace, ${ENTRIES} entries, ${keyTimes.length} keystrokes (p50)`);
  console.log(`  keystroke to list redrawn ${median(keyTimes).toFixed(1)} ms, marketplace_list round trip ${median(tripTimes).toFixed(1)} ms, ratio ${(median(keyTimes) / median(tripTimes)).toFixed(2)}`);
} finally {
  await session.close();
}
