// Opening folders handed to the page: the "Open as:" dialog and its remembered choice, an agent
// opened with the user's default arguments, and a recent workspace from the header's menu, all
// against real bash in the folder; the menu's control-panel repositories from a loopback panel.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { activeTerminal, openPage, saveSettings, settingsRow, tempDir, waitForInterface, waitForLine } from "./harness.mjs";

const PROMPT = "vk$ ";

// A host whose terminals run bash with a known prompt in a home of their own, with `bin` first on
// the PATH of everything it starts.
async function folderHost(s) {
  const home = tempDir("velkor-e2e-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), `PS1='${PROMPT}'\nunset PROMPT_COMMAND\n`);
  const bin = join(home, "bin");
  mkdirSync(bin);
  const host = await s.startHost({ env: { SHELL: "/bin/bash", HOME: home, PATH: `${bin}:${process.env.PATH}` } });
  return { host, home, bin };
}

async function ready(page) {
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
}

// The folder the active tab's shell is in, as `pwd` prints it.
async function shellFolder(page, tabTitle) {
  await page.locator(".vk-tab-active", { hasText: tabTitle }).waitFor();
  const id = await activeTerminal(page);
  await waitForLine(page, id, (l) => l.startsWith(PROMPT));
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type("pwd");
  await page.keyboard.press("Enter");
  const all = await waitForLine(page, id, (l) => l.startsWith("/"));
  return all.find((l) => l.startsWith("/"));
}

async function rowBecomes(dbFile, key, test) {
  const deadline = Date.now() + 10000;
  let value = "";
  while (Date.now() < deadline) {
    value = settingsRow(dbFile, key);
    if (test(value)) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${key} stayed ${JSON.stringify(value)}`);
}

export const tests = [
  {
    name: "a folder in the address asks how to open it; a remembered plain terminal opens there and asks no more",
    async run(s) {
      const { host, home } = await folderHost(s);
      const folder = join(home, "proj one");
      mkdirSync(folder);
      const other = join(home, "other");
      mkdirSync(other);
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/", { cwd: folder }));
      await page.setViewportSize({ width: 1280, height: 800 });
      await ready(page);
      const dialog = page.getByTestId("open-folder-dialog");
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute("aria-label"), "Open as: proj one");
      assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true, "the dialog has the keyboard");
      const box = dialog.getByLabel("Always use this choice");
      assert.equal(await box.isChecked(), false);
      const names = await dialog.locator(".vk-open-as-choice").allTextContents();
      assert.equal(names[0].trim().endsWith("Plain terminal"), true);
      assert.equal(names.length, 17);
      await box.check();
      await dialog.getByRole("button", { name: "Plain terminal" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await shellFolder(page, "proj one"), folder);
      assert.equal(await rowBecomes(host.dbFile, "defaultOpenIn", (v) => v !== ""), "local");

      // The next folder opens at once, without the dialog.
      await page.evaluate((p) => window.__VLKR__.emit("open-new-tab", p), other);
      assert.equal(await shellFolder(page, "other"), other);
      assert.equal(await page.getByTestId("open-folder-dialog").count(), 0);

      // A click beside the dialog opens nothing.
      await saveSettings(page, { defaultOpenIn: "ask" });
      await page.reload();
      await ready(page);
      await page.getByTestId("open-folder-dialog").waitFor();
      const tabs = await page.locator("[data-tab-id]").count();
      await page.mouse.click(5, 795);
      await page.getByTestId("open-folder-dialog").waitFor({ state: "detached" });
      assert.equal(await page.locator("[data-tab-id]").count(), tabs);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "an agent chosen for folders runs in the folder with the user's default arguments",
    async run(s) {
      const { host, home, bin } = await folderHost(s);
      const folder = join(home, "agent-here");
      mkdirSync(folder);
      const log = join(home, "claude.log");
      writeFileSync(join(bin, "claude"), `#!/bin/sh\n{ printf '%s\\n' "$@"; pwd; } >> '${log}'\necho fake-claude-done\n`);
      chmodSync(join(bin, "claude"), 0o755);
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/"));
      await ready(page);
      await saveSettings(page, { defaultOpenIn: "claude", agentDefaultArgs: '{"claude":["--x"]}' });
      await page.goto(host.url("/", { cwd: folder }));
      await ready(page);
      await page.locator(".vk-tab-active", { hasText: "Claude" }).waitFor();
      const deadline = Date.now() + 20000;
      let text = "";
      while (Date.now() < deadline) {
        try {
          text = readFileSync(log, "utf8");
        } catch {
          text = "";
        }
        if (text) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(text, `--x\n${folder}\n`);
      assert.equal(await page.getByTestId("open-folder-dialog").count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a recent workspace whose folder is given as ../shared opens that folder",
    async run(s) {
      const { host, home } = await folderHost(s);
      mkdirSync(join(home, "a", "b"), { recursive: true });
      mkdirSync(join(home, "a", "shared"));
      const wsFile = join(home, "a", "b", "team.code-workspace");
      writeFileSync(wsFile, JSON.stringify({ folders: [{ path: "../shared" }] }));
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/"));
      await ready(page);
      await saveSettings(page, { workspaceHistory: JSON.stringify([{ path: wsFile, name: "team", kind: "ws", ts: 1 }]) });
      await page.reload();
      await ready(page);
      await page.getByTestId("workspace-button").click();
      const menu = page.getByTestId("workspace-menu");
      await menu.waitFor();
      await menu.locator(`[data-recent="${wsFile}"]`).click();
      await menu.waitFor({ state: "detached" });
      const shared = join(home, "a", "shared");
      assert.equal(await shellFolder(page, "shared"), shared);
      assert.equal(await page.getByTestId("status-target").textContent(), "team");
      assert.equal(await rowBecomes(host.dbFile, "lastCwd", (v) => v !== ""), shared);
      const history = JSON.parse(await rowBecomes(host.dbFile, "workspaceHistory", (v) => JSON.parse(v)[0]?.ts !== 1));
      assert.deepEqual(history.map((e) => [e.path, e.kind]), [[wsFile, "ws"]]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the header menu's Pandrel group lists the control panel's repositories while its terminals are on",
    async run(s) {
      const { host } = await folderHost(s);
      const panelState = { terminals: true, repos: [{ name: "api", path: "/srv/api", provider: "GitHub" }, { name: "", path: "/srv/tools" }] };
      const asked = [];
      const server = createServer((req, res) => {
        asked.push([req.url, req.headers["x-api-key"]]);
        const body = req.url.endsWith("/GetAvailableRepositories")
          ? { isSuccess: true, returnObject: panelState.repos }
          : req.url.endsWith("/GetSettings")
            ? { isSuccess: true, returnObject: { signalRTerminalEnabled: panelState.terminals } }
            : null;
        res.writeHead(body ? 200 : 404, { "content-type": "application/json" });
        res.end(JSON.stringify(body ?? {}));
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", r));
      s.defer(() => new Promise((r) => (server.close(r), server.closeAllConnections())));
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/"));
      await ready(page);
      await page.evaluate(async (url) => {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: url });
        await window.__VLKR__.invoke("pandrel_api_key_set", { secret: "k1" });
      }, `http://127.0.0.1:${server.address().port}`);
      await page.reload();
      await ready(page);

      const menu = page.getByTestId("workspace-menu");
      const pandrelGroup = menu.locator(".vk-ws-menu-group", { has: page.locator(".vk-ws-menu-title", { hasText: /^Pandrel$/ }) });
      await page.getByTestId("workspace-button").click();
      await pandrelGroup.getByRole("menuitemradio", { name: "api" }).waitFor();
      assert.deepEqual(await pandrelGroup.getByRole("menuitemradio").allTextContents(), ["☁ api", "☁ tools"]);
      await pandrelGroup.getByRole("menuitemradio", { name: "api" }).click();
      await menu.waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("status-target").textContent(), "api");
      assert.deepEqual(JSON.parse(await rowBecomes(host.dbFile, "wsTarget", (v) => v.includes("pandrel"))), { kind: "pandrel", label: "api", repoPath: "/srv/api" });

      // Switched off on the panel: the group keeps only its title.
      panelState.terminals = false;
      await page.getByTestId("workspace-button").click();
      await menu.waitFor();
      await pandrelGroup.getByRole("menuitemradio").first().waitFor({ state: "detached" });
      assert.equal(await pandrelGroup.textContent(), "Pandrel");
      await page.keyboard.press("Escape");
      // The key goes once a request, as X-API-Key.
      assert.ok(asked.every(([, key]) => key === "k1"), JSON.stringify(asked));
      assert.deepEqual(errors, []);
    },
  },
];
