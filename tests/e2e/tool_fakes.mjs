// The stand-ins the CI and Cross-AI views talk to, started for one test and stopped with it:
// the control panel (tests/support/fake_panel.py), the model server
// (tests/support/fake_messages_api.mjs) and the CI providers (tests/support/fake_ci_server.mjs),
// and a page whose endpoint table points at them.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { bounded, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { waitFor } from "./routing.mjs";
import { startFakeCi } from "../support/fake_ci_server.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// A child that prints "port N" first; ended by closing its standard input, and killed when it
// has not gone 5 s later. The preview's helper (preview_fakes.mjs) is one too, killed at once.
export async function portChild(s, cmd, args) {
  const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // A child that already went makes the closing of its input fail; that is no error here.
  child.stdin.on("error", () => {});
  s.defer(async () => {
    child.stdin.end();
    await bounded(exited, 5000, `${cmd} exit`).catch(() => child.kill("SIGKILL"));
  });
  const port = await bounded(
    new Promise((resolve, reject) => {
      let out = "";
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (c) => {
        out += c;
        const m = /port (\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
      child.once("exit", (code) => reject(new Error(`${cmd} ended (${code}) before it listened`)));
    }),
    20000,
    `${cmd} port`,
  );
  return { port, child };
}

export async function startPanel(s) {
  const { port } = await portChild(s, "python3", [join(here, "../support/fake_panel.py")]);
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  };
  return {
    base,
    setState: (state) => call("PUT", "/__fake/state", state),
    setRoutes: (routes) => call("PUT", "/__fake/routes", routes),
    log: () => call("GET", "/__fake/log"),
  };
}

export async function startModels(s, replies) {
  const dir = tempDir("velkor-e2e-models-");
  const script = join(dir, "script.json");
  const log = join(dir, "log.jsonl");
  writeFileSync(script, JSON.stringify(replies));
  writeFileSync(log, "");
  const { port } = await portChild(s, "node", [join(here, "../support/fake_messages_api.mjs"), "--script", script, "--log", log]);
  return {
    base: `http://127.0.0.1:${port}/v1`,
    dir,
    requests: () =>
      existsSync(log)
        ? readFileSync(log, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
}

export async function startCi(s, kind = "github") {
  const ci = await startFakeCi(kind);
  s.defer(() => ci.close());
  return ci;
}

// A page of a fresh test host whose endpoint table points at the stand-ins; `settings` are saved
// and the page reloaded before the test goes on. The control panel is configured when given.
// `beforeReload` may route the page's socket (routing.mjs) before the interface starts over.
export async function toolPage(s, { endpoints = {}, settings = {}, panel = null, key = "panel-key", env = {}, clock = false, viewport = { width: 1280, height: 800 }, beforeReload = null } = {}) {
  const host = await s.startHost({ env });
  const context = await s.launchBrowser();
  await context.addInitScript((e) => {
    window.__VLKR_ENDPOINTS = e;
  }, endpoints);
  if (clock) await context.clock.install();
  const { page, errors } = await openPage(context, host.url("/"));
  await page.setViewportSize(viewport);
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, panel, key }) => {
      const b = window.__VLKR__;
      for (const [name, value] of Object.entries(settings)) await b.invoke("save_setting", { key: name, value: typeof value === "string" ? value : JSON.stringify(value) });
      if (panel) {
        await b.invoke("save_setting", { key: "panDrelUrl", value: panel });
        await b.invoke("pandrel_api_key_set", { secret: key });
      }
    },
    { settings, panel, key },
  );
  if (beforeReload) await beforeReload(page);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, context, page, errors };
}

export async function openLeftPanel(page, id) {
  await page.locator(`[data-testid=activity-bar] [data-panel=${id}]`).click();
  await page.locator(`[data-panel-content=${id}]:not([hidden])`).waitFor();
}

// A wait whose failure shows what the panel `p` says.
export async function until(p, test, what, timeout) {
  try {
    return await waitFor(test, what, timeout);
  } catch (err) {
    throw new Error(`${err.message}; the panel shows: ${await p.textContent({ timeout: 200 }).catch(() => "?")}`);
  }
}
