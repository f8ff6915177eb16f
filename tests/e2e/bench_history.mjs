// The chat's session history under a long transcript, against the bare read in the same page,
// socket and run: opening a 10,000-record Claude session (a click on its sidebar row until its
// newest message is drawn) against `cli_read_session` with skipNewest 0 called from the page,
// and the older page the list asks for at its top (the scroll until the page's newest message is
// drawn above what the view kept; the list draws only what is in and near the view, so the
// page's oldest message is drawn once the user scrolls up to it) against the same call with
// skipNewest 350. Target: ratio at most 1.5. The transcript is
// generated into a temporary HOME and removed afterwards.
//
//   node bench_history.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, saveSettings, Session, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";

const { runs: RUNS, options } = benchArguments("bench_history.mjs", 5);
const RECORDS = 10_000;

const line = (o) => `${JSON.stringify(o)}\n`;
function transcript(n, tag) {
  let text = "";
  for (let i = 1; i <= n; i++) {
    const user = i % 2 === 1;
    const words = `${tag} ${i} ${"lorem ipsum dolor sit amet ".repeat(6)}`;
    text += line(
      user
        ? { type: "user", message: { role: "user", content: words } }
        : { type: "assistant", message: { role: "assistant", model: "claude-sonnet-4", content: [{ type: "text", text: words }] } },
    );
  }
  return text;
}

async function main() {
  const home = tempDir("velkor-bench-history-");
  const s = new Session(options);
  try {
    const repo = join(home, "repo");
    execFileSync("git", ["init", "-q", "-b", "main", repo]);
    const store = join(home, ".claude/projects", repo.replaceAll("/", "-"));
    mkdirSync(store, { recursive: true });
    writeFileSync(join(store, "big.jsonl"), transcript(RECORDS, "big"));
    writeFileSync(join(store, "small.jsonl"), transcript(4, "small"));
    const host = await s.startHost({ env: { HOME: home } });
    const context = await s.launchBrowser();
    const { page } = await openPage(context, host.url("/"));
    await page.setViewportSize({ width: 1280, height: 800 });
    const file = join(home, "team.code-workspace");
    writeFileSync(file, JSON.stringify({ folders: [{ path: repo }] }));
    const rows = { workspaces: JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: [{ path: repo }] }]), aiCodingAgentType: "claude", viewMode: "agentic" };
    await saveSettings(page, rows);
    await page.reload();
    await waitForInterface(page);
    const row = (id) => page.getByTestId("agent-sidebar").locator(`[data-session-id="cli:${id}"]`);
    await row("big").waitFor({ timeout: 30000 });

    const opened = [];
    const bareFirst = [];
    const older = [];
    const bareOlder = [];
    for (let run = 0; run < RUNS; run++) {
      // Each run opens the session afresh: the page is loaded again, so the drawn list starts
      // as a user's first open does.
      if (run > 0) {
        await page.reload();
        await waitForInterface(page);
        await row("big").waitFor({ timeout: 30000 });
      }
      await row("small").click();
      await page.locator(".vk-r-user", { hasText: "small 1" }).first().waitFor();
      // Click to drawn: the newest record's text on screen after a painted frame.
      opened.push(
        await page.evaluate(async (want) => {
          const el = document.querySelector('[data-testid=agent-sidebar] [data-session-id="cli:big"]');
          const t0 = performance.now();
          el.click();
          await new Promise((resolve) => {
            const check = () => {
              const last = [...document.querySelectorAll(".vk-r-item")].at(-1);
              if (last && last.textContent.includes(want)) requestAnimationFrame(() => resolve());
              else requestAnimationFrame(check);
            };
            check();
          });
          return performance.now() - t0;
        }, `big ${RECORDS} `),
      );
      bareFirst.push(
        await page.evaluate(async (path) => {
          const t0 = performance.now();
          await window.__VLKR__.invoke("cli_read_session", { agent: "claude", path, sessionId: "big", skipNewest: 0 });
          return performance.now() - t0;
        }, repo),
      );
      // The older page: the list shows what it holds first, then asks at its top.
      const list = page.getByTestId("chat-message-list");
      for (let i = 0; i < 10; i++) {
        const more = await list.locator(".vk-r-more").count();
        if (more === 0) break;
        await list.evaluate((el) => (el.scrollTop = 0));
        await page.waitForTimeout(120);
      }
      older.push(
        await list.evaluate(async (el, want) => {
          const t0 = performance.now();
          el.scrollTop = 0;
          el.dispatchEvent(new Event("scroll"));
          await new Promise((resolve) => {
            const check = () => {
              const drawn = [...el.querySelectorAll(".vk-r-item")].some((item) => item.textContent.includes(want));
              if (drawn) requestAnimationFrame(() => resolve());
              else requestAnimationFrame(check);
            };
            check();
          });
          return performance.now() - t0;
        }, `big ${RECORDS - 350} `),
      );
      bareOlder.push(
        await page.evaluate(async (path) => {
          const t0 = performance.now();
          await window.__VLKR__.invoke("cli_read_session", { agent: "claude", path, sessionId: "big", skipNewest: 350 });
          return performance.now() - t0;
        }, repo),
      );
    }
    const report = (name, a, b) => {
      const ma = median(a);
      const mb = median(b);
      console.log(`${name}: ${ma.toFixed(1)} ms against the bare read's ${mb.toFixed(1)} ms, ratio ${(ma / mb).toFixed(2)} (target <= 1.5; ${RUNS} runs, medians)`);
    };
    report(`open a ${RECORDS}-record session, click to drawn`, opened, bareFirst);
    report("an older page, scroll to drawn", older, bareOlder);
  } finally {
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
