// The control panel and control plane as the user meets them: the Advanced tab's connection
// test, the Control Plane tab's cache, offline queue and pairing links, and the Remote Access
// panel, against the fake panel of tests/support through `http_request` only.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { bounded, openPage, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { headerLines, startFakePanel } from "./fake_panel.mjs";
import { routeCommands } from "./routing.mjs";

// pkexec, wg-quick and wg for a machine without WireGuard: pkexec runs what it is given,
// wg-quick keeps a copy of the configuration with its mode, and wg shows a tunnel once it is up.
function wireguardStandIns(s) {
  const dir = tempDir("velkor-e2e-wg-");
  const bin = join(dir, "bin");
  mkdirSync(bin);
  const script = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  // A login shell would put the system's PATH back, without the stand-ins.
  script("pkexec", 'if [ "$1" = bash ] && [ "$2" = -lc ]; then shift 2; exec bash -c "$@"; fi\nexec "$@"');
  script("wg-quick", `echo "$@" >> '${dir}/wg-quick.log'\nif [ "$1" = up ]; then stat -c %a "$2" > '${dir}/mode'; cp "$2" '${dir}/up.conf'; touch '${dir}/up'; else rm -f '${dir}/up'; fi`);
  script(
    "wg",
    `[ -e '${dir}/up' ] || exit 0\nprintf 'interface: wg0\\n  public key: me=\\n  listening port: 51820\\n\\npeer: hub=\\n  endpoint: 127.0.0.1:51820\\n  allowed ips: 10.66.66.0/24\\n  latest handshake: 5 seconds ago\\n'`,
  );
  return { dir, path: `${bin}:${process.env.PATH}`, read: (name) => readFileSync(join(dir, name), "utf8") };
}

async function panelPage(s, settings = {}, { key = null, env = {}, args = [] } = {}) {
  const host = await s.startHost({ env, args });
  const context = await s.launchBrowser();
  const { page, errors } = await openPage(context, host.url());
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, key }) => {
      for (const [k, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key: k, value });
      if (key) await window.__VLKR__.invoke("pandrel_api_key_set", { secret: key });
    },
    { settings, key },
  );
  await page.reload();
  await waitForInterface(page);
  return { host, context, page, errors };
}

