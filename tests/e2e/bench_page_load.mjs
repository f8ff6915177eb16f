// Cold page load through the test host: navigation start to the first render into #root, in
// headless Chromium, each run with a fresh host (nothing decoded yet) and a fresh browser profile.
// With a built interface folder as third argument the same measurement runs against a plain
// static file server of that folder, and the ratio is printed.
//
//   node bench_page_load.mjs <velkor-testhost> <web folder> [<built interface folder>] [runs]
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

import { Session, bounded } from "./harness.mjs";
import { median } from "./bench_stats.mjs";

const [testhost, webDir, distDir, runsArg] = process.argv.slice(2);
if (!testhost || !webDir) {
  console.error("usage: node bench_page_load.mjs <velkor-testhost> <web folder> [<built interface folder>] [runs]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 10);
const options = { testhost: resolve(testhost), webDir: resolve(webDir) };

// Records when #root first has children, on the page's own clock (0 = navigation start).
function markFirstRender() {
  const mark = () => {
    const root = document.getElementById("root");
    if (window.__firstRender === undefined && root && root.children.length > 0) {
      window.__firstRender = performance.now();
    }
  };
  new MutationObserver(mark).observe(document, { childList: true, subtree: true });
}

async function firstRender(session, url) {
  const context = await session.launchBrowser();
  const page = await context.newPage();
  await page.addInitScript(markFirstRender);
  await page.goto(url);
  await page.waitForFunction(() => window.__firstRender !== undefined, null, { timeout: 30000 });
  return page.evaluate(() => window.__firstRender);
}

async function series(name, oneRun) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const session = new Session(options);
    try {
      times.push(await bounded(oneRun(session), 90000, `${name} run ${i + 1}`));
    } finally {
      await session.close();
    }
  }
  const fmt = (x) => x.toFixed(1);
  console.log(
    `${name.padEnd(28)} median ${fmt(median(times))} ms  min ${fmt(Math.min(...times))}  max ${fmt(Math.max(...times))}  (n=${RUNS})`,
  );
  return median(times);
}

const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// The plain tool doing the same work: files straight from disk, the entry page for misses.
async function staticServer(session, root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  session.defer(
    () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  );
  return `http://127.0.0.1:${server.address().port}/`;
}

console.log(`cold page load to first render, headless Chromium, ${RUNS} runs each`);
const host = await series("velkor-testhost", async (s) => {
  const h = await s.startHost();
  return firstRender(s, h.url("/"));
});
if (distDir) {
  const root = resolve(distDir);
  const plain = await series("static file server (node)", async (s) => firstRender(s, await staticServer(s, root)));
  console.log(`ratio velkor-testhost / static file server: ${(host / plain).toFixed(2)}`);
}
