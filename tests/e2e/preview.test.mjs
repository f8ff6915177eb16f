// The device preview panel against the core's probe with the device tools' stand-ins of
// tests/support/preview: the local list with its groups, tags and hidden count, a tap on a
// powered-off AVD, and the search for a Mac over the sshd fixture and a closed port.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { tempDir } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { openLeftPanel, toolPage, until } from "./tool_fakes.mjs";

const FAKES = resolve(dirname(fileURLToPath(import.meta.url)), "../support/preview");
const ADB_DEVICES =
  "List of devices attached\n" +
  "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64 device:emu64xa transport_id:1\n" +
  "R58M123ABC             unauthorized usb:1-1 transport_id:3\n\n";

// A PATH of the plain tools alone (no adb, no emulator), for a machine without device tools;
// `fakes` are stand-ins of ../support/preview placed there first.
function plainPath(s, fakes = []) {
  const bin = tempDir("velkor-e2e-plain-bin-");
  s.defer(() => rmSync(bin, { recursive: true, force: true }));
  for (const f of fakes) symlinkSync(join(FAKES, f), join(bin, f));
  for (const t of ["sh", "dash", "bash", "cat", "which", "uname", "env", "sleep", "printf", "grep", "sed", "head", "cut", "ls", "true"]) {
    for (const root of ["/usr/bin/", "/bin/"]) {
      if (fakes.includes(t)) break;
      if (existsSync(root + t)) {
        symlinkSync(root + t, join(bin, t));
        break;
      }
    }
  }
  return bin;
}


const panel = (page) => page.locator("[data-panel-content=simulator-preview]").getByTestId("sim-preview");

