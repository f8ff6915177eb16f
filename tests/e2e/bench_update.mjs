// An update of a 50 MB payload from a feed on 127.0.0.1, from the click on "Download and
// Install" until the dialog offers "Restart now" (downloaded, signature verified, installed over
// a copy of the test host), against `curl -o` of the same file from the same server followed by
// `minisign -V` of it, taking turns. The payload is made at run time in a temporary folder and
// removed afterwards. The medians and their ratio are printed.
//
//   node bench_update.mjs <velkor-testhost> <web folder> [runs]
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { copyFileSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { randomBytes } from "node:crypto";

import { Session, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";

// The feed is served by this process: the tools run without blocking it.
const run = promisify(execFile);

const { runs: RUNS, options } = benchArguments("bench_update.mjs", 5);
const SIZE = 50 * 1024 * 1024;
const PLATFORM = { x64: "linux-x86_64", arm64: "linux-aarch64" }[process.arch] ?? "linux-unknown";

const session = new Session(options);
try {
  const dir = tempDir("velkor-bench-update-");
  session.defer(() => rmSync(dir, { recursive: true, force: true }));
  const payloadFile = join(dir, "payload");
  writeFileSync(payloadFile, randomBytes(SIZE));
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore", timeout: 30000 });
  execFileSync("minisign", ["-S", "-s", join(dir, "key.sec"), "-m", payloadFile, "-x", `${payloadFile}.minisig`], { stdio: "ignore", timeout: 60000 });
  const payload = readFileSync(payloadFile);

  const server = createServer((req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(
        JSON.stringify({
          version: "9.9.9",
          notes: "",
          pub_date: "2026-01-02T03:04:05Z",
          platforms: { [PLATFORM]: { url: `${base}/payload`, signature: readFileSync(`${payloadFile}.minisig`).toString("base64") } },
        }),
      );
      return;
    }
    if (req.url === "/payload") {
      res.writeHead(200, { "content-length": payload.length });
      res.end(payload);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  session.defer(() => new Promise((r) => (server.close(r), server.closeAllConnections())));
  const base = `http://127.0.0.1:${server.address().port}`;

  // The update replaces the running executable: a copy of the test host runs.
  const program = join(dir, "velkor-testhost");
  copyFileSync(options.testhost, program);
  execFileSync("chmod", ["755", program]);
  const host = await session.startHost({
    program,
    env: {
      VELKOR_TESTHOST_UPDATER_ENDPOINT: `${base}/latest.json`,
      VELKOR_TESTHOST_UPDATER_PUBKEY: readFileSync(join(dir, "key.pub")).toString("base64"),
      no_proxy: "127.0.0.1",
    },
  });
  const context = await session.launchBrowser();
  const page = await context.newPage();
  const dialog = page.locator('[data-testid="update-dialog"]');

  const updates = [];
  const tools = [];
  // Click to the last byte (the phase "installing"): the download alone.
  const downloads = [];
  for (let i = 0; i < RUNS; i++) {
    // A fresh page checks at its start and offers the update again.
    await page.goto(host.url("/"));
    await waitForInterface(page);
    await page.locator('[data-testid="update-pill"]').click();
    const install = dialog.locator('button:has-text("Download and Install")');
    await install.waitFor();
    await page.evaluate(() => {
      window.__readyAt = undefined;
      const obs = new MutationObserver(() => {
        if (window.__readyAt === undefined && document.querySelector('[data-testid="update-dialog"] .vk-update-body[data-phase=ready]')) {
          window.__readyAt = performance.now();
          obs.disconnect();
        }
      });
      obs.observe(document.body, { subtree: true, childList: true, attributes: true });
      document.addEventListener("click", () => (window.__clickAt = performance.now()), { once: true, capture: true });
      window.__installingAt = undefined;
      const inst = new MutationObserver(() => {
        if (window.__installingAt === undefined && document.querySelector('[data-testid="update-dialog"] .vk-update-body[data-phase=installing]')) {
          window.__installingAt = performance.now();
          inst.disconnect();
        }
      });
      inst.observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await install.click();
    await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 300000 });
    updates.push(await page.evaluate(() => window.__readyAt - window.__clickAt));
    downloads.push(await page.evaluate(() => window.__installingAt - window.__clickAt));
    if (statSync(program).size !== SIZE) throw new Error(`the copy holds ${statSync(program).size} bytes, not ${SIZE}`);

    const fetched = join(dir, `curl-${i}`);
    const t0 = performance.now();
    await run("curl", ["-sS", "--fail", "-o", fetched, `${base}/payload`], { timeout: 300000 });
    await run("minisign", ["-V", "-q", "-p", join(dir, "key.pub"), "-m", fetched, "-x", `${payloadFile}.minisig`], { timeout: 300000 });
    tools.push(performance.now() - t0);
    if (statSync(fetched).size !== SIZE) throw new Error(`curl got ${statSync(fetched).size} bytes, not ${SIZE}`);
    rmSync(fetched, { force: true });
  }
  console.log(`update of a ${SIZE / 1024 / 1024} MB payload, click to ready, against curl -o and minisign -V, ${RUNS} runs`);
  console.log(`update median ${median(updates).toFixed(1)} ms, curl + minisign median ${median(tools).toFixed(1)} ms, ratio ${(median(updates) / median(tools)).toFixed(2)}`);
  console.log(`of which the download (click to installing) median ${median(downloads).toFixed(1)} ms, the verification and installation the rest`);
  console.log(`update runs ${updates.map((t) => t.toFixed(0)).join(" ")} ms; tool runs ${tools.map((t) => t.toFixed(0)).join(" ")} ms`);
} finally {
  await session.close();
}
