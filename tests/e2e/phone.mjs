// A phone page with an SSH terminal on the sshd fixture's account without tmux, so every byte
// reaches the program as it was sent: shared by the touch tests and the key row's benchmark.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { activeTerminal, lines, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

export const IPHONE = {
  viewport: { width: 390, height: 844 },
  userAgent:
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
  hasTouch: true,
  isMobile: true,
};

export const IPAD = {
  viewport: { width: 1024, height: 768 },
  userAgent:
    "Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
  hasTouch: true,
  isMobile: true,
};

// A phone page (or another device's) with one SSH terminal open on the fixture's account (plain
// shell, no tmux).
export async function phoneTerminal(s, { clock = false, device = IPHONE } = {}) {
  const sshd = await startSshd(s);
  await sshd.start("no_tmux");
  const home = tempDir("velkor-e2e-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), "PS1='vk$ '\n");
  const host = await s.startHost({ env: { SHELL: "/bin/bash", HOME: home } });
  const context = await s.launchBrowser(device);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  const route = await routeCommands(page);
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await saveFixtureConnection(page, sshd, { name: "phone box" });
  await page.reload();
  await waitForInterface(page);
  await page.click('[data-testid="bottom-bar"] button:has-text("SSH")');
  await page.locator('[data-testid="view-ssh"] [data-testid="ssh-connection"] button.vk-button >> text=Connect').click();
  const id = await waitFor(async () => (await page.locator(".vk-tab").count()) >= 1 && activeTerminal(page), "the SSH tab");
  await waitForText(page, id, "$");
  const cdp = await context.newCDPSession(page);
  return { sshd, host, context, page, route, errors, id, cdp };
}

export async function waitForText(page, id, text, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const all = await lines(page, id);
    if (all.some((l) => l.includes(text))) return all;
    if (Date.now() > deadline) throw new Error(`"${text}" never showed; screen:\n${all.filter((l) => l).slice(-15).join("\n")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Types a command line as the soft keyboard would: text inserted into the focused widget.
export async function run(page, id, line) {
  await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).focus(), id);
  await page.keyboard.insertText(line);
  await page.keyboard.press("Enter");
}

export const keyRowKey = (page, name) => page.locator(`[data-testid="mobile-key-bar"] [data-key="${name}"]`).tap();
