// A headless Chromium driven through the DevTools protocol on a pipe of its own, with no test
// driver attached. Playwright turns on the protocol's Network domain for every page it drives,
// and the page then copies each WebSocket message it receives into a protocol event: for a 10 MB
// flood through a terminal pane, 164 messages of 64 KiB, the copies cost the page's main thread
// more than taking the messages in did (the bridge alone took 0.47 to 0.64 s under Playwright,
// 0.32 s here). Benchmarks that time what crosses the page's socket measure the page here.
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";

import { CHROMIUM, CHROMIUM_ARGS, bounded, tempDir } from "./harness.mjs";

const CALL_TIMEOUT_MS = 120000;

// Opens `url` in a fresh browser with a fresh profile; the session stops both. `init`, a
// script's text, runs in the page before the page's own scripts.
export async function barePage(session, url, { init = null } = {}) {
  const profile = tempDir("velkor-bench-profile-");
  const child = spawn(
    CHROMIUM,
    [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, "--window-size=1280,720", "--remote-debugging-pipe", "about:blank"],
    { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] },
  );
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (s) => (stderr = (stderr + s).slice(-4000)));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let close = async () => child.kill("SIGTERM");
  session.defer(async () => {
    // Closed through the protocol, the browser ends its own helpers before it leaves.
    await close().catch(() => child.kill("SIGTERM"));
    await bounded(exited, 10000, "browser exit").catch(() => child.kill("SIGKILL"));
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  let buffered = "";
  fromBrowser.setEncoding("utf8");
  fromBrowser.on("data", (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf("\0")) >= 0; ) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined) {
        const waiter = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) waiter?.reject(new Error(`${waiter.method}: ${message.error.message}`));
        else waiter?.resolve(message.result);
      } else {
        for (const fn of listeners.get(message.method) ?? []) fn(message.params);
      }
    }
  });
  const call = (method, params = {}, sessionId) =>
    bounded(
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject, method });
        toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
      }),
      CALL_TIMEOUT_MS,
      `${method} (browser: ${stderr.slice(-300)})`,
    );
  close = () => bounded(call("Browser.close"), 5000, "Browser.close");
  const { targetId } = await call("Target.createTarget", { url: init === null ? url : "about:blank" });
  const { sessionId } = await call("Target.attachToTarget", { targetId, flatten: true });
  const send = (method, params) => call(method, params, sessionId);
  if (init !== null) {
    await send("Page.enable");
    await send("Page.addScriptToEvaluateOnNewDocument", { source: init });
    await send("Page.navigate", { url });
  }

  const page = {
    send,
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    // `fn` run in the page with `arg`, its (awaited) value back.
    async evaluate(fn, arg) {
      const expression = `(${fn})(${arg === undefined ? "" : JSON.stringify(arg)})`;
      const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
      return result.value;
    },
    // Polls `fn` until it answers something truthy, which it answers.
    async waitForFunction(fn, arg, timeout = 30000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const value = await page.evaluate(fn, arg);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`no result within ${timeout} ms: ${fn}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // Text typed into the focused element, then keys pressed.
    type: (text) => send("Input.insertText", { text }),
    async pressEnter() {
      const key = { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
      await send("Input.dispatchKeyEvent", { type: "keyDown", ...key, text: "\r", unmodifiedText: "\r" });
      await send("Input.dispatchKeyEvent", { type: "keyUp", ...key });
    },
  };
  return page;
}
