// The page's own bridge client against the core: commands, the settings database, events
// between windows.
import assert from "node:assert/strict";

import { openPage, settingsRow, waitForInterface } from "./harness.mjs";

export const tests = [
  {
    name: "a setting saved from the page is read back and stored in velkor.db",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/"));
      await waitForInterface(page);
      const got = await page.evaluate(async () => {
        const b = window.__VLKR__;
        await b.invoke("save_setting", { key: "themeName", value: "Nord Ünïcode" });
        return b.invoke("get_setting", { key: "themeName" });
      });
      assert.equal(got, "Nord Ünïcode");
      assert.equal(settingsRow(host.dbFile, "themeName"), "Nord Ünïcode");
      const failure = await page.evaluate(() => window.__VLKR__.invoke("x", {}).then(() => "resolved", (e) => e));
      assert.equal(failure, "Command x not found");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "an event reaches every listening window and emit_to only its target",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const main = await openPage(context, host.url("/"));
      const other = await openPage(context, host.url("/", { label: "velkor-1" }));
      for (const p of [main.page, other.page]) {
        await waitForInterface(p);
        await p.evaluate(async () => {
          window.__got = [];
          await window.__VLKR__.listen("e2e-ping", (e) => window.__got.push(e.payload));
        });
      }
      assert.equal(await other.page.evaluate(() => window.__VLKR__.label()), "velkor-1");
      const waitFor = (p, n) => p.waitForFunction((n) => window.__got.some((x) => x.n === n), n);

      await main.page.evaluate(() => window.__VLKR__.emit("e2e-ping", { n: 1 }));
      await waitFor(main.page, 1);
      await waitFor(other.page, 1);

      await main.page.evaluate(() => window.__VLKR__.emitTo("velkor-1", "e2e-ping", { n: 2 }));
      await waitFor(other.page, 2);
      // Events to one page leave in order: had the targeted one reached "main", it would come
      // before this broadcast.
      await main.page.evaluate(() => window.__VLKR__.emit("e2e-ping", { n: 3 }));
      await waitFor(main.page, 3);
      await waitFor(other.page, 3);
      assert.deepEqual(await main.page.evaluate(() => window.__got), [{ n: 1 }, { n: 3 }]);
      assert.deepEqual(await other.page.evaluate(() => window.__got), [{ n: 1 }, { n: 2 }, { n: 3 }]);
      assert.deepEqual([...main.errors, ...other.errors], []);
    },
  },
];
