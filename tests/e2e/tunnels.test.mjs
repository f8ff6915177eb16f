// The Browser panel's tunnels: a port of an SSH host (the sshd fixture) opened on this machine
// through the core's SSH tunnel, handed to the desktop's opener (a fake xdg-open that logs).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, waitFor } from "./routing.mjs";
import { startSshd } from "./sshd.mjs";

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// python3's own web server on the host side, serving one page.
async function webServer(s) {
  const dir = tempDir("velkor-e2e-web-");
  writeFileSync(join(dir, "index.html"), "served through the tunnel\n");
  const port = await freePort();
  const child = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1"], { cwd: dir, stdio: "ignore" });
  s.defer(() => {
    child.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  });
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/`).catch(() => null))?.ok, "python3 -m http.server");
  return port;
}

export const tests = [
  {
    name: "Browser panel: an empty tunnel port gets the core's port, the opener gets its address, which serves; Stop tunnel closes it",
    async run(s) {
      const sshd = await startSshd(s);
      const remotePort = await webServer(s);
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
      await page.evaluate(
        async ([sshd]) => {
          const invoke = window.__VLKR__.invoke;
          await invoke("save_setting", { key: "panDrelUrl", value: "http://127.0.0.1:9" });
          await invoke("pandrel_api_key_set", { secret: "k" });
          await invoke("save_ssh_connection", {
            name: "fixture",
            host: "127.0.0.1",
            port: sshd.port,
            username: sshd.user,
            authType: "password",
            keyPath: null,
            passphrase: sshd.password,
            defaultPath: "/",
            mcpEnabled: true,
            id: null,
          });
        },
        [{ port: sshd.port, user: sshd.user, password: sshd.password }],
      );
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="browser"]');
      const panel = page.locator('[data-testid="browser-panel"]');
      await panel.locator('button[role="radio"] >> text=SSH').click();
      await panel.locator("select").selectOption({ label: `fixture (${sshd.user}@127.0.0.1:${sshd.port})` });
      await panel.locator('label:has-text("Remote port") input').fill(String(remotePort));
      await panel.locator('label:has-text("Tunnel port") input').fill("");
      await panel.locator("button[type=submit]").click();

      const tunnelField = panel.locator('label:has-text("Tunnel port") input');
      const local = Number(
        await waitFor(async () => (await tunnelField.inputValue()) || null, "the tunnel port").catch(async (err) => {
          throw new Error(`${err.message}; the panel says: ${await panel.locator(".vk-result").textContent().catch(() => "nothing")}`);
        }),
      );
      assert.ok(local > 1023 && local !== remotePort);
      await panel.locator(`text=Tunnel: 127.0.0.1:${local} → 127.0.0.1:${remotePort}`).waitFor();
      const opened = await waitFor(() => fakes.calls().find((c) => c.program === "xdg-open"), "xdg-open");
      assert.deepEqual(opened.argv, [`http://127.0.0.1:${local}`]);
      assert.equal(await (await fetch(`http://127.0.0.1:${local}/`)).text(), "served through the tunnel\n");

      const row = panel.locator('[data-testid="tunnel-list"] li', { hasText: `127.0.0.1:${local} → 127.0.0.1:${remotePort}` });
      await row.locator("text=Stop tunnel").click();
      await panel.locator("text=/^Closed /").waitFor();
      await waitFor(async () => (await fetch(`http://127.0.0.1:${local}/`).catch(() => null)) === null, "the tunnel closed");
      await panel.locator("text=No active tunnels").waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
