// What every browser test stands on: a velkor-testhost child with its own application folder,
// a headless Chromium with a fresh profile, and clean-up that runs whatever happened.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createServer } from "node:http";

export const CHROMIUM = "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

export function loadPlaywright(webDir) {
  const require = createRequire(join(webDir, "package.json"));
  return require("playwright-core");
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Resolves with `promise`, or rejects once `ms` have passed.
export function bounded(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The host's ready line: {"port":P,"token":"T"}.
function readyLine(child) {
  return new Promise((resolve, reject) => {
    let out = "";
    const onData = (chunk) => {
      out += chunk;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        child.stdout.off("data", onData);
        try {
          resolve(JSON.parse(out.slice(0, nl)));
        } catch (err) {
          reject(new Error(`bad ready line: ${out.slice(0, nl)}`));
        }
      }
    };
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", onData);
    child.once("exit", (code, signal) => reject(new Error(`the test host ended before it was ready (${code ?? signal})`)));
  });
}

const NO_UPDATE_FEED = {
  VELKOR_TESTHOST_UPDATER_ENDPOINT: "http://127.0.0.1:9/latest.json",
  VELKOR_TESTHOST_UPDATER_PUBKEY: "bm8ga2V5",
};

export class Session {
  constructor(options) {
    this.options = options;
    this.cleanups = [];
  }

  defer(fn) {
    this.cleanups.push(fn);
  }

  // Runs every clean-up, last first, each bounded; the first failure is reported after all ran.
  async close() {
    let first = null;
    for (const fn of this.cleanups.reverse()) {
      try {
        await bounded(Promise.resolve().then(fn), 15000, "clean-up");
      } catch (err) {
        first ??= err;
      }
    }
    this.cleanups = [];
    if (first) throw first;
  }

  // velkor-testhost with an application folder of its own. `stop()` ends it with SIGTERM and
  // checks that it left with exit code 0; a test that fails first still gets it stopped.
  // `env` adds to (or replaces in) the host's environment, e.g. the shell its terminals run.
  // `args` are the launch's own arguments (links, folders), as a first launch would have them.
  // `program` runs another copy of the test host (an update installs over the running one).
  // `configHome` starts the host on an application folder of an earlier one (a restart); the
  // caller owns that folder.
  async startHost({ env = {}, args = [], program = this.options.testhost, configHome: kept = null } = {}) {
    const configHome = kept ?? tempDir("velkor-e2e-config-");
    const child = spawn(program, args, {
      // Every page checks for an update at its start: unless a test serves a feed, the check goes
      // to a closed port here, never to the product's feed through the system resolver.
      env: { ...process.env, ...NO_UPDATE_FEED, ...env, XDG_CONFIG_HOME: configHome },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stderr = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (s) => (stderr += s));
    const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    let stopped = null;
    const stop = async () => {
      if (!stopped) {
        stopped = (async () => {
          if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
          try {
            return await bounded(exited, 10000, "test host exit");
          } catch (err) {
            child.kill("SIGKILL");
            await exited;
            throw err;
          }
        })();
      }
      return stopped;
    };
    this.defer(async () => {
      try {
        await stop();
      } finally {
        if (!kept) rmSync(configHome, { recursive: true, force: true });
      }
    });
    const ready = await bounded(readyLine(child), 30000, "test host ready line");
    const base = `http://127.0.0.1:${ready.port}`;
    return {
      ...ready,
      base,
      url: (path = "/", params = {}) => {
        const u = new URL(path, base);
        u.searchParams.set("token", ready.token);
        for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
        return u.toString();
      },
      dbFile: join(configHome, "Velkor", "velkor.db"),
      configHome,
      stderr: () => stderr,
      stop,
    };
  }

  // A browser context on a fresh profile folder. `device` adds Playwright's context options
  // (viewport, userAgent, hasTouch, isMobile) to pose as a phone or tablet.
  async launchBrowser(device = {}) {
    const { chromium } = loadPlaywright(this.options.webDir);
    const profile = tempDir("velkor-e2e-profile-");
    // `device.args` are Chromium switches added to the suite's own (a fake microphone, say).
    const { args: extraArgs = [], ...options } = device;
    const context = await bounded(
      chromium.launchPersistentContext(profile, { ...options, executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] }),
      60000,
      "browser launch",
    );
    // Generous: on a busy machine the first load of the bundle alone has taken more than 15 s.
    context.setDefaultTimeout(30000);
    this.defer(async () => {
      try {
        await context.close();
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
    });
    return context;
  }

  // A small server of another origin on the loopback interface (another port is another origin).
  async foreignSite(html) {
    const server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    this.defer(
      () =>
        new Promise((resolve) => {
          server.close(resolve);
          // The browser keeps its connection open; closing the listener alone would wait for it.
          server.closeAllConnections();
        }),
    );
    return `http://127.0.0.1:${server.address().port}`;
  }
}

// A page of the interface, with every console error and uncaught exception recorded.
export async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`pageerror: ${e.message}`));
  const response = await page.goto(url);
  return { page, response, errors };
}

