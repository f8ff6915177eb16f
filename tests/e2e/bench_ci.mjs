// The CI panel and a Cross-AI round against the stand-ins, each run of the page followed at once
// by the plain tool doing the same requests, so that both see the same load; medians and ratios.
// - Run-list refresh on this machine: from the polling tick (15 s of the page's clock) until the
//   card of the run added for that round is drawn, against `curl` of the same URL.
// - The same for a repository on an SSH host (the sshd fixture, password login, curl run there
//   by the core over its cached session), against OpenSSH's `ssh host curl …`, which logs in
//   each time.
// - One Cross-AI round (Worker on the chat-completions route, Reviewer on the Messages route,
//   instant answers), from the click on Start until the run is completed, against two `curl`
//   POSTs of the same bodies.
//
//   node bench_ci.mjs <velkor-testhost> <web folder> [runs]
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { Session, tempDir } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { openLeftPanel, startCi, startModels, startPanel, toolPage } from "./tool_fakes.mjs";

const { runs: RUNS, options } = benchArguments("bench_ci.mjs", 7);
const session = new Session(options);
const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;
// Asynchronous: the stand-ins answer from this process, which a synchronous child would stall.
const run = promisify(execFile);
const curl = (args) => run("curl", ["-s", "-o", "/dev/null", "--max-time", "10", ...args], { timeout: 15000 });

async function refreshRounds(page, ci, firstId, plain) {
  const panel = page.getByTestId("ci-panel");
  const times = [];
  const base = [];
  for (let i = 0; i < RUNS; i++) {
    const id = firstId + i;
    ci.addRun({ id, status: "completed" });
    const t = process.hrtime.bigint();
    await page.clock.runFor(15000);
    await panel.locator(`[data-run='${id}']`).waitFor({ timeout: 30000 });
    times.push(ms(t));
    const p = process.hrtime.bigint();
    await plain();
    base.push(ms(p));
  }
  return { panel: median(times), plain: median(base) };
}

