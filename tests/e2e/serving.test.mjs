// The interface as a browser gets it from the test host: the page, its scripts and styles, the
// routes that fall back to the entry page, and the requests the door turns away.
import assert from "node:assert/strict";

import { openPage, waitForInterface } from "./harness.mjs";

const JS_MIME = /^(text|application)\/javascript\b/;

function assertPolicy(response, what) {
  const csp = response.headers()["content-security-policy"];
  assert.ok(csp && csp.includes("script-src 'self'"), `${what}: content-security-policy is ${csp}`);
}

export const tests = [
  {
    name: "the interface loads without a console error and talks through its own socket",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const sockets = [];
      page.on("websocket", (ws) => sockets.push(ws.url()));
      const errors = [];
      page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
      page.on("pageerror", (e) => errors.push(e.message));
      const response = await page.goto(host.url("/"));
      assert.equal(response.status(), 200);
      assertPolicy(response, "entry page");
      await waitForInterface(page);
      assert.equal(await page.evaluate(() => window.__VLKR__.label()), "main");
      const version = await page.evaluate(() => window.__VLKR__.invoke("plugin:app|version"));
      assert.match(version, /^\d+\.\d+\.\d+/);
      assert.equal(sockets.length, 1, `sockets: ${sockets}`);
      const socket = new URL(sockets[0]);
      assert.equal(socket.pathname, "/ipc");
      assert.equal(socket.searchParams.get("label"), "main");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "every route serves the entry page, scripts and styles with their types",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      // The first visit carries the token; the cookie it sets lets the rest in.
      const { response, errors } = await openPage(context, host.url("/"));
      assert.equal(response.status(), 200);
      const entry = await response.text();
      assert.match(entry, /<div id="root"><\/div>/);

      for (const path of ["/", "/?cwd=%2Ftmp", "/missing", "/missing/deeper.js"]) {
        const r = await context.request.get(host.base + path);
        assert.equal(r.status(), 200, path);
        assert.match(r.headers()["content-type"], /^text\/html/, path);
        assertPolicy(r, path);
        assert.equal(r.headers()["cache-control"], "no-store", path);
        assert.equal(await r.text(), entry, path);
      }

      const scripts = [...entry.matchAll(/<script[^>]*\ssrc="([^"]+)"/g)].map((m) => m[1]);
      const styles = [...entry.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
      assert.ok(scripts.length > 0, "the entry page names its script");
      for (const src of scripts) {
        const r = await context.request.get(host.base + src);
        assert.equal(r.status(), 200, src);
        assert.match(r.headers()["content-type"], JS_MIME, src);
        assertPolicy(r, src);
      }
      for (const href of styles) {
        const r = await context.request.get(host.base + href);
        assert.match(r.headers()["content-type"], /^text\/css/, href);
      }

      // A window for a folder: the page renders and still sees its query in its own address.
      const folder = await openPage(context, `${host.base}/?cwd=%2Ftmp`);
      assert.equal(folder.response.status(), 200);
      await waitForInterface(folder.page);
      assert.equal(await folder.page.evaluate(() => location.search), "?cwd=%2Ftmp");
      assert.equal(await folder.page.evaluate(() => window.__VLKR__.invoke("get_setting", { key: "lastCwd" })), null);
      assert.deepEqual([...errors, ...folder.errors], []);
    },
  },
  {
    name: "a request without the token and a socket from a foreign origin are refused",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const bare = await page.goto(`${host.base}/`);
      assert.equal(bare.status(), 403);
      assertPolicy(bare, "refusal");
      assert.match(await bare.text(), /^Forbidden/);
      const wrong = await page.goto(`${host.base}/?token=${"0".repeat(64)}`);
      assert.equal(wrong.status(), 403);

      const forged = await context.request.get(host.url("/"), { headers: { Origin: "http://evil.test" } });
      assert.equal(forged.status(), 403);

      // Another port is another origin: even knowing the token, its page gets no socket.
      const foreign = await s.foreignSite("<!doctype html><title>elsewhere</title>");
      const messages = [];
      page.on("console", (m) => messages.push(m.text()));
      await page.goto(foreign);
      const url = `ws://127.0.0.1:${host.port}/ipc?token=${host.token}&label=main`;
      const outcome = (u) =>
        page.evaluate(
          (u) =>
            new Promise((resolve) => {
              const ws = new WebSocket(u);
              ws.onopen = () => {
                ws.close();
                resolve("open");
              };
              ws.onerror = () => resolve("refused");
            }),
          u,
        );
      assert.equal(await outcome(url), "refused");
      assert.ok(
        messages.some((m) => m.includes("403")),
        `the browser saw no 403 for the socket: ${messages.join(" | ")}`,
      );
      // The same address from the host's own page is let in, so the origin made the difference.
      await page.goto(host.url("/"));
      assert.equal(await outcome(url), "open");
    },
  },
];
