// The Browser panel's local mode: an address of this machine handed to the desktop's opener (a
// fake xdg-open on the host's PATH that logs its arguments).
import assert from "node:assert/strict";
import { rmSync } from "node:fs";

import { tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, waitFor } from "./routing.mjs";

export const tests = [
  {
    name: "Browser panel: an address typed without a scheme opens with http:// in front, once the control panel is configured",
    async run(s) {
      const fakes = fakePrograms(s, ["xdg-open"]);
      const home = tempDir("velkor-e2e-home-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const host = await s.startHost({ env: { HOME: home, PATH: fakes.path } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      await page.goto(host.url("/"));
      await waitForInterface(page);
      assert.equal(await page.locator('[data-testid="activity-bar"] [data-panel="browser"]').count(), 0);
      await page.evaluate(async () => {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: "http://127.0.0.1:9" });
        await window.__VLKR__.invoke("pandrel_api_key_set", { secret: "k" });
      });
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="browser"]');
      const panel = page.locator('[data-testid="browser-panel"]');
      const url = panel.locator('label:has-text("URL") input');
      assert.equal(await url.inputValue(), "http://localhost:5000");
      await url.fill("localhost:8123/path?q=1");
      await url.press("Enter");
      await panel.locator("text=Opened: http://localhost:8123/path?q=1").waitFor();
      const call = await waitFor(() => fakes.calls().find((c) => c.program === "xdg-open"), "xdg-open");
      assert.deepEqual(call.argv, ["http://localhost:8123/path?q=1"]);
      // The result is drawn in the theme's success colour.
      const colour = await panel.locator(".vk-result").evaluate((el) => getComputedStyle(el).color);
      const success = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--success").trim());
      const probe = await page.evaluate((c) => {
        const el = document.createElement("span");
        el.style.color = c;
        document.body.append(el);
        const out = getComputedStyle(el).color;
        el.remove();
        return out;
      }, success);
      assert.equal(colour, probe);
      assert.deepEqual(errors, []);
    },
  },
];
