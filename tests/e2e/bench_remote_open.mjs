// A 5 MB text file on an SSH host (the sshd fixture) opened from the Workspaces panel: from the
// click on its row until its text is drawn in the editor, against OpenSSH's `sftp` getting the
// same file from the same server. Each run opens a file of its own (nothing is cached by path)
// and is followed at once by the sftp get of another one, so both see the same load of the
// machine. `sftp` pays a login each time, where the panel reuses its account's session (opened
// once before the runs, when the folder is listed). The medians and their ratio are printed.
//
//   node bench_remote_open.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Session, bounded, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median, timed } from "./bench_stats.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const { runs: RUNS, options } = benchArguments("bench_remote_open.mjs", 5);
const SIZE = 5 * 1024 * 1024;

// Lines of plain text whose first one names the file, so the drawn text tells which file it is.
function textFile(path, mark) {
  const line = "the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz\n";
  const head = `${mark}\n`;
  writeFileSync(path, head + line.repeat(Math.ceil((SIZE - head.length) / line.length)).slice(0, SIZE - head.length));
}

// Clicks the file's row and waits for a drawn editor line holding the file's first line.
async function panelOpen(page, remotePath, mark) {
  await page.evaluate((mark) => {
    window.__textAt = undefined;
    const seen = () => [...document.querySelectorAll(".cm-line")].some((l) => l.textContent === mark);
    const obs = new MutationObserver(() => {
      if (window.__textAt === undefined && seen()) {
        window.__textAt = performance.now();
        obs.disconnect();
      }
    });
    obs.observe(document.body, { childList: true, characterData: true, subtree: true });
    document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
  }, mark);
  await page.locator(`.vk-tree-row[data-remote-path="${remotePath}"]`).click();
  await page.waitForFunction(() => window.__textAt !== undefined, null, { timeout: 120000 });
  return page.evaluate(() => window.__textAt - window.__clickAt);
}

const session = new Session(options);
try {
  const sshd = await startSshd(session);
  const proj = join(sshd.home, "big");
  mkdirSync(proj, { recursive: true });
  for (let i = 0; i < RUNS; i++) {
    textFile(join(proj, `panel-${i}.txt`), `panel file ${i}`);
    textFile(join(proj, `sftp-${i}.txt`), `sftp file ${i}`);
  }
  execFileSync("chown", ["-R", `${sshd.user}:${sshd.user}`, proj], { timeout: 10000 });
  const local = tempDir("velkor-bench-open-");
  session.defer(() => rmSync(local, { recursive: true, force: true }));

  const host = await session.startHost({ env: { HOME: local } });
  const context = await session.launchBrowser();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await saveFixtureConnection(page, sshd, { name: "bench", defaultPath: proj });
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  const panel = page.getByTestId("workspaces-panel");
  if (!(await panel.isVisible())) await page.locator("[data-testid=activity-bar] [data-panel=workspaces]").click();
  await panel.locator(".vk-ws-item[data-ssh-id] .vk-ws-toggle").click();
  await panel.locator(`.vk-tree-row[data-remote-path="${join(proj, "panel-0.txt")}"]`).waitFor();

  const sftpArgs = [
    "-b", "-", "-i", sshd.keyPlain, "-P", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`,
  ];
  const opens = [];
  const gets = [];
  for (let i = 0; i < RUNS; i++) {
    opens.push(await bounded(panelOpen(page, join(proj, `panel-${i}.txt`), `panel file ${i}`), 150000, "remote open"));
    const target = join(local, `sftp-${i}.txt`);
    gets.push(timed(() => execFileSync("sftp", sftpArgs, { input: `get ${join(proj, `sftp-${i}.txt`)} ${target}\n`, timeout: 60000 })));
    if (statSync(target).size !== SIZE) throw new Error(`sftp got ${statSync(target).size} bytes, not ${SIZE}`);
  }
  console.log(`remote open of a 5 MB text file, click to text drawn, ${RUNS} runs`);
  console.log(`panel median ${median(opens).toFixed(1)} ms, sftp get ${median(gets).toFixed(1)} ms, ratio ${(median(opens) / median(gets)).toFixed(2)}`);
  console.log(`panel runs ${opens.map((t) => t.toFixed(0)).join(" ")} ms; sftp runs ${gets.map((t) => t.toFixed(0)).join(" ")} ms`);
} finally {
  await session.close();
}
