// The git panel and the graph view against git itself, each run of the page followed at once by
// the plain commands so that both see the same load of the machine; medians and ratios printed.
// - Refresh over 20 local repositories: from the click on "Refresh" until every card shows the
//   file added for that run, against the command lines `git_status` runs for each repository
//   (remote get-url, rev-parse, status, two rev-list counts), run in sequence by one shell.
// - The graph of a 5,000-commit repository: from the click on "Git Graph" until its 100 nodes
//   are drawn, against `git log --all -n 100` in the format the history reads.
// - A repository on an SSH host (the sshd fixture, key login): from the click on the card's
//   refresh until it shows the file added for that run, with the status cache emptied first (a
//   write command empties it; the refresh would otherwise answer from it), against OpenSSH's
//   `ssh host git -C repo status --porcelain`, which logs in each time where the panel reuses
//   its account's session.
//
//   node bench_git.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { Session, bounded, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median, timed } from "./bench_stats.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const { runs: RUNS, options } = benchArguments("bench_git.mjs", 5);
const REPOS = 20;
const COMMITS = 5000;

const session = new Session(options);
try {
  const home = tempDir("velkor-bench-git-");
  const config = join(home, "gitconfig");
  writeFileSync(config, "[user]\n\tname = Bench\n\temail = bench@example.com\n[init]\n\tdefaultBranch = main\n");
  const env = { HOME: home, GIT_CONFIG_GLOBAL: config, GIT_CONFIG_NOSYSTEM: "1", LANG: "C", LC_ALL: "C" };
  session.defer(() => execFileSync("rm", ["-rf", home]));
  const git = (dir, args, input) => execFileSync("git", args, { cwd: dir, env: { ...process.env, ...env }, input, timeout: 120000, maxBuffer: 1 << 26 });

  // 20 clones of their own origins, one commit ahead, a changed file each.
  const repos = [];
  for (let i = 0; i < REPOS; i++) {
    const origin = join(home, `r${i}-origin.git`);
    const work = join(home, `r${i}`);
    git(home, ["init", "--bare", "-q", origin]);
    git(home, ["clone", "-q", origin, work]);
    writeFileSync(join(work, "README.md"), "hello\n");
    git(work, ["add", "."]);
    git(work, ["commit", "-q", "-m", "initial"]);
    git(work, ["push", "-q", "origin", "main"]);
    writeFileSync(join(work, "ahead.txt"), "1\n");
    git(work, ["add", "."]);
    git(work, ["commit", "-q", "-m", "ahead"]);
    writeFileSync(join(work, "README.md"), "hello\nchanged\n");
    repos.push(work);
  }
  // 5,000 commits through fast-import: every tenth a two-commit branch merged back.
  const big = join(home, "big");
  git(home, ["init", "-q", big]);
  let stream = "";
  let mark = 0;
  let main = 0;
  const commit = (ref, parents, message) => {
    mark += 1;
    const when = 1700000000 + mark * 60;
    stream += `commit ${ref}\nmark :${mark}\ncommitter Bench <bench@example.com> ${when} +0000\ndata ${message.length}\n${message}\n`;
    if (parents[0]) stream += `from :${parents[0]}\n`;
    for (const p of parents.slice(1)) stream += `merge :${p}\n`;
    stream += `M 644 inline f${mark % 50}.txt\ndata ${String(mark).length + 1}\n${mark}\n\n`;
    return mark;
  };
  while (mark < COMMITS) {
    if (main && mark % 10 === 0 && mark + 3 <= COMMITS) {
      const a = commit("refs/heads/side", [main], `side ${mark}`);
      const b = commit("refs/heads/side", [a], `side ${mark}`);
      main = commit("refs/heads/main", [main, b], `merge ${mark}`);
    } else {
      main = commit("refs/heads/main", main ? [main] : [], `commit ${mark + 1}`);
    }
  }
  git(big, ["fast-import", "--quiet", "--force"], stream);
  git(big, ["reset", "-q", "--hard", "main"]);

  const host = await session.startHost({ env });
  const context = await session.launchBrowser();
  const page = await context.newPage();
  await page.goto(host.url("/"));
  await page.setViewportSize({ width: 1400, height: 900 });
  await waitForInterface(page);
  // The git panel on a workspace of these folders, once it shows `cards` cards.
  const openPanel = async (folders, cards = folders.length) => {
    const file = join(home, "bench.code-workspace");
    writeFileSync(file, JSON.stringify({ folders: folders.map((path) => ({ path })) }));
    await page.evaluate(
      (v) => window.__VLKR__.invoke("save_setting", { key: "workspaces", value: v }),
      JSON.stringify([{ path: file, name: "bench", mainDirectory: home, folders: folders.map((path) => ({ path })) }]),
    );
    await page.reload();
    await waitForInterface(page);
    await page.locator("[data-testid=layout][data-ready=true]").waitFor();
    const panel = page.locator('[data-panel-content="git"] [data-testid=git-panel]');
    if (!(await panel.isVisible())) await page.locator('.vk-activity-button[data-panel="git"]').click();
    await page.waitForFunction((n) => document.querySelectorAll("[data-testid=git-card]").length === n, cards, { timeout: 120000 });
    return panel;
  };
  const folders = repos;
  const panel = await openPanel(folders);
  const statusLines = [
    ["remote", "get-url", "origin"],
    ["rev-parse", "--abbrev-ref", "HEAD"],
    ["status", "--porcelain", "-z"],
    ["rev-list", "--count", "@{u}..HEAD", "--"],
    ["rev-list", "--count", "HEAD..@{u}", "--"],
  ];
  // One shell runs them, so that the plain side pays a fork and exec per line as the core does,
  // not node's heavier child start.
  const script = folders.flatMap((dir) => statusLines.map((args) => `git -C '${dir}' ${args.map((a) => `'${a}'`).join(" ")} >/dev/null 2>&1`)).join("\n");
  const plainStatus = () => execFileSync("sh", ["-c", script], { env: { ...process.env, ...env }, timeout: 120000 });

  const refresh = [];
  const plain = [];
  for (let run = 0; run < RUNS; run++) {
    const name = `round-${run}.txt`;
    for (const dir of repos) writeFileSync(join(dir, name), "x\n");
    await page.evaluate(
      ([name, n]) => {
        window.__drawnAt = undefined;
        const done = () => [...document.querySelectorAll("[data-testid=git-card]")].filter((c) => [...c.querySelectorAll(".vk-git-path")].some((p) => p.textContent === name)).length === n;
        const obs = new MutationObserver(() => {
          if (window.__drawnAt === undefined && done()) {
            window.__drawnAt = performance.now();
            obs.disconnect();
          }
        });
        obs.observe(document.body, { childList: true, characterData: true, subtree: true });
        document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
      },
      [name, REPOS],
    );
    await panel.getByRole("button", { name: "Refresh", exact: true }).first().click();
    await bounded(page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 120000 }), 130000, "refresh");
    refresh.push(await page.evaluate(() => window.__drawnAt - window.__clickAt));
    plain.push(timed(plainStatus));
  }
  console.log(`git panel refresh, ${folders.length} local repositories, ${RUNS} runs (medians)`);
  console.log(`  panel ${median(refresh).toFixed(1)} ms, git command lines in sequence ${median(plain).toFixed(1)} ms, ratio ${(median(refresh) / median(plain)).toFixed(2)}`);

  const bigCard = (await openPanel([big])).locator(`[data-testid=git-card][data-path="${big}"]`);
  const graph = [];
  const log = [];
  for (let run = 0; run < RUNS; run++) {
    await bigCard.getByRole("button", { name: "History" }).click();
    await page.getByTestId("view-git-history").locator(".vk-git-commit").first().waitFor({ timeout: 60000 });
    await page.evaluate(() => {
      window.__drawnAt = undefined;
      const obs = new MutationObserver(() => {
        if (window.__drawnAt === undefined && document.querySelectorAll("[data-testid=git-graph-svg] circle").length === 100) {
          window.__drawnAt = performance.now();
          obs.disconnect();
        }
      });
      obs.observe(document.body, { childList: true, subtree: true });
      document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
    });
    await bigCard.getByRole("button", { name: "Git Graph" }).click();
    await bounded(page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60000 }), 70000, "graph");
    graph.push(await page.evaluate(() => window.__drawnAt - window.__clickAt));
    log.push(timed(() => git(big, ["log", "--all", "--max-count=100", "--format=%H||%P||%an||%ae||%ai||%s||%D"])));
  }
  console.log(`git graph, 100 of ${COMMITS} commits, ${RUNS} runs (medians)`);
  console.log(`  view ${median(graph).toFixed(1)} ms, git log ${median(log).toFixed(1)} ms, ratio ${(median(graph) / median(log)).toFixed(2)}`);

  // On the host: a clone of the first repository in the account's home.
  const sshd = await startSshd(session);
  const hosted = join(sshd.home, "hosted");
  git(home, ["clone", "-q", join(home, "r0-origin.git"), hosted]);
  writeFileSync(join(sshd.home, ".gitconfig"), "[user]\n\tname = Bench\n\temail = bench@example.com\n[safe]\n\tdirectory = *\n");
  execFileSync("chown", ["-R", `${sshd.user}:`, hosted, join(sshd.home, ".gitconfig")], { timeout: 10000 });
  await saveFixtureConnection(page, sshd, { name: "bench", defaultPath: sshd.home, mcpEnabled: false });
  await openPanel([], 1);
  const card = page.locator(`[data-testid=git-card][data-kind="remote"][data-path="${hosted}"]`);
  await card.waitFor({ timeout: 60000 });
  const [conn] = await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections", {}));
  const sshArgs = [
    "-i", sshd.keyPlain, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`, `git -C ${hosted} status --porcelain`,
  ];
  const remote = [];
  const ssh = [];
  for (let run = 0; run < RUNS; run++) {
    const name = `host-${run}.txt`;
    writeFileSync(join(hosted, name), "x\n");
    execFileSync("chown", [`${sshd.user}:`, join(hosted, name)]);
    await page.evaluate(
      ([c, repoPath]) => window.__VLKR__.invoke("remote_git_switch_branch", { host: c.host, port: c.port, username: c.username, repoPath, branch: "main", password: null, keyPath: c.keyPath }),
      [conn, hosted],
    );
    await page.evaluate((name) => {
      window.__drawnAt = undefined;
      const obs = new MutationObserver(() => {
        if (window.__drawnAt === undefined && [...document.querySelectorAll("[data-kind=remote] .vk-git-path")].some((p) => p.textContent === name)) {
          window.__drawnAt = performance.now();
          obs.disconnect();
        }
      });
      obs.observe(document.body, { childList: true, characterData: true, subtree: true });
      document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
    }, name);
    await card.locator('[data-action="refresh"]').click();
    await bounded(page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60000 }), 70000, "remote refresh");
    remote.push(await page.evaluate(() => window.__drawnAt - window.__clickAt));
    ssh.push(timed(() => execFileSync("ssh", sshArgs, { timeout: 30000 })));
  }
  console.log(`remote card status, ${RUNS} runs (medians), status cache emptied before each`);
  console.log(`  card ${median(remote).toFixed(1)} ms, ssh host git status ${median(ssh).toFixed(1)} ms, ratio ${(median(remote) / median(ssh)).toFixed(2)}`);
} finally {
  await session.close();
}
