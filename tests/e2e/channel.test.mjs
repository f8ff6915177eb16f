// Channel items that overtake each other on the way reach the page's receiver in index order.
// Nothing in the core sends out of order on purpose, so the test stands between the page and its
// socket and hands the page's own transport the items in the order 1, 2, 0, end.
import assert from "node:assert/strict";

import { waitForInterface } from "./harness.mjs";

function binaryItem(ch, index, bytes) {
  const frame = Buffer.alloc(16 + bytes.length);
  frame.writeBigUInt64BE(BigInt(ch), 0);
  frame.writeBigUInt64BE(BigInt(index), 8);
  Buffer.from(bytes).copy(frame, 16);
  return frame;
}

export const tests = [
  {
    name: "a channel delivered as 1, 2, 0, end reaches the receiver as 0, 1, 2",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      let route = null;
      await page.routeWebSocket(
        (url) => url.pathname === "/ipc",
        (ws) => {
          route = ws;
          ws.connectToServer();
        },
      );
      await page.goto(host.url("/"));
      await waitForInterface(page);
      // The page opens its socket with its first call.
      assert.match(await page.evaluate(() => window.__VLKR__.invoke("plugin:app|version")), /^\d/);
      assert.ok(route, "the page's socket went through the route");

      const ch = await page.evaluate(() => {
        window.__items = [];
        window.__channel = new window.__VLKR__.Channel((m) =>
          window.__items.push(m instanceof Uint8Array ? { bytes: [...m] } : m),
        );
        return window.__channel.id;
      });
      route.send(JSON.stringify({ t: "chan", ch, index: 1, message: { step: "one" } }));
      route.send(binaryItem(ch, 2, [0, 7, 255]));
      route.send(JSON.stringify({ t: "chan", ch, index: 0, message: "zero" }));
      route.send(JSON.stringify({ t: "chan", ch, index: 3, end: true }));
      await page.waitForFunction(() => window.__channel.isRegistered === false);
      assert.deepEqual(await page.evaluate(() => window.__items), ["zero", { step: "one" }, { bytes: [0, 7, 255] }]);

      // The socket behind the route is the host's: calls still go through.
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("get_setting", { key: "nothing" })), null);
      assert.deepEqual(errors, []);
    },
  },
];
