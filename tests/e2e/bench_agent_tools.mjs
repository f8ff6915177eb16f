// The agent tools' pages against the commands under them, in the same run:
// - the CLI Tools page over 18 fast stand-in tools, from the tab's click until the last row is
//   drawn, and its Refresh likewise, against `check_cli_tools` (forced) on a bare WebSocket
//   client of the same host;
// - the same page on a machine that has two of the tools (the rest are probed for one by one,
//   with npm on the PATH), from the tab's click until the last row is drawn, against the same
//   forced check on the bare client;
// - the tool registry card holding 500 unresolved names, from a Map click until the list is
//   redrawn without that line, against the `cli_tool_registry_map` round trip on the bare client.
// The medians and their ratios are printed.
//
//   node bench_agent_tools.mjs <velkor-testhost> <web folder> [runs]
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { Session, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";

const { runs, options } = benchArguments("bench_agent_tools.mjs", 5);
const here = dirname(fileURLToPath(import.meta.url));
const FAKE_CLI = resolve(here, "../fixtures/cli_tools/fake-cli");
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");
const TOOLS = ["mongosh", "sshpass", "claude", "opencode", "codex", "copilot", "gemini", "crush", "amp", "aider", "goose", "cursor", "cline", "pi", "kilo", "mimo", "muse", "antigravity"];
const NAMES = 500;
// The tools a machine with few of them has.
const FEW = ["sshpass", "claude"];

function home(s, tools = TOOLS) {
  const root = tempDir("velkor-bench-tools-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  const h = join(root, "home");
  mkdirSync(join(h, "fakebin"), { recursive: true });
  mkdirSync(join(h, ".local/bin"), { recursive: true });
  const login = 'export PATH="$HOME/fakebin:$PATH"\n';
  writeFileSync(join(h, ".profile"), login);
  writeFileSync(join(h, ".zprofile"), login);
  for (const t of tools) symlinkSync(FAKE_CLI, join(h, "fakebin", t));
  symlinkSync(FAKE_AGENT, join(h, ".local/bin/opencode"));
  const part = (i) => ({ id: `p${i}`, sessionID: "ses_b", messageID: "m1", type: "tool", callID: `c${i}`, tool: `zz_tool_${i}`, state: { status: "completed", input: {}, output: "ok", time: { start: 1, end: 2 } } });
  const lines = Array.from({ length: NAMES }, (_, i) => JSON.stringify({ type: "tool_use", timestamp: i, sessionID: "ses_b", part: part(i) }));
  writeFileSync(join(root, "turn.jsonl"), lines.join("\n") + "\n");
  writeFileSync(join(root, "fake.log"), "");
  return { h, env: { HOME: h, FAKE_LOG: join(root, "fake.log"), FAKE_SCENARIO: join(root, "turn.jsonl"), PATH: "/usr/local/bin:/usr/bin:/bin" } };
}

// A WebSocket of the page's origin with nothing of the interface on it: one call, its time.
function bareCall(page, url, cmd, args) {
  return page.evaluate(
    ({ url, cmd, args }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.onerror = () => reject(new Error("socket failed"));
        ws.onopen = () => {
          const t = performance.now();
          ws.onmessage = (m) => {
            const msg = JSON.parse(m.data);
            if (msg.t !== "reply" || msg.id !== 1) return;
            const ms = performance.now() - t;
            ws.close();
            msg.ok ? resolve(ms) : reject(new Error(String(msg.error)));
          };
          ws.send(JSON.stringify({ t: "invoke", id: 1, cmd, args }));
        };
      }),
    { url, cmd, args },
  );
}

// The settings view of a new page, and the CLI Tools tab clicked: timed inside the page, as the
// bare client is, from the click to the frame that shows every row answered.
async function openCliTools(page) {
  await page.locator("[data-testid=activity-bar] [data-view=settings]").click();
  await page.getByTestId("settings-view").waitFor();
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const start = performance.now();
        const done = () =>
          document.querySelectorAll("[data-tool]").length === n && !document.querySelector("[data-testid=cli-tools-cancel]") && !document.querySelector("[data-tool] .vk-spinner");
        const check = () => (done() ? resolve(performance.now() - start) : requestAnimationFrame(check));
        document.querySelector(".vk-settings-nav [data-tab=cli-tools]").click();
        requestAnimationFrame(check);
      }),
    TOOLS.length,
  );
}