async function waitFor(test, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const status = (page, id) => page.getByTestId(id).innerText();

// The key store's file: the key is there, and nowhere in the settings database.
function keyOnlyInKeyStore(host, key) {
  assert.ok(!readFileSync(host.dbFile).includes(Buffer.from(key)), "the key is not in velkor.db");
}

export const tests = [
  {
    name: "connected at 1440×900, the activity bar keeps Terminal and Settings in view and its panel buttons scroll on their own, saying so",
    async run(s) {
      const panel = await startFakePanel(s);
      const { page, errors } = await panelPage(s, { panDrelUrl: panel.plain }, { key: "sk-abc123" });
      await page.setViewportSize({ width: 1440, height: 900 });
      const bar = page.getByTestId("activity-bar");
      await waitFor(async () => (await bar.locator("[data-panel]").count()) >= 14, "the control panel's panels");
      for (const view of ["editor", "terminal", "settings"]) {
        const button = bar.locator(`[data-view=${view}]`);
        const box = await button.boundingBox();
        assert.ok(box && box.y >= 0 && box.y + box.height <= 900, `${view}: ${JSON.stringify(box)}`);
        const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.dataset.view ?? "", [box.x + box.width / 2, box.y + box.height / 2]);
        assert.equal(hit, view, `${view} takes a click where it is drawn`);
      }
      await bar.locator("[data-view=settings]").click();
      await page.getByTestId("settings-view").waitFor();
      // The last panel button is reached by scrolling the panels, and the list says it has more.
      const panels = bar.locator(".vk-activity-panels");
      if (await panels.evaluate((el) => el.scrollHeight > el.clientHeight + 1)) {
        assert.equal(await panels.getAttribute("data-more"), "below");
        await bar.locator("[data-panel]").last().scrollIntoViewIfNeeded();
        await waitFor(async () => (await panels.getAttribute("data-more")) === "above", "the list scrolled to its end");
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Advanced: once connected, AI Services, Scheduled Reports and Scheduled Tasks show the panel's jobs, reports and tasks without a reload",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        cronJobs: [
          { id: 1, name: "Daily digest", status: "Active", jobType: "Report", cronExpression: "0 6 * * *", isSystemJob: false },
          { id: 2, name: "Broken", status: "Failed", jobType: "AI", cronExpression: "0 0 * * *", isSystemJob: false },
        ],
        tasks: [{ id: 7, title: "Nightly sweep", isActive: true, agentType: "claude", cronExpression: "0 3 * * *", conversationIds: [], lastRunAt: null }],
      });
      const { page, errors } = await panelPage(s, { activePanel: "settings", settingsTab: "advanced", leftPanelVisible: "true" });
      const card = page.getByTestId("advanced-pandrel");
      await card.locator("input[name=panDrelUrl]").fill(panel.plain);
      await card.locator("input[name=panDrelApiKey]").fill("sk-abc123");
      await card.getByRole("button", { name: "Test Connection" }).click();
      await waitFor(async () => (await status(page, "pandrel-status")) === "Connected! Key sk-abc… accepted for AI settings.", "the success text");

      const open = async (id) => {
        const item = page.locator(`[data-testid=activity-bar] [data-panel="${id}"]`);
        await item.waitFor();
        await item.click();
        return page.locator(`[data-panel-content=${id}]`);
      };
      const dash = (await open("ai-services-dashboard")).getByTestId("ai-services-dashboard");
      await dash.locator("[data-tile=total] .vk-sched-tile-value").waitFor();
      assert.equal(await dash.locator("[data-tile=total] .vk-sched-tile-value").innerText(), "2");
      assert.equal(await dash.locator("[data-tile=failed] .vk-sched-tile-value").innerText(), "1");
      assert.equal(await dash.getByText("Connect to Pandrel to see dashboard").count(), 0);

      const reports = (await open("scheduled-reports")).getByTestId("scheduled-reports-panel");
      await reports.locator("[data-job='1']").getByText("Daily digest").waitFor();
      assert.deepEqual(await reports.locator("[data-job]").evaluateAll((els) => els.map((e) => e.getAttribute("data-job"))), ["1", "2"]);

      const tasks = (await open("scheduled-tasks")).getByTestId("scheduled-tasks-panel");
      await tasks.locator("[data-task='7']").getByText("Nightly sweep").waitFor();
      assert.equal(await tasks.getByText("No tasks", { exact: true }).count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Advanced: the connection test over HTTPS, a refused key, a redirect elsewhere, and the MCP switch",
    async run(s) {
      const panel = await startFakePanel(s);
      const { host, page, errors } = await panelPage(s, { activePanel: "settings", settingsTab: "advanced" });
      const card = page.getByTestId("advanced-pandrel");
      await card.locator("input[name=panDrelUrl]").fill(panel.tls + "/");
      await card.locator("input[name=panDrelApiKey]").fill("sk-abc123");

      // The certificate is the test's own: refused, and nothing saved.
      await card.getByRole("button", { name: "Test Connection" }).click();
      await waitFor(async () => (await status(page, "pandrel-status")).startsWith("error sending request for url"), "the TLS failure");
      assert.equal(settingsRow(host.dbFile, "panDrelUrl"), "");
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_get")), null);

      // Not connected: the activity bar has only the panels that need no control panel.
      const activityPanels = () => page.$$eval("[data-testid=activity-bar] [data-panel]", (els) => els.map((e) => e.getAttribute("data-panel")));
      const panelOnly = ["projects", "cross-ai", "mcp", "remote-access", "ai-services-dashboard", "scheduled-reports", "scheduled-tasks"];
      assert.deepEqual((await activityPanels()).filter((p) => panelOnly.includes(p)), []);

      // With the check off for this connection the key is accepted, and only then saved.
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "panDrelSkipTlsVerify", value: "1" }));
      await panel.clearLog();
      await card.getByRole("button", { name: "Test Connection" }).click();
      await waitFor(async () => (await status(page, "pandrel-status")) === "Connected! Key sk-abc… accepted for AI settings.", "the success text");
      // The connection's panels come at once, without a reload.
      await waitFor(async () => {
        const shown = await activityPanels();
        return panelOnly.every((p) => shown.includes(p));
      }, "the control panel's panels in the activity bar");
      await waitFor(() => settingsRow(host.dbFile, "panDrelUrl") === panel.tls + "/", "the saved URL");
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_get")), "sk-abc123");
      keyOnlyInKeyStore(host, "sk-abc123");
      const [test] = (await panel.log()).filter((e) => e.path.startsWith("/api/v2/AIProvider/GetAISettings"));
      assert.deepEqual(headerLines(test, "X-API-Key"), ["sk-abc123"]);
      assert.deepEqual(headerLines(test, "Authorization"), ["Bearer sk-abc123"]);

      // A refused key: the key-rejected text, and the saved pair stays as it was.
      await card.locator("input[name=panDrelApiKey]").fill("sk-wrong");
      await card.getByRole("button", { name: "Test Connection" }).click();
      await waitFor(async () => (await status(page, "pandrel-status")).startsWith("401 — key rejected."), "the rejection");
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_get")), "sk-abc123");
      await panel.routes([{ method: "GET", path: "/api/v2/AIProvider/GetAISettings", status: 403, body: "{}" }]);
      await card.getByRole("button", { name: "Test Connection" }).click();
      await waitFor(async () => (await status(page, "pandrel-status")).startsWith("403 — key rejected."), "the 403 rejection");
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_get")), "sk-abc123");

      // Redirected to the other port (another origin): the key does not go along.
      const otherPort = new URL(panel.tls).port;
      await panel.routes([
        { method: "GET", path: "/api/v2/AIProvider/GetAISettings", status: 302, location: `https://127.0.0.1:${otherPort}/moved`, body: "" },
      ]);
      await card.locator("input[name=panDrelUrl]").fill(panel.plain);
      await card.locator("input[name=panDrelApiKey]").fill("sk-abc123");
      await panel.clearLog();
      await card.getByRole("button", { name: "Test Connection" }).click();
      const moved = await waitFor(async () => (await panel.log()).find((e) => e.path === "/moved"), "the redirected request");
      assert.deepEqual(headerLines(moved, "X-API-Key"), []);
      assert.deepEqual(headerLines(moved, "Authorization"), []);
      assert.equal(moved.port, Number(otherPort));

      // The MCP switch: never written and " ON " read on, "false" off.
      const mcp = page.getByTestId("advanced-mcp").getByRole("switch");
      for (const [value, on] of [[null, true], [" ON ", true], ["false", false]]) {
        await page.evaluate(async (value) => {
          if (value === null) await window.__VLKR__.invoke("delete_setting", { key: "tarnixMcpAccess" });
          else await window.__VLKR__.invoke("save_setting", { key: "tarnixMcpAccess", value });
        }, value);
        await page.reload();
        await waitForInterface(page);
        await page.getByTestId("advanced-mcp").getByRole("switch").waitFor();
        await waitFor(async () => (await mcp.isEnabled()) && (await mcp.isChecked()) === on, `the switch for ${JSON.stringify(value)}`);
      }
      await mcp.click();
      await waitFor(() => settingsRow(host.dbFile, "tarnixMcpAccess") === "1", "the switch's write");
      // Pasted pictures: none at first, so nothing to clear; two saved from the clipboard are
      // counted, cleared through the card, and counted again.
      const temp = page.getByTestId("advanced-temp");
      const clear = temp.getByRole("button", { name: "Clear" });
      await waitFor(async () => (await status(page, "paste-stats")) === "0 file(s) · 0.0 MB", "the empty statistics");
      assert.equal(await clear.isDisabled(), true);
      await page.evaluate(async () => {
        const rgba = Array.from({ length: 4 * 4 * 4 }, (_, i) => (i * 37) % 256);
        await window.__VLKR__.invoke("plugin:clipboard-manager|write_image", { rgba, width: 4, height: 4 });
        await window.__VLKR__.invoke("save_clipboard_image_local", {});
        await window.__VLKR__.invoke("save_clipboard_image_local", {});
      });
      await page.reload();
      await waitForInterface(page);
      await waitFor(async () => (await status(page, "paste-stats")).startsWith("2 file(s) · "), "two pasted pictures");
      await clear.click();
      await waitFor(async () => (await status(page, "paste-cleared")) === "2 file(s) removed, 0.0 MB freed", "the clean-up's text");
      await waitFor(async () => (await status(page, "paste-stats")) === "0 file(s) · 0.0 MB", "the statistics read again");
      assert.equal(await clear.isDisabled(), true);
      assert.deepEqual(errors.filter((e) => !e.includes("Failed to load resource")), []);
    },
  },
  {
    name: "Control plane: a legacy key moves first; offline the cached overview and a queued reboot replayed with its key",
    async run(s) {
      const panel = await startFakePanel(s);
      const { host, page } = await panelPage(s, {
        activePanel: "settings",
        settingsTab: "control-plane",
        cpUrl: panel.plain,
        cpWorkspaceId: "ws-001",
        cpTenantInstanceId: "inst-1",
        cpApiKey: "cp-key-1",
      });
      const tab = page.getByTestId("control-plane-tab");
      // The row is gone before the first request, which carries the moved key.
      await waitFor(() => settingsRow(host.dbFile, "cpApiKey") === "", "the legacy row's removal");
      await waitFor(async () => (await page.getByTestId("vps-status").count()) > 0, "the VPS card");
      const first = (await panel.log())[0];
      assert.deepEqual(headerLines(first, "X-API-Key"), ["cp-key-1"]);
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "cpApiKey" })), "cp-key-1");

      await tab.getByRole("button", { name: "Load", exact: true }).click();
      await waitFor(async () => (await page.getByTestId("cp-tenants").count()) > 0, "the tenants");
      // The control plane goes down: the overview comes from the cache, marked stale.
      const down = [
        { method: "GET", path: "/api/v2.0/TarnixCp/Overview", down: true },
        { method: "POST", path: "/api/v2.0/TarnixCp/VpsPower", down: true },
      ];
      await panel.routes(down);
      await tab.getByRole("button", { name: "Load", exact: true }).click();
      await waitFor(async () => (await page.getByTestId("cp-stale").count()) > 0, "the stale note");
      assert.match(await page.getByTestId("cp-stale").innerText(), /^Showing last known data from: \d{4}-/);
      assert.equal(await page.getByTestId("cp-tenants").locator("text=inst-1").count(), 1);

      await panel.clearLog();
      await page.getByTestId("cp-vps").getByRole("button", { name: "Reboot" }).click();
      await page.getByTestId("vps-confirm").getByRole("button", { name: "Confirm" }).click();
      await waitFor(async () => (await status(page, "vps-line")) === "Offline: the operation is queued and will be replayed.", "the queued text");
      const attempts = (await panel.log()).filter((e) => e.path.endsWith("/VpsPower"));
      assert.equal(attempts.length, 3);
      const keys = new Set(attempts.map((a) => JSON.parse(a.body).idempotencyKey));
      assert.equal(keys.size, 1, "one key for the attempts");
      await page.getByTestId("cp-queue").waitFor();

      // Back up, and the browser says it is online: the queued reboot goes with the attempts' key.
      await panel.routes([]);
      await panel.clearLog();
      await page.evaluate(() => window.dispatchEvent(new Event("online")));
      await waitFor(async () => (await status(page, "cp-status")) === "Replayed 1, 0 need review.", "the replay");
      const replayed = (await panel.log()).filter((e) => e.path.endsWith("/VpsPower"));
      assert.equal(replayed.length, 1);
      assert.deepEqual(JSON.parse(replayed[0].body), { instanceId: "inst-1", action: "Reboot", idempotencyKey: [...keys][0] });
      assert.equal(await page.getByTestId("cp-queue").count(), 0);
    },
  },
  {
    name: "Control plane pairing: a second launch's link asks first; Confirm pairs without a key; a sign-in link is refused",
    async run(s) {
      const panel = await startFakePanel(s);
      // This launch's own link is a sign-in callback: refused when the tab opens, nothing sent.
      const { host, page } = await panelPage(
        s,
        { activePanel: "settings", settingsTab: "control-plane", cpUrl: panel.plain },
        { args: ["tarnix:auth/callback?code=x"] },
      );
      const card = page.getByTestId("cp-pairing");
      await waitFor(async () => (await status(page, "cp-pair-line")) === "Invalid pairing link (unknown-action); nothing was sent.", "the refusal");
      assert.equal((await panel.log()).filter((e) => e.path.startsWith("/api/v2.0/TarnixCp/Pair")).length, 0);
      await card.locator("input[name=cpDeviceName]").fill("box");
      await panel.clearLog();
      const launch = async (link) => {
        const second = spawn(s.options.testhost, [link], {
          env: { ...process.env, XDG_CONFIG_HOME: host.dbFile.replace(/\/Velkor\/velkor\.db$/, "") },
          stdio: "ignore",
        });
        await bounded(new Promise((r) => second.once("exit", r)), 15000, "the second launch");
      };
      await launch("TARNIX://pair/?code=%20ab12-cd34-ef56");
      await card.getByTestId("cp-pair-ask").waitFor();
      assert.equal(await card.getByTestId("cp-pair-ask").innerText().then((t) => t.startsWith(`Pair this device with ${panel.plain}?`)), true);
      assert.equal(await card.locator("input[name=cpPairCode]").inputValue(), "AB12-CD34-EF56");
      await page.waitForTimeout(300);
      assert.equal((await panel.log()).filter((e) => e.path.endsWith("/Pair")).length, 0, "nothing sent before Confirm");
      await card.getByRole("button", { name: "Confirm" }).click();
      await waitFor(async () => (await status(page, "cp-pair-line")).startsWith("Device paired. Credential saved."), "the paired text");
      const [pair] = (await panel.log()).filter((e) => e.path.endsWith("/Pair"));
      assert.deepEqual(JSON.parse(pair.body), { code: "AB12-CD34-EF56", deviceName: "box" });
      assert.deepEqual(headerLines(pair, "X-API-Key"), [""]);
      assert.deepEqual(headerLines(pair, "Authorization"), []);
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "cpApiKey" })), "cp-paired-key");

    },
  },
  {
    name: "Remote access: provisioning log polled while the provisioning is held, a saved host asks its password, and remote pairing",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        assignments: [{ id: 7, status: "Pending", vpsId: 1 }],
        hosts: [{ id: 3, name: "own", host: "10.0.0.5", port: 22, username: "root" }],
        provisionLines: [{ line: "installing wireguard", isError: false }],
        provisionLog: [{ line: "final line", isError: false }],
      });
      const { page } = await panelPage(s, { panDrelUrl: panel.plain, leftPanelVisible: "true" }, { key: "sk-abc123" });
      await page.click('[data-testid="activity-bar"] [data-panel="remote-access"]');
      const ra = page.getByTestId("remote-access-panel");
      await ra.getByTestId("ra-pending").waitFor();
      await panel.routes([{ method: "POST", path: "/api/v2.0/RemoteAccess/Provision/7", held: true, body: { isSuccess: true, returnObject: { log: [{ line: "final line" }] } } }]);
      await ra.getByRole("button", { name: "Retry provisioning" }).click();
      await waitFor(async () => (await ra.locator(".vk-ra-log").count()) > 0 && (await ra.locator(".vk-ra-log").innerText()) === "[OK] installing wireguard", "the polled log");
      const polls = (await panel.log()).filter((e) => e.path.startsWith("/api/v2.0/RemoteAccess/ProvisionLog/7"));
      assert.ok(polls.length >= 1);
      assert.equal(polls[0].path, "/api/v2.0/RemoteAccess/ProvisionLog/7?since=0");
      await panel.release();
      await waitFor(async () => (await ra.locator(".vk-ra-log").innerText()) === "[OK] final line", "the final log");

      // No assignment: a saved host refused for its password asks for it, then sends it.
      await panel.routes([{ method: "POST", path: "/api/v2.0/RemoteAccess/Byo", status: 400, body: { message: "SSH password required for this host" } }]);
      await panel.state({ assignments: [] });
      await ra.getByRole("button", { name: "Refresh" }).click();
      await ra.getByRole("button", { name: "Use my own server" }).click();
      await ra.getByRole("button", { name: "own (root@10.0.0.5)" }).click();
      await ra.locator("input[name=hostSecret]").waitFor();
      assert.equal(await page.getByTestId("ra-toast").innerText().then((t) => t.includes("Enter the SSH password for this server")), true);
      await panel.routes([]);
      await panel.clearLog();
      await ra.locator("input[name=hostSecret]").fill("host-pw");
      await ra.locator("input[name=hostSecret]").press("Enter");
      const byo = await waitFor(async () => (await panel.log()).find((e) => e.path.endsWith("/Byo")), "the own-server request");
      assert.deepEqual(JSON.parse(byo.body), { DeviceName: "mac", WgPort: 51820, Name: "", SshHostId: 3, Secret: "host-pw" });

      // With the certificate check off, the manual form sends no secret at all.
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "panDrelSkipTlsVerify", value: "1" }));
      await panel.clearLog();
      await ra.getByRole("button", { name: "Enter manually" }).click();
      const form = ra.getByTestId("ra-manual");
      await form.locator("input[name=raHost]").fill("vps.example");
      await form.locator("input[name=raSecret]").fill("pw");
      await form.getByRole("button", { name: "Set up & provision" }).click();
      await waitFor(async () => (await page.getByTestId("ra-toast").innerText()).startsWith("Not sent:"), "the refusal");
      assert.equal((await panel.log()).filter((e) => e.path.endsWith("/Byo")).length, 0);
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "panDrelSkipTlsVerify", value: "0" }));

      // Remote pairing: a short code is refused here; the secret is kept encrypted only.
      const pairing = ra.getByTestId("ra-pairing");
      await panel.clearLog();
      await pairing.locator("input[name=raPairCode]").fill("abcde");
      await pairing.getByRole("button", { name: "Pair", exact: true }).click();
      await waitFor(async () => (await pairing.getByTestId("ra-pair-error").innerText()) === "Enter a valid code", "the local refusal");
      assert.equal((await panel.log()).filter((e) => e.path.endsWith("/PairConsume")).length, 0);
      await pairing.locator("input[name=raPairCode]").fill("k7m2q9xa");
      await pairing.getByRole("button", { name: "Pair", exact: true }).click();
      await pairing.getByTestId("ra-paired-device").waitFor();
      const stored = await page.evaluate(() => localStorage.getItem("velkor-ra-device-secret-ct"));
      const ct = JSON.parse(stored);
      assert.match(ct.iv, /^[0-9a-f]{24}$/);
      assert.ok(!stored.includes("device-secret-0123456789") && !Buffer.from(ct.ct, "hex").toString("latin1").includes("device-secret"));
      const consume = (await panel.log()).find((e) => e.path.endsWith("/PairConsume"));
      assert.equal(JSON.parse(consume.body).Code, "K7M2Q9XA");
      assert.equal(JSON.parse(consume.body).DeviceName, "Linux-Tarnix");
      await pairing.getByRole("button", { name: "Revoke" }).click();
      await waitFor(async () => (await pairing.getByTestId("ra-paired-device").innerText()).includes("Revoked"), "the revoked badge");
      const revoke = (await panel.log()).find((e) => e.path.endsWith("/DeviceRevoke"));
      assert.equal(JSON.parse(revoke.body).DeviceId, JSON.parse(consume.body).DeviceId);
      assert.equal(await page.evaluate(() => localStorage.getItem("velkor-ra-device-secret-ct")), null);
      const keyKept = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const open = indexedDB.open("velkor-ra-secrets", 1);
            open.onsuccess = () => {
              const get = open.result.transaction("keys").objectStore("keys").get("ra-device-secret-v1");
              get.onsuccess = () => resolve(get.result instanceof CryptoKey && get.result.extractable === false);
            };
          }),
      );
      assert.equal(keyKept, true);
    },
  },
  {
    name: "Remote access: Enable brings the tunnel up with the hub's configuration, reports presence, and a peer terminal asks its password",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ assignments: [{ id: 9, status: "Active", vpsId: 1, macVpnIp: "10.66.66.2" }] });
      const wg = wireguardStandIns(s);
      const home = tempDir("velkor-e2e-home-");
      const host = await s.startHost({ env: { PATH: wg.path, HOME: home, SHELL: "/bin/bash" } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      await page.clock.install();
      const route = await routeCommands(page);
      await page.goto(host.url());
      await waitForInterface(page);
      await page.evaluate(async (url) => {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: url });
        await window.__VLKR__.invoke("pandrel_api_key_set", { secret: "sk-abc123" });
      }, panel.plain);
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="remote-access"]');
      const ra = page.getByTestId("remote-access-panel");
      await ra.getByTestId("ra-hub").waitFor();
      // The assignment's two actions say what they do on hover.
      assert.equal(await ra.getByRole("button", { name: "Provision hub" }).getAttribute("title"), "(Re)install WireGuard on the assigned VPS and show live log");
      assert.equal(await ra.getByRole("button", { name: "Remote device config" }).getAttribute("title"), "Show the WireGuard configuration for another computer of yours to join this hub");
      await ra.getByRole("button", { name: "Enable" }).click();
      await waitFor(async () => (await ra.getByTestId("ra-vpn-ip").count()) > 0 && (await ra.getByTestId("ra-vpn-ip").innerText()) === "10.66.66.2", "this device's address");
      // The hub's configuration, private, for wg-quick up.
      assert.equal(wg.read("up.conf"), (await panel.state()).macConfig.configText);
      assert.equal(wg.read("mode").trim(), "600");
      const listener = await page.evaluate(() => window.__VLKR__.invoke("ra_ssh_listener_status"));
      assert.equal(listener.running, true);
      const reports = async () => (await panel.state()).statusReports;
      await waitFor(async () => (await reports()).length === 1, "the first presence report");
      const [first] = await reports();
      assert.deepEqual([first.Online, first.VpnIp, first.SshPort], [true, "10.66.66.2", listener.port]);
      await page.clock.fastForward(30000);
      await waitFor(async () => (await reports()).length === 2, "the heartbeat");
      assert.deepEqual([(await reports())[1].Online, (await reports())[1].VpnIp], [true, "10.66.66.2"]);

      // A terminal to an address asks that machine's password; this device's is not sent.
      const desktop = ra.getByTestId("ra-desktop");
      await desktop.locator("input[name=raProbeIp]").fill("127.0.0.1");
      await desktop.getByRole("button", { name: "Terminal" }).click();
      const login = ra.getByTestId("ra-peer-login");
      await login.locator("input[name=peerPassword]").fill("wrong-password");
      await login.getByRole("button", { name: "Terminal" }).click();
      await waitFor(async () => (await page.getByTestId("ra-toast").innerText()).includes("Authentication failed"), "the refused login");
      await login.locator("input[name=peerPassword]").fill(listener.password);
      await login.getByRole("button", { name: "Terminal" }).click();
      await page.locator(".vk-tab", { hasText: "RA · 127.0.0.1" }).first().waitFor();
      const connects = route.of("ssh_connect").map((c) => c.args.config);
      assert.deepEqual(connects.map((c) => c.passphrase), ["wrong-password", listener.password]);
      assert.ok(connects.every((c) => c.host === "127.0.0.1" && c.port === listener.port && c.username === "velkor"));
      const id = await page.waitForFunction(() => {
        const body = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
        const tid = body?.getAttribute("data-terminal-id");
        return tid && window.__VLKR_TERMINALS__?.has(tid) ? tid : null;
      });
      const tid = await id.jsonValue();
      await page.keyboard.type("echo o$((1+0))k\n");
      await waitFor(
        () =>
          page.evaluate((tid) => {
            const buf = window.__VLKR_TERMINALS__.get(tid).buffer.active;
            for (let i = 0; i < buf.length; i++) if (buf.getLine(i).translateToString(true).trim() === "o1k") return true;
            return false;
          }, tid),
        "the peer shell's answer",
      );

      // "Check ports" finds a desktop service listening on this machine.
      const vnc = createServer((c) => c.destroy());
      const bound = await new Promise((resolve) => {
        vnc.once("error", () => resolve(false));
        vnc.listen(5900, "127.0.0.1", () => resolve(true));
      });
      s.defer(() => new Promise((r) => vnc.close(r)));
      if (bound) {
        await desktop.getByRole("button", { name: "Check ports" }).click();
        await desktop.getByTestId("ra-probe").waitFor();
        assert.equal(await desktop.getByRole("button", { name: "VNC", exact: true }).isEnabled(), true);
        assert.equal(await desktop.getByRole("button", { name: "RDP (closed)" }).isEnabled(), false);
      }

      // The peer configuration holds a private key: the saved file is the user's alone.
      const target = join(home, "velk-remote-peer.conf");
      route.answers.push(target);
      await ra.getByRole("button", { name: "Remote device config" }).click();
      await ra.getByTestId("ra-remote-config").getByRole("button", { name: "Download .conf" }).click();
      await waitFor(() => {
        try {
          return statSync(target).isFile();
        } catch {
          return false;
        }
      }, "the saved configuration");
      assert.equal(statSync(target).mode & 0o777, 0o600);
      assert.equal(route.asked.at(-1).args.defaultPath, "velk-remote-peer.conf");
      assert.equal(readFileSync(target, "utf8"), (await panel.state()).remoteConfig.configText);
      assert.ok(!host.stderr().includes(listener.password), "the access password is in no log");
    },
  },
  {
    name: "Remote pairing simulation: nothing reaches the panel, and the sixth attempt in ten minutes is refused",
    async run(s) {
      const panel = await startFakePanel(s);
      const { page } = await panelPage(s, { panDrelUrl: panel.plain }, { key: "sk-abc123" });
      await page.evaluate(() => localStorage.setItem("velkor-ra-pair-stub", "1"));
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="remote-access"]');
      const pairing = page.getByTestId("ra-pairing");
      await panel.clearLog();
      await pairing.getByRole("button", { name: "Generate pairing code" }).click();
      const code = (await pairing.getByTestId("ra-pair-made").locator("code").innerText()).trim();
      assert.match(code, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}$/);
      assert.match(await pairing.getByTestId("ra-pair-made").innerText(), /Expires in [45]:\d\d/);
      const field = pairing.locator("input[name=raPairCode]");
      const error = pairing.getByTestId("ra-pair-error");
      // One attempt: the card's count of ended calls moves on, and its error line is read then.
      const attempt = async (text) => {
        const before = Number(await pairing.getAttribute("data-ended"));
        await field.fill(text);
        await pairing.getByRole("button", { name: "Pair", exact: true }).click();
        await waitFor(async () => Number(await pairing.getAttribute("data-ended")) > before, `the attempt with ${text}`);
        return error.innerText();
      };
      for (const wrong of ["ZZZZZZ", "WRONGCOD", "ZZZZZZ", "WRONGCOD", "ZZZZZZ"]) assert.equal(await attempt(wrong), "Invalid code");
      assert.equal(await attempt(code), "Rate limited — try again later");
      assert.equal((await panel.log()).filter((e) => e.path.startsWith("/api/v2.0/RemoteAccess/Pair") || e.path.endsWith("/DeviceRevoke")).length, 0);
    },
  },
  {
    name: "Control plane cards: the team sorted by status, a throttled invite, and activity loaded page by page without repeats",
    async run(s) {
      const panel = await startFakePanel(s);
      const events = Array.from({ length: 45 }, (_, i) => ({
        at: new Date(Date.UTC(2026, 0, 1, 0, 45 - i)).toISOString(),
        actor: "op",
        action: i % 2 ? "vps.power" : "device.paired",
        subject: `s${i}`,
      }));
      await panel.state({
        activity: events,
        team: [
          { issuer: "g", subject: "old", email: "old@x", cpStatus: "GrantedActive", tenantOutcome: "revoked" },
          { issuer: "g", subject: "p", email: "p@x", cpStatus: "GrantedPending" },
          { issuer: "g", subject: "a", email: "a@x", cpStatus: 1, role: "Owner" },
        ],
      });
      // The fake pages by `page` and `pageSize` only through these scripted answers.
      const page = (n) => ({ items: events.slice((n - 1) * 20, n * 20), page: n, pageSize: 20, total: 45 });
      const { page: p } = await panelPage(s, {
        activePanel: "settings",
        settingsTab: "control-plane",
        cpUrl: panel.plain,
        cpWorkspaceId: "ws-001",
        cpTenantInstanceId: "inst-1",
      });
      await p.evaluate(() => window.__VLKR__.invoke("save_credential", { key: "cpApiKey", secret: "cp-key-1" }));
      await panel.routes([{ method: "GET", path: "/api/v2.0/TarnixCp/ActivityFeed", body: page(1) }]);
      await p.reload();
      await waitForInterface(p);
      const tab = p.getByTestId("control-plane-tab");
      await tab.getByRole("button", { name: "Load", exact: true }).click();
      const team = p.getByTestId("cp-team");
      await waitFor(async () => (await team.getByTestId("cp-member").count()) === 3, "the members");
      const rows = await team.getByTestId("cp-member").evaluateAll((els) => els.map((e) => e.querySelector("b").textContent));
      assert.deepEqual(rows, ["a@x", "p@x", "old@x"]);
      assert.equal(await team.getByTestId("cp-member").nth(2).getByRole("button").count(), 0, "a revoked member has no buttons");
      assert.equal(await p.getByTestId("cp-seats").innerText(), "Seats 1/5 · active 1 · pending 0 · available 4");

      await panel.routes([
        { method: "GET", path: "/api/v2.0/TarnixCp/ActivityFeed", body: page(1) },
        { method: "POST", path: "/api/v2.0/TarnixCp/MembersGrant", status: 429, body: { error: "RATE_LIMITED" } },
      ]);
      await team.getByRole("button", { name: "Invite" }).click();
      await team.locator("input[name=teamIssuer]").fill("google");
      await team.locator("input[name=teamSubject]").fill("new-one");
      await team.getByRole("button", { name: "Send invite" }).click();
      await waitFor(async () => (await team.getByTestId("cp-team-line").count()) > 0, "the invite outcome");
      assert.equal(
        await team.getByTestId("cp-team-line").innerText(),
        "Invite recorded: Throttled. Invite email rate limit reached (max 3 per hour for this member).",
      );

      const activity = p.getByTestId("cp-activity");
      await waitFor(async () => (await activity.getByTestId("cp-activity-count").innerText()) === "20/45 events", "the first page");
      await panel.clearLog();
      for (const [n, shown] of [[2, "40/45 events"], [3, "45/45 events"]]) {
        await panel.routes([{ method: "GET", path: "/api/v2.0/TarnixCp/ActivityFeed", body: { ...page(n), items: [events[n * 20 - 21], ...page(n).items] } }]);
        await activity.getByRole("button", { name: "Load more" }).click();
        await waitFor(async () => (await activity.getByTestId("cp-activity-count").innerText()) === shown, shown);
      }
      const asked = (await panel.log()).filter((e) => e.path.startsWith("/api/v2.0/TarnixCp/ActivityFeed")).map((e) => new URL(e.path, "http://x").searchParams.get("page"));
      assert.deepEqual(asked.filter((x) => x !== "1"), ["2", "3"]);
      assert.equal(await activity.getByTestId("cp-event").count(), 45);
      assert.equal(await activity.getByRole("button", { name: "Load more" }).count(), 0);
    },
  },
];