// Saves settings rows through the page's bridge, one `save_setting` each, in order.
export function saveSettings(page, rows) {
  return page.evaluate(async (r) => {
    for (const [key, value] of Object.entries(r)) await window.__VLKR__.invoke("save_setting", { key, value });
  }, rows);
}

// Waits until the interface has rendered into #root and its bridge is on the window.
export async function waitForInterface(page) {
  await page.waitForFunction(() => {
    const root = document.getElementById("root");
    return root !== null && root.children.length > 0 && typeof window.__VLKR__ === "object";
  });
}

// One settings row straight from the database file, with the sqlite3 program. It waits for a
// save in progress as the core's own connections do; without that a read that meets the
// moment of a commit fails at once with "database is locked".
export function settingsRow(dbFile, key) {
  if (!/^[A-Za-z0-9_.:-]+$/.test(key)) throw new Error(`unexpected key ${key}`);
  const sql = `SELECT value FROM settings WHERE key = '${key}';`;
  const out = execFileSync("sqlite3", ["-readonly", "-cmd", ".timeout 5000", dbFile, sql], {
    encoding: "utf8",
    timeout: 10000,
  });
  return out.endsWith("\n") ? out.slice(0, -1) : out;
}

// The id of the active tab's terminal, once its widget exists.
export async function activeTerminal(page) {
  const handle = await page.waitForFunction(() => {
    const body = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
    const id = body?.getAttribute("data-terminal-id");
    return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
  });
  return handle.jsonValue();
}

// What a terminal shows: every line of its buffer, scrollback included, as text.
export function lines(page, id) {
  return page.evaluate((id) => {
    const buf = window.__VLKR_TERMINALS__.get(id).buffer.active;
    const out = [];
    for (let i = 0; i < buf.length; i++) out.push(buf.getLine(i).translateToString(true));
    return out;
  }, id);
}

// Waits until a line of the terminal's buffer passes `test`; the error shows the screen's end.
export async function waitForLine(page, id, test, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const all = await lines(page, id);
    if (all.some(test)) return all;
    if (Date.now() > deadline) throw new Error(`no matching line; screen:\n${all.filter((l) => l).slice(-15).join("\n")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Pictures of the page for a person to look at, kept beside the test host in <build>/screenshots
// (made here when missing) so that they outlive the test's temporary folders.
export function screenshots(s) {
  const folder = join(dirname(s.options.testhost), "screenshots");
  mkdirSync(folder, { recursive: true });
  return folder;
}

// WCAG contrast of an element's text against the first opaque background behind it.
// Run in the page: `locator.evaluate(contrastOf)`.
export function contrastOf(el) {
  const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  let bg = null;
  for (let n = el; n && !bg; n = n.parentElement) {
    const c = rgb(getComputedStyle(n).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] === 1)) bg = c.slice(0, 3);
  }
  bg ??= rgb(getComputedStyle(document.body).backgroundColor).slice(0, 3);
  const fg = rgb(getComputedStyle(el).color).slice(0, 3);
  const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}