// The page and the bare check on a home with two of the tools, npm on the PATH.
async function fewRound(s) {
  const { env } = home(s, FEW);
  const host = await s.startHost({ env });
  const context = await s.launchBrowser({ viewport: { width: 1280, height: 900 } });
  const { page } = await openPage(context, host.url());
  await waitForInterface(page);
  const pageFew = await openCliTools(page);
  const bareFew = await bareCall(page, host.url("/ipc").replace(/^http/, "ws"), "check_cli_tools", { force: true });
  await context.close();
  await host.stop();
  return { pageFew, bareFew };
}

async function round(s) {
  const { h, env } = home(s);
  const host = await s.startHost({ env });
  const context = await s.launchBrowser({ viewport: { width: 1280, height: 900 } });
  const { page } = await openPage(context, host.url());
  await waitForInterface(page);
  const wsUrl = host.url("/ipc").replace(/^http/, "ws");

  const page18 = await openCliTools(page);
  const bare18 = await bareCall(page, wsUrl, "check_cli_tools", { force: true });
  // Refresh, a forced check from the open page, until the frame that shows every row answered.
  const refresh18 = await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const start = performance.now();
        let seen = false;
        const check = () => {
          const busy = document.querySelector("[data-testid=cli-tools-cancel]");
          if (busy) seen = true;
          if (seen && !busy && document.querySelectorAll("[data-tool]").length === n && !document.querySelector("[data-tool] .vk-spinner")) resolve(performance.now() - start);
          else requestAnimationFrame(check);
        };
        document.querySelector("[data-testid=cli-tools-refresh]").click();
        requestAnimationFrame(check);
      }),
    TOOLS.length,
  );

  // 500 names the registry cannot resolve, from one stand-in OpenCode turn.
  await page.evaluate((dir) => window.__VLKR__.invoke("cli_continue_session", { requestId: "b1", agent: "opencode", path: dir, message: "go", sessionId: null, modelId: null, variant: null, autoApprove: false, project: null }), h);
  await page.locator(".vk-settings-nav [data-tab=ai-agents]").click();
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=unknown-line]").length === n, NAMES, { timeout: 60000 });
  const pageMaps = [];
  const bareMaps = [];
  for (let i = 0; i < 5; i++) {
    const key = `opencode|zz_tool_${i}`;
    const line = page.locator(`[data-testid=unknown-line][data-key='${key}']`);
    await line.locator("select").selectOption("read_file");
    const before = await page.locator("[data-testid=unknown-line]").count();
    const t = await page.evaluate(
      ({ key, before }) =>
        new Promise((resolve) => {
          const start = performance.now();
          const button = [...document.querySelectorAll(`[data-testid=unknown-line][data-key='${key}'] button`)].find((b) => b.textContent.includes("Map"));
          const check = () => {
            if (document.querySelectorAll("[data-testid=unknown-line]").length < before && !document.querySelector(`[data-testid=unknown-line][data-key='${key}']`)) resolve(performance.now() - start);
            else requestAnimationFrame(check);
          };
          button.click();
          requestAnimationFrame(check);
        }),
      { key, before },
    );
    pageMaps.push(t);
    bareMaps.push(await bareCall(page, wsUrl, "cli_tool_registry_map", { agent: "opencode", rawTool: `zz_tool_${NAMES - 1 - i}`, canonical: "read_file" }));
  }
  await context.close();
  await host.stop();
  return { page18, bare18, refresh18, pageMap: median(pageMaps), bareMap: median(bareMaps) };
}

const rows = [];
for (let i = 0; i < runs; i++) {
  const s = new Session(options);
  try {
    rows.push({ ...(await round(s)), ...(await fewRound(s)) });
  } finally {
    await s.close();
  }
}
const m = (k) => median(rows.map((r) => r[k]));
console.log(`CLI Tools, ${TOOLS.length} stand-ins: opened ${m("page18").toFixed(0)} ms, Refresh ${m("refresh18").toFixed(0)} ms, check_cli_tools ${m("bare18").toFixed(0)} ms, ratio opened ${(m("page18") / m("bare18")).toFixed(2)}, Refresh ${(m("refresh18") / m("bare18")).toFixed(2)}`);
console.log(`CLI Tools, ${FEW.length} of ${TOOLS.length} installed: opened ${m("pageFew").toFixed(0)} ms, check_cli_tools ${m("bareFew").toFixed(0)} ms, ratio ${(m("pageFew") / m("bareFew")).toFixed(2)}`);
console.log(`Registry, ${NAMES} unresolved: Map to redrawn list ${m("pageMap").toFixed(1)} ms, cli_tool_registry_map ${m("bareMap").toFixed(1)} ms, ratio ${(m("pageMap") / m("bareMap")).toFixed(2)}`);
