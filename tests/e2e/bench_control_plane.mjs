// The control plane through the page: 100 sequential overview requests over HTTPS through the
// bridge's `http_request` against curl fetching the same 100 on one connection (ratio, p95 of one
// request), and the Control Plane tab opened until its cards are drawn against
// `curl --parallel` of the requests it made (ratio), against the fake control plane.
//
//   node bench_control_plane.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";

import { Session, bounded, openPage, waitForInterface } from "./harness.mjs";
import { benchArguments, median, percentile } from "./bench_stats.mjs";
import { startFakePanel } from "./fake_panel.mjs";

const { runs, options } = benchArguments("bench_control_plane.mjs", 5);
const KEY = "cp-key-1";

function curlMs(args) {
  const t = performance.now();
  execFileSync("curl", ["-sk", "--no-progress-meter", "-o", "/dev/null", "-H", `X-API-Key: ${KEY}`, ...args], { timeout: 60000 });
  return performance.now() - t;
}

async function round(s) {
  const panel = await startFakePanel(s);
  const host = await s.startHost();
  const context = await s.launchBrowser();
  const { page } = await openPage(context, host.url());
  await waitForInterface(page);
  const overview = `${panel.tls}/api/v2.0/TarnixCp/Overview?workspaceId=ws-001`;

  // The request `getOverview` makes, one after another, each timed in the page.
  const each = await page.evaluate(
    async ({ url, key }) => {
      const out = [];
      for (let i = 0; i < 100; i++) {
        const t = performance.now();
        const a = await window.__VLKR__.invoke("http_request", {
          request: { url, method: "GET", headers: { "X-API-Key": key }, body: null, skip_tls_verify: true },
        });
        if (!a.ok) throw new Error(`status ${a.status}`);
        JSON.parse(a.body);
        out.push(performance.now() - t);
      }
      return out;
    },
    { url: overview, key: KEY },
  );
  const bridgeTotal = each.reduce((a, b) => a + b, 0);
  const curlTotal = curlMs(Array(100).fill(overview));
  // The bridge opens a connection per call (see "Threading"); the same with curl, for scale.
  const curlFresh = curlMs(["-H", "Connection: close", ...Array(100).fill(overview)]);

  // The tab opened with its connection saved, until the VPS card and the pairing card are drawn.
  await page.evaluate(
    async ({ url }) => {
      for (const [key, value] of Object.entries({
        activePanel: "settings",
        settingsTab: "control-plane",
        cpUrl: url,
        cpWorkspaceId: "ws-001",
        cpTenantInstanceId: "inst-1",
        cpSkipTlsVerify: "1",
      }))
        await window.__VLKR__.invoke("save_setting", { key, value });
      await window.__VLKR__.invoke("save_credential", { key: "cpApiKey", secret: "cp-key-1" });
    },
    { url: panel.tls },
  );
  await panel.clearLog();
  const t = performance.now();
  await page.reload();
  await page.getByTestId("vps-status").waitFor({ timeout: 30000 });
  await page.getByTestId("cp-pairing").waitFor();
  const tabMs = performance.now() - t;
  const made = (await panel.log()).map((e) => `${panel.tls}${e.path}`);
  const parallelMs = curlMs(["--parallel", ...made]);
  return { bridgeTotal, curlTotal, curlFresh, p95: percentile(each, 0.95), tabMs, parallelMs, requests: made.length };
}

const results = [];
for (let i = 0; i < runs; i++) {
  const s = new Session(options);
  try {
    results.push(await bounded(round(s), 120000, `round ${i + 1}`));
  } finally {
    await s.close();
  }
}
const m = (k) => median(results.map((r) => r[k]));
console.log(
  `100 sequential overviews over HTTPS: bridge ${m("bridgeTotal").toFixed(0)} ms, curl on one connection ${m("curlTotal").toFixed(0)} ms, ` +
    `ratio ${(m("bridgeTotal") / m("curlTotal")).toFixed(2)}, p95 of one ${m("p95").toFixed(1)} ms; ` +
    `curl with a connection per request ${m("curlFresh").toFixed(0)} ms (median of ${runs} rounds)`,
);
console.log(
  `Control Plane tab to its cards drawn: ${m("tabMs").toFixed(0)} ms, curl --parallel of its ${m("requests")} request(s) ${m("parallelMs").toFixed(0)} ms, ` +
    `ratio ${(m("tabMs") / m("parallelMs")).toFixed(2)}`,
);
