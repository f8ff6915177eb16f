// The SSH sessions browser opening a 1,000-record Claude session on the sshd fixture (a click on
// its row until its newest record is drawn) against OpenSSH reading the same transcript's last
// 4 MiB over the same server: `ssh -T host tail -c 4194304 FILE > /dev/null`. Both in the same
// run; medians of the rounds and their ratio are reported.
//
//   node bench_ssh_sessions.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Session, openPage, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { IPHONE } from "./phone.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const { runs: RUNS, options } = benchArguments("bench_ssh_sessions.mjs", 5);
const RECORDS = 1000;

const line = (o) => `${JSON.stringify(o)}\n`;
const transcript = () =>
  Array.from({ length: RECORDS }, (_, i) =>
    line(
      i % 2 === 0
        ? { type: "user", message: { role: "user", content: `rec ${i + 1} ${"words ".repeat(20)}` } }
        : { type: "assistant", message: { role: "assistant", model: "claude-sonnet-4", content: [{ type: "text", text: `rec ${i + 1} ${"words ".repeat(20)}` }] } },
    ),
  ).join("");

async function main() {
  const s = new Session(options);
  try {
    const sshd = await startSshd(s);
    const project = join(sshd.home, "proj");
    const store = join(sshd.home, ".claude/projects", project.replaceAll("/", "-"));
    mkdirSync(store, { recursive: true });
    mkdirSync(project, { recursive: true });
    const file = join(store, "big.jsonl");
    writeFileSync(file, transcript());
    execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });
    const host = await s.startHost();
    const context = await s.launchBrowser(IPHONE);
    const { page } = await openPage(context, host.url("/"));
    await saveFixtureConnection(page, sshd, { name: "box", defaultPath: project });
    const drawn = [];
    const openssh = [];
    for (let run = 0; run < RUNS; run++) {
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="bottom-bar"] button:has-text("Sessions")');
      const view = page.getByTestId("view-ssh-sessions");
      await view.getByRole("button", { name: /box/ }).click();
      await view.getByRole("radio", { name: "Claude Code" }).click();
      await view.locator(".vk-sshs-row", { hasText: "Claude session" }).first().waitFor({ timeout: 30000 });
      drawn.push(
        await page.evaluate(async (want) => {
          const row = document.querySelector(".vk-sshs-row");
          const t0 = performance.now();
          row.click();
          await new Promise((resolve) => {
            const check = () => {
              const last = [...document.querySelectorAll("[data-testid=sshs-record]")].at(-1);
              if (last && last.textContent.includes(want)) requestAnimationFrame(() => resolve());
              else requestAnimationFrame(check);
            };
            check();
          });
          return performance.now() - t0;
        }, `rec ${RECORDS} `),
      );
      const t0 = performance.now();
      const r = spawnSync(
        "ssh",
        ["-T", "-i", sshd.keyPlain, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`, `tail -c 4194304 ${file} > /dev/null`],
        { timeout: 30000 },
      );
      openssh.push(performance.now() - t0);
      if (r.status !== 0) throw new Error(`ssh failed: ${r.stderr}`);
    }
    const a = median(drawn);
    const b = median(openssh);
    console.log(`SSH browser: a ${RECORDS}-record host session opened in ${a.toFixed(1)} ms against ssh -T tail -c 4194304 in ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)} (${RUNS} runs, medians)`);
  } finally {
    await s.close();
  }
}

await main();