export const tests = [
  {
    name: "local probe: a ready emulator, an unauthorized phone tagged device, the phone and an AVD that is off hidden with stopped devices off, and a tap that boots it",
    async run(s) {
      const sdk = tempDir("velkor-e2e-sdk-");
      const data = tempDir("velkor-e2e-preview-data-");
      s.defer(() => rmSync(sdk, { recursive: true, force: true }));
      s.defer(() => rmSync(data, { recursive: true, force: true }));
      mkdirSync(join(sdk, "platform-tools"));
      mkdirSync(join(sdk, "emulator"));
      symlinkSync(join(FAKES, "adb"), join(sdk, "platform-tools/adb"));
      symlinkSync(join(FAKES, "emulator"), join(sdk, "emulator/emulator"));
      writeFileSync(join(data, "adb-devices"), ADB_DEVICES);
      writeFileSync(join(data, "avd-name.emulator-5554"), "Pixel_7_API_34\nOK\n");
      writeFileSync(join(data, "avds"), "Pixel_7_API_34\nTablet_API_33\n");
      const env = { ANDROID_HOME: sdk, PREVIEW_FAKE_DATA: data, PATH: plainPath(s) };
      const routes = { value: null };
      const { page, errors } = await toolPage(s, { env, beforeReload: async (p) => (routes.value = await routeCommands(p)) });
      await openLeftPanel(page, "simulator-preview");
      const p = panel(page);
      await p.getByTestId("sim-device").first().waitFor();
      assert.equal(await p.getByTestId("sim-machine").inputValue(), "local");
      const rows = await p.getByTestId("sim-device").evaluateAll((els) => els.map((e) => [e.getAttribute("data-id"), e.querySelector(".vk-sim-state").className.split(" ").pop(), e.textContent.includes("device")]));
      assert.deepEqual(rows.map((r) => r[0]), ["emulator-5554", "R58M123ABC", "Tablet_API_33"]);
      assert.deepEqual(rows[0].slice(1, 2), ["ready"]);
      assert.deepEqual(rows[1].slice(1, 2), ["warning"]);
      assert.match(await p.getByTestId("sim-device").nth(1).textContent(), /unauthorized.*device/);
      assert.ok(!(await p.getByTestId("sim-device").nth(0).locator(".vk-tool-chip").count()), "an emulator carries no device tag");

      await p.getByTestId("sim-show-stopped").uncheck();
      await until(p, async () => (await p.getByTestId("sim-hidden").textContent().catch(() => "")) === "2 hidden", "the hidden count");
      // The phone waits for its user's consent: it is not ready, so it is hidden too.
      assert.equal(await p.getByTestId("sim-device").count(), 1);
      await p.getByTestId("sim-show-stopped").check();

      const avd = p.locator("[data-testid=sim-device][data-id=Tablet_API_33]");
      assert.equal(await avd.getAttribute("title"), "Tablet_API_33 is off — tap to boot it");
      await avd.click();
      await waitFor(() => routes.value.count("sim_preview_boot_device") === 1, "the boot");
      assert.deepEqual(routes.value.of("sim_preview_boot_device")[0].args, { udid: "Tablet_API_33", sshSessionId: "local", platform: "android", avd: "Tablet_API_33" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the search for a Mac over the sshd fixture and a closed port ends at This Device with the exact skipped list; a connect held past 12 s times out and its late session is closed",
    async run(s) {
      const sshd = await startSshd(s);
      const routes = { value: null };
      const { page } = await toolPage(s, {
        clock: true,
        env: { PATH: plainPath(s), ANDROID_HOME: "", HOME: tempDir("velkor-e2e-preview-home-") },
        beforeReload: async (p) => {
          routes.value = await routeCommands(p);
          await saveFixtureConnection(p, sshd, { name: "fixture" });
          await p.evaluate((port) => window.__VLKR__.invoke("save_ssh_connection", { name: "closed", host: "127.0.0.1", port, username: "nobody", authType: "password", keyPath: null, passphrase: "x", id: null, mcpEnabled: true }), 1);
        },
      });
      const saved = await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections", {}));
      const [fixture, closed] = ["fixture", "closed"].map((n) => saved.find((c) => c.name === n));
      // What the closed port answers, asked the same way the search asks.
      const refused = await page.evaluate(
        (c) => window.__VLKR__.invoke("ssh_connect", { config: { host: c.host, port: c.port, username: c.username, authType: "password", keyPath: null, passphrase: "x" }, cwd: null, cols: 80, rows: 24, tmuxSession: null }).then(() => "connected", (e) => String(e?.message ?? e)),
        closed,
      );
      // Saved connections get scanned over SFTP sessions that stay; the search's own must not.
      let kept = -1;
      await waitFor(async () => {
        const [before, now] = [kept, await sshd.sessions()];
        kept = now;
        return now === before;
      }, "the other sessions settled");
      await openLeftPanel(page, "simulator-preview");
      const p = panel(page);
      await until(p, async () => /Pick one manually\.$/.test(await p.getByTestId("sim-status").textContent().catch(() => "")), "the end of the search", 60000);
      assert.equal(
        await p.getByTestId("sim-status").textContent(),
        `no Mac with adb or idb found among the saved connections or This Device — skipped: ${fixture.uniqueId} (not a Mac); ${closed.uniqueId} (${refused}). Pick one manually.`,
      );
      await waitFor(async () => (await sshd.sessions()) === kept, "the search's session closed");

      // A connect held past its 12 s: the time-out is shown; the session answered later is closed.
      routes.value.hold("ssh_connect");
      const before = routes.value.count("ssh_connect");
      await p.getByTestId("sim-machine").selectOption(fixture.uniqueId);
      await waitFor(() => routes.value.count("ssh_connect") === before + 1, "the connect");
      const call = routes.value.of("ssh_connect").at(-1);
      await routes.value.heldAnswer(call);
      await page.clock.fastForward(12_000);
      await until(p, async () => (await p.getByTestId("sim-status").textContent().catch(() => "")) === "SSH connect to fixture timed out after 12s — host unreachable or too slow?", "the time-out");
      routes.value.release(call);
      routes.value.unhold("ssh_connect");
      await waitFor(() => routes.value.of("ssh_disconnect").some((c) => c.args.sessionId && String(c.args.sessionId).startsWith(`${sshd.user}@`)) && routes.value.count("ssh_disconnect") >= 2, "the late session's disconnect");
      await waitFor(async () => (await sshd.sessions()) === kept, "no sshd child left");
    },
  },
  {
    name: "a Mac's booted iPhone starts at 720 px and 20 fps; after Max size 1000 it starts with 1000 and 30",
    async run(s) {
      const data = tempDir("velkor-e2e-preview-mac-");
      s.defer(() => rmSync(data, { recursive: true, force: true }));
      writeFileSync(join(data, "uname"), "Darwin\n");
      writeFileSync(
        join(data, "simctl"),
        JSON.stringify({ devices: { "com.apple.CoreSimulator.SimRuntime.iOS-17-2": [{ name: "iPhone 15 Pro", udid: "SIM-1", state: "Booted", isAvailable: true }] } }),
      );
      const routes = { value: null };
      const { page } = await toolPage(s, {
        env: { PREVIEW_FAKE_DATA: data, PATH: plainPath(s, ["uname", "xcrun"]), ANDROID_HOME: "" },
        beforeReload: async (p) => (routes.value = await routeCommands(p)),
      });
      await openLeftPanel(page, "simulator-preview");
      const p = panel(page);
      const iphone = p.locator("[data-testid=sim-group][data-group=iphone] [data-testid=sim-device][data-id=SIM-1]");
      await until(p, async () => (await iphone.count()) === 1, "the iPhone");
      assert.match(await p.textContent(), /Darwin/);
      // What the core makes of a start is not this test's: its answers wait.
      routes.value.hold("sim_preview_start");
      await iphone.click();
      await waitFor(() => routes.value.count("sim_preview_start") === 1, "the first start");
      assert.deepEqual(routes.value.of("sim_preview_start")[0].args.options, { serial: "SIM-1", platform: "ios", adb: null, idb: null, maxSize: 720, videoBitRate: 4000000, maxFps: 20, control: true });
      // The fields still say what the user would get once they choose.
      await p.getByText("Advanced").click();
      assert.equal(await p.getByTestId("sim-maxSize").inputValue(), "1280");
      assert.equal(await p.getByTestId("sim-maxFps").inputValue(), "30");
      await p.getByTestId("sim-maxSize").fill("1000");
      await iphone.click();
      await waitFor(() => routes.value.count("sim_preview_start") === 2, "the second start");
      assert.deepEqual(routes.value.of("sim_preview_start")[1].args.options, { serial: "SIM-1", platform: "ios", adb: null, idb: null, maxSize: 1000, videoBitRate: 4000000, maxFps: 30, control: true });
    },
  },
];
