// The Workspaces panel on real workspace files: one made from a folder, a folder added and shown
// as a tree, the workspace renamed in place and removed from the list while its file stays.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands } from "./routing.mjs";

async function until(test, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const tests = [
  {
    name: "a workspace made from a folder gets a folder tree, is renamed in place and removed from the list only",
    async run(s) {
      const home = tempDir("velkor-e2e-ws-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const proj = join(home, "proj");
      mkdirSync(join(proj, "lib"), { recursive: true });
      writeFileSync(join(proj, "lib", "util.js"), "export {};\n");
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const route = await routeCommands(page);
      const { answers } = route;
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 1280, height: 800 });
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      const panel = page.getByTestId("workspaces-panel");
      await panel.getByText("No workspaces").waitFor();

      await panel.getByRole("button", { name: "New Workspace" }).click();
      const create = panel.getByRole("button", { name: "Create" });
      assert.equal(await create.isDisabled(), true);
      answers.push(proj);
      await panel.getByRole("button", { name: "Browse" }).click();
      await until(async () => (await panel.getByLabel("Workspace name").inputValue()) === "proj", "the name from the folder");
      await panel.getByText("Creates proj.code-workspace inside the selected folder. Uses the existing file if present.").waitFor();
      await panel.getByLabel("Workspace name").fill("team");
      await create.click();
      const wsFile = join(proj, "team.code-workspace");
      await until(() => existsSync(wsFile), "the workspace file");
      const item = panel.locator(`.vk-ws-item[data-ws-path="${wsFile}"]`);
      await item.locator(".vk-ws-name", { hasText: "team" }).waitFor();
      await item.locator(".vk-ws-sub", { hasText: proj }).waitFor();

      // The folder added shows as a tree, labelled by its last segment, its files a click away.
      answers.push(join(proj, "lib"));
      await item.getByRole("button", { name: "Add Folder" }).click();
      const folderRow = item.locator(`.vk-tree-row[data-path="${join(proj, "lib")}"]`);
      await folderRow.waitFor();
      assert.equal(await folderRow.locator(".vk-tree-name").textContent(), "lib");

      // The folder's Browse button opens and closes its tree, says which, and keeps the keyboard.
      const utilRow = item.locator(`.vk-tree-row[data-path="${join(proj, "lib", "util.js")}"]`);
      const browse = folderRow.getByRole("button", { name: "Browse", exact: true });
      await folderRow.hover();
      assert.equal(await browse.getAttribute("aria-pressed"), "false");
      for (const [press, shown] of [
        [(b) => b.click(), true],
        [(b) => b.press("Enter"), false],
        [(b) => b.press("Space"), true],
        [(b) => b.click(), false],
      ]) {
        await press(browse);
        await utilRow.waitFor({ state: shown ? "visible" : "detached" });
        assert.equal(await browse.getAttribute("aria-pressed"), String(shown));
        assert.equal(await folderRow.locator("xpath=..").getAttribute("aria-expanded"), String(shown));
        assert.equal(await browse.evaluate((el) => el === document.activeElement), true, "the button keeps the keyboard");
      }
      await folderRow.click();
      await item.locator(`.vk-tree-row[data-path="${join(proj, "lib", "util.js")}"]`).click();
      await page.locator(".vk-editor-tab", { hasText: "util.js" }).waitFor();
      const stored = JSON.parse(settingsRow(host.dbFile, "workspaces"));
      assert.deepEqual(stored.map((w) => [w.path, w.name]), [[wsFile, "team"]]);
      assert.equal(JSON.parse(readFileSync(wsFile, "utf8")).folders.length >= 1, true);

      // Renamed in place with the keyboard; Escape would cancel.
      await item.locator(".vk-ws-row").hover();
      await item.getByRole("button", { name: "Rename workspace", exact: true }).click();
      const field = panel.getByRole("textbox", { name: "Rename workspace" });
      assert.equal(await field.evaluate((el) => el === document.activeElement), true, "the field has the keyboard");
      await field.fill("crew");
      await field.press("Enter");
      const renamed = join(proj, "crew.code-workspace");
      await until(() => existsSync(renamed) && !existsSync(wsFile), "the renamed file");
      const moved = panel.locator(`.vk-ws-item[data-ws-path="${renamed}"]`);
      await moved.locator(".vk-ws-name", { hasText: "crew" }).waitFor();

      route.answerDialogs("OK");
      await moved.locator(".vk-ws-row").hover();
      await moved.getByRole("button", { name: "Remove", exact: true }).click();
      await panel.getByText("No workspaces").waitFor();
      assert.equal(existsSync(renamed), true);
      await until(() => settingsRow(host.dbFile, "workspaces") === "[]", "the list saved empty");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the header's refresh finds the repositories of the stored workspaces before the menu is opened",
    async run(s) {
      const home = tempDir("velkor-e2e-ws-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const proj = join(home, "proj");
      mkdirSync(proj, { recursive: true });
      execFileSync("git", ["init", "-q", proj]);
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const route = await routeCommands(page);
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 1280, height: 800 });
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      const list = [{ path: join(proj, "team.code-workspace"), name: "team", mainDirectory: proj, folders: [] }];
      await page.evaluate((value) => window.__VLKR__.invoke("save_setting", { key: "workspaces", value }), JSON.stringify(list));
      const scans = () => route.of("git_status").filter((c) => c.args.dir === proj);
      assert.equal(scans().length, 0);

      const header = page.getByTestId("header");
      await header.getByRole("button", { name: "Refresh", exact: true }).click();
      await page.getByText("Terminal state refreshed").waitFor();
      assert.equal(scans().length, 1);

      // The menu's own scan is held: what it shows at once is what the refresh found.
      route.hold("git_status");
      await page.getByTestId("workspace-button").click();
      const menu = page.getByTestId("workspace-menu");
      await menu.getByRole("menuitemradio", { name: "proj" }).waitFor();
      await until(() => scans().length === 2, "the menu's own scan");
      const mine = scans()[1];
      await route.heldAnswer(mine);
      route.unhold("git_status");
      route.release(mine);
      await menu.getByRole("menuitemradio", { name: "proj" }).click();
      await until(async () => (await page.getByTestId("workspace-button").textContent()).includes("proj"), "the target named in the header");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a workspace added shows in the git view, agent mode and the search scopes without a reload, as a saved host does in the scopes",
    async run(s) {
      const home = tempDir("velkor-e2e-ws-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const proj = join(home, "proj");
      mkdirSync(proj, { recursive: true });
      execFileSync("git", ["init", "-q", "-b", "main", proj]);
      const wsFile = join(home, "team.code-workspace");
      writeFileSync(wsFile, JSON.stringify({ folders: [{ path: proj }] }));
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const { answers } = await routeCommands(page);
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 1440, height: 900 });
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();

      // Agent mode with no repository says what to do; its chat stays while terminal mode shows.
      await page.keyboard.press("Control+Shift+Period");
      const prompt = page.getByTestId("chat-prompt");
      await prompt.waitFor();
      assert.equal(await prompt.isDisabled(), true);
      await page.click("[data-mode=terminal]");
      // The panels stay mounted while another one shows.
      await page.locator('.vk-activity-button[data-panel="git"]').click();
      const git = page.locator('[data-panel-content="git"] [data-testid=git-panel]');
      await git.getByText("No repositories found").waitFor();
      const search = page.locator('[data-panel-content="search"]');
      const scopes = () => search.getByRole("combobox", { name: "Search in" }).locator("option").allTextContents();
      await page.locator('.vk-activity-button[data-panel="search"]').click();
      await until(async () => (await scopes()).length > 0, "the search scopes");
      assert.ok(!(await scopes()).includes("Workspace · proj"));

      await page.locator('.vk-activity-button[data-panel="workspaces"]').click();
      answers.push(wsFile);
      await page.getByTestId("workspaces-panel").getByRole("button", { name: "Add Existing" }).click();
      await page.getByTestId("workspaces-panel").locator(`.vk-ws-item[data-ws-path="${wsFile}"]`).waitFor();
      await page.locator('.vk-activity-button[data-panel="git"]').click();
      await git.locator(`[data-testid=git-card][data-path="${proj}"]`).waitFor();
      await page.locator('.vk-activity-button[data-panel="search"]').click();
      await until(async () => (await scopes()).includes("Workspace · proj"), "the workspace among the search scopes");

      // A host saved in the SSH panel joins the scopes too.
      await page.locator('.vk-activity-button[data-panel="ssh"]').click();
      await page.getByTestId("ssh-panel").getByText("New Connection").click();
      const dialog = page.getByTestId("ssh-connection-dialog");
      const field = (label) => dialog.locator(`label:has-text("${label}") input`).first();
      await field("Name").fill("later");
      await field("Host").fill("127.0.0.1");
      await field("Port").fill("9");
      await field("Username").fill("vk");
      await field("Password").fill("pw");
      await dialog.locator("button[type=submit]").click();
      await dialog.waitFor({ state: "detached" });
      await page.locator('.vk-activity-button[data-panel="search"]').click();
      await until(async () => (await scopes()).includes("SSH · later (vk@127.0.0.1)"), "the host among the search scopes");

      await page.click("[data-mode=agentic]");
      await until(async () => !(await prompt.isDisabled()), "the prompt taking text");
      assert.equal(await page.getByTestId("chat-no-repo").count(), 0);
      assert.equal(await prompt.getAttribute("placeholder"), "Ask Claude Code to code...");
      assert.deepEqual(errors, []);
    },
  },
];