try {
  const ci = await startCi(session, "github");
  ci.addRun({ id: 1, status: "completed" });
  const sshd = await startSshd(session);
  const repos = join(sshd.home, "repos");
  const repo = join(repos, "app");
  mkdirSync(repo, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" } });
  git("init", "-q", "-b", "main");
  git("remote", "add", "origin", "git@github.com:acme/app.git");
  git("-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty", "-m", "init");
  execFileSync("chown", ["-R", `${sshd.user}:`, repos], { timeout: 10000 });
  const listUrl = `${ci.base}/repos/acme/app/actions/runs?per_page=50`;
  const headers = ["-H", "Accept: application/vnd.github+json", "-H", "User-Agent: Tarnix", "-H", "X-GitHub-Api-Version: 2022-11-28"];

  // A local repository whose origin is acme/app, in a folder of the benchmark's own.
  const work = tempDir("velkor-bench-ci-");
  session.defer(() => execFileSync("rm", ["-rf", work]));
  execFileSync("git", ["-C", work, "init", "-q", "-b", "main"]);
  execFileSync("git", ["-C", work, "remote", "add", "origin", "https://github.com/acme/app.git"]);

  const { page } = await toolPage(session, {
    clock: true,
    settings: { workspaces: [{ path: join(work, "w.code-workspace"), folders: [{ path: work, resolved_path: work }] }], ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
    beforeReload: (p) => saveFixtureConnection(p, sshd, { auth: "password", defaultPath: repos, mcpEnabled: false }),
  });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await openLeftPanel(page, "ci-pipelines");
  const panel = page.getByTestId("ci-panel");
  const pick = async (selector) => {
    await panel.getByTestId("ci-repo-picker").click();
    await panel.locator(selector).first().waitFor({ timeout: 30000 });
    await panel.locator(selector).first().click();
  };
  await pick(`[data-section=local] [data-repo="local:${work}"]`);
  await panel.locator("[data-run='1']").waitFor();
  const localRefresh = await refreshRounds(page, ci, 100, () => curl([...headers, listUrl]));

  const sshArgs = ["-p", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "PreferredAuthentications=password"];
  const sshCurl = () =>
    run("sshpass", ["-p", sshd.password, "ssh", ...sshArgs, `${sshd.user}@127.0.0.1`, `curl -s -o /dev/null --max-time 10 -H 'User-Agent: Tarnix' '${listUrl}'`], { timeout: 20000 });
  await pick(`[data-section=ssh] [data-repo="ssh:127.0.0.1:${repo}"]`);
  await panel.locator("[data-run='1']").waitFor({ timeout: 30000 }).catch(async (e) => { throw new Error(`${e.message}\n${await panel.innerText()}`); });
  const sshRefresh = await refreshRounds(page, ci, 200, sshCurl);

  console.log(`CI run-list refresh, ${RUNS} runs (medians)`);
  console.log(`  local: tick to card ${localRefresh.panel.toFixed(1)} ms, curl ${localRefresh.plain.toFixed(1)} ms, ratio ${(localRefresh.panel / localRefresh.plain).toFixed(2)}`);
  console.log(`  SSH host: tick to card ${sshRefresh.panel.toFixed(1)} ms, ssh host curl ${sshRefresh.plain.toFixed(1)} ms, ratio ${(sshRefresh.panel / sshRefresh.plain).toFixed(2)}`);

  // One Cross-AI round with instant answers.
  const cp = await startPanel(session);
  await cp.setState({ providers: [{ provider: "openai", models: [{ id: "gpt-x", name: "GPT" }] }, { provider: "anthropic", models: [{ id: "claude-x", name: "Claude" }] }], keys: { openai: "k1", anthropic: "k2" } });
  const models = await startModels(session, []);
  const x = await toolPage(session, { endpoints: { openai: models.base, anthropic: models.base }, panel: cp.base });
  await openLeftPanel(x.page, "cross-ai");
  const view = x.page.locator("[data-panel-content=cross-ai]").getByTestId("cross-ai-view");
  for (const [which, provider] of [["worker", "openai"], ["reviewer", "anthropic"]]) {
    const box = view.locator(`[data-slot="crossai:${which}"]`);
    await box.locator(`option[value="${provider}"]`).waitFor({ state: "attached" });
    await box.getByLabel("Provider").selectOption(provider);
  }
  await view.getByLabel("Task").fill("Say OK");
  await view.getByLabel("Max Rounds").fill("1");
  await view.getByRole("button", { name: "Start" }).click();
  const card = view.getByTestId("cross-ai-run");
  const completed = () => x.page.waitForFunction(() => document.querySelector("[data-panel-content=cross-ai] [data-testid=cross-ai-run]")?.getAttribute("data-run-status") === "completed");
  await completed();
  const chatBody = JSON.stringify({ model: "gpt-x", messages: [{ role: "system", content: "s" }, { role: "user", content: "Say OK" }], max_tokens: 4096 });
  const msgBody = JSON.stringify({ model: "claude-x", max_tokens: 4096, system: "s", messages: [{ role: "user", content: "Task:\nSay OK" }] });
  const rounds = [];
  const plain = [];
  for (let i = 0; i < RUNS; i++) {
    // Timed in the page: from the click to the moment the card says "completed".
    await x.page.evaluate(() => {
      window.__started = null;
      window.__done = null;
      document.addEventListener("click", () => (window.__started = performance.now()), { once: true, capture: true });
      const card = document.querySelector("[data-panel-content=cross-ai] [data-testid=cross-ai-run]");
      const seen = new MutationObserver(() => {
        if (window.__started !== null && card.getAttribute("data-run-status") === "running") window.__running = true;
        if (window.__running && card.getAttribute("data-run-status") === "completed") {
          window.__done = performance.now();
          seen.disconnect();
        }
      });
      window.__running = false;
      seen.observe(card, { attributes: true });
    });
    await card.getByRole("button", { name: "Retry" }).first().click();
    await x.page.waitForFunction(() => window.__done !== null);
    rounds.push(await x.page.evaluate(() => window.__done - window.__started));
    const p = process.hrtime.bigint();
    await curl(["-X", "POST", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer k1", "--data", chatBody, `${models.base}/chat/completions`]);
    await curl(["-X", "POST", "-H", "Content-Type: application/json", "-H", "x-api-key: k2", "-H", "anthropic-version: 2023-06-01", "--data", msgBody, `${models.base}/messages`]);
    plain.push(ms(p));
  }
  console.log(`Cross-AI round, instant answers, ${RUNS} runs (medians)`);
  console.log(`  Start to completed ${median(rounds).toFixed(1)} ms, two curl POSTs ${median(plain).toFixed(1)} ms, ratio ${(median(rounds) / median(plain)).toFixed(2)}`);
} finally {
  await session.close();
}
