// The control panel's hubs, its conversations in the chat and its terminals, as the user meets
// them: a real SignalR client in the page against the fake panel's hubs (tests/support), the
// page's clock driven by Playwright's.
import assert from "node:assert/strict";

import { lines, waitForInterface } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";

const KEY = "sk-abc123";

async function waitFor(test, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const quiet = (ms) => new Promise((r) => setTimeout(r, ms));

// The panel's REST answers the chat reads while it loads.
function panelRoutes(extra = []) {
  return [
    ...extra,
    { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
    { method: "GET", path: "/api/v2/AIAgent/GetConversations", body: { isSuccess: true, returnObject: [] } },
  ];
}

// A page on the test host with the panel saved and the chat shown, on Playwright's clock.
async function panelChatPage(s, panel, settings = {}) {
  const host = await s.startHost();
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const console = [];
  page.on("console", (m) => console.push(`${m.type()}: ${m.text()}`));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install();
  await page.goto(host.url());
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, key }) => {
      for (const [k, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key: k, value });
      await window.__VLKR__.invoke("pandrel_api_key_set", { secret: key });
    },
    {
      settings: { panDrelUrl: panel.plain, viewMode: "agentic", aiCodingAgentType: "claude", aiCodingProvider: "p", aiCodingModel: "m", ...settings },
      key: KEY,
    },
  );
  await page.reload();
  await waitForInterface(page);
  return { host, context, page, console, errors };
}

const negotiations = async (panel, hub) => (await panel.log()).filter((e) => e.method === "POST" && e.path.startsWith(`/${hub}/negotiate`));

export const tests = [
  {
    name: "Hubs: connected with the key as bearer and as access_token; a closed and refused hub retries after 0, 2, 10 and 30 s, then stays down",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "m", name: "M" }] }] });
      await panel.routes(panelRoutes());
      const { page, console } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();

      const log = await panel.log();
      for (const hub of ["taskhub", "terminalhub"]) {
        const negotiate = log.filter((e) => e.method === "POST" && e.path.startsWith(`/${hub}/negotiate`));
        assert.ok(negotiate.length >= 1, `${hub} negotiated`);
        for (const e of negotiate) assert.ok(e.lines.includes(`Authorization: Bearer ${KEY}`), `${hub} negotiate carries the bearer: ${e.lines}`);
        const sockets = log.filter((e) => e.method === "GET" && e.path.startsWith(`/${hub}?`));
        assert.ok(sockets.length >= 1, `${hub} opened its socket`);
        for (const e of sockets) assert.ok(new URL(e.path, panel.plain).searchParams.get("access_token") === KEY, `${hub} socket token: ${e.path}`);
      }
      const hubs = await panel.hubs.log();
      assert.deepEqual([...new Set(hubs.connects.map((c) => c.hub))].sort(), ["task", "terminal"]);
      assert.ok(hubs.connects.every((c) => c.token === KEY));

      // The chat is connected: no hint to connect.
      await assert.rejects(page.getByTestId("panel-connect-hint").waitFor({ timeout: 500 }));

      // Closed by the panel, then refused: the client's own schedule.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await panel.routes(panelRoutes([{ method: "POST", path: "/taskhub/negotiate", status: 503, body: { error: "down" } }]));
      await panel.clearLog();
      await panel.hubs.drop("task");
      let count = 0;
      for (const delay of [0, 2000, 10000, 30000]) {
        if (delay > 100) {
          await page.clock.runFor(delay - 100);
          await quiet(400);
          assert.equal((await negotiations(panel, "taskhub")).length, count, `no retry before ${delay} ms`);
        }
        await page.clock.runFor(delay > 100 ? 100 : 1);
        count += 1;
        await waitFor(async () => (await negotiations(panel, "taskhub")).length === count, `retry ${count} after ${delay} ms`);
      }
      await page.clock.runFor(120000);
      await quiet(500);
      assert.equal((await negotiations(panel, "taskhub")).length, 4, "no fifth retry");
      // Down: the chat asks to connect.
      await page.getByTestId("panel-connect-hint").waitFor();
      assert.ok(!console.some((l) => l.includes(KEY)), `no console line holds the key:\n${console.join("\n")}`);
    },
  },
];
