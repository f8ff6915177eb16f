// What the application menu's own items do in the page: the host sends their events (the GTK
// host from its menu bar); here the test sends them as the host would.
import assert from "node:assert/strict";

import { waitForInterface } from "./harness.mjs";

export const tests = [
  {
    name: "Check for Updates without a network opens the update dialog, which says so with the error's text",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      // The check's answer here is the one a machine without a network gets from the core's
      // updater; everything else goes to the test host.
      const failure = "Could not resolve host: updates.velkor.dev (curl error 6)";
      let checks = 0;
      await page.routeWebSocket(
        (url) => url.pathname === "/ipc",
        (ws) => {
          const server = ws.connectToServer();
          ws.onMessage((m) => {
            const msg = typeof m === "string" ? JSON.parse(m) : null;
            if (msg?.t === "invoke" && msg.cmd === "plugin:updater|check") {
              checks++;
              ws.send(JSON.stringify({ t: "reply", id: msg.id, ok: false, error: failure }));
              return;
            }
            server.send(m);
          });
          server.onMessage((m) => ws.send(m));
        },
      );
      await page.goto(host.url("/"));
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      // The page's own check at its start has had its answer; the menu's is a second one.
      for (let i = 0; i < 100 && checks < 1; i++) await page.waitForTimeout(50);
      assert.equal(checks, 1);
      await page.evaluate(() => window.__VLKR__.invoke("plugin:event|emit", { event: "check-updates", payload: null }));
      const dialog = page.locator('[data-testid="update-dialog"]');
      await dialog.locator("text=Update check failed").waitFor();
      assert.equal(await dialog.locator(".vk-update-error").textContent(), failure);
      assert.equal(checks, 2);
      assert.deepEqual(errors, []);
    },
  },
];
