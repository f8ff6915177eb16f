// The Explorer panel on real folders: the rename dialog's selection, cut and paste, a copy pasted
// onto itself, compress and extract through the context menu, and a file made outside the
// application appearing after the 30 s refresh on Playwright's clock.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands } from "./routing.mjs";

async function explorerPage(s, { clock = false, language = null } = {}) {
  const root = tempDir("velkor-e2e-explorer-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  const host = await s.startHost({ env: { HOME: root } });
  const context = await s.launchBrowser();
  if (clock) await context.clock.install();
  const { page, errors } = await openPage(context, host.url("/"));
  await page.setViewportSize({ width: 1280, height: 800 });
  await waitForInterface(page);
  await page.evaluate((root) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: root }), root);
  if (language) await page.evaluate((value) => window.__VLKR__.invoke("save_setting", { key: "language", value }), language);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  await page.locator("[data-testid=activity-bar] [data-panel=explorer]").click();
  const panel = page.getByTestId("explorer-panel");
  await panel.waitFor();
  return { host, root, page, errors, panel };
}

const row = (panel, path) => panel.locator(`.vk-tree-row[data-path="${path}"]`);

async function menuAction(page, panel, path, action) {
  await row(panel, path).click({ button: "right" });
  const menu = page.getByTestId("file-menu");
  await menu.waitFor();
  const item = menu.locator(`[data-action="${action}"]`);
  if (!(await item.isDisabled())) await item.click();
  return item;
}

async function until(test, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every item's contents, measured as the reader sees them, against the menu's box and the window.
async function menuFit(page) {
  return page.getByTestId("file-menu").evaluate((menu) => {
    const box = menu.getBoundingClientRect();
    const out = [];
    for (const item of menu.querySelectorAll("[role=menuitem]")) {
      const range = document.createRange();
      range.selectNodeContents(item);
      const r = range.getBoundingClientRect();
      if (r.left < box.left || r.right > box.right || item.scrollWidth > item.clientWidth) out.push(item.textContent);
    }
    return { outside: out, left: box.left, right: box.right, width: window.innerWidth, dir: document.documentElement.dir };
  });
}

export const tests = [
  {
    name: "every item of a folder's context menu fits inside the menu and the window, left to right and right to left",
    async run(s) {
      for (const [language, dir] of [
        ["en", "ltr"],
        ["ar", "rtl"],
      ]) {
        const { root, page, errors, panel } = await explorerPage(s, { language });
        await page.waitForFunction((dir) => document.documentElement.dir === dir, dir);
        const rootRow = row(panel, root);
        const box = await rootRow.boundingBox();
        // At both ends of the row: near the panel's far edge the menu must be moved inside.
        for (const x of [12, box.width - 12]) {
          await rootRow.focus();
          await rootRow.click({ button: "right", position: { x, y: box.height / 2 } });
          await page.getByTestId("file-menu").locator("[data-action=agent-claude]").waitFor();
          const fit = await menuFit(page);
          assert.equal(fit.dir, dir);
          assert.deepEqual(fit.outside, [], `${language} at ${x}: items past the menu's edge`);
          assert.ok(fit.left >= 10 && fit.right <= fit.width - 10, `${language} at ${x}: the menu spans ${fit.left}..${fit.right}`);
          await page.keyboard.press("Escape");
          await page.getByTestId("file-menu").waitFor({ state: "detached" });
          assert.equal(await rootRow.evaluate((el) => el === document.activeElement), true, "the row has the keyboard back");
        }
        assert.deepEqual(errors, []);
      }
    },
  },
  {
    name: "rename preselects the name before its extension, cut and paste moves and empties the clipboard, a root file pasted onto itself keeps its bytes",
    async run(s) {
      const { root, page, errors, panel } = await explorerPage(s);
      writeFileSync(join(root, "report.final.txt"), "r");
      writeFileSync(join(root, ".env"), "A=1\n");
      const bytes = Buffer.from([0, 1, 2, 255, 254, 10, 13, 0]);
      writeFileSync(join(root, "data.bin"), bytes);
      mkdirSync(join(root, "sub"));
      writeFileSync(join(root, "sub", "moved.txt"), "m");

      // The root row starts collapsed.
      assert.equal(await row(panel, join(root, "report.final.txt")).count(), 0);
      await row(panel, root).click();
      await row(panel, join(root, "report.final.txt")).waitFor();
      const order = await panel.locator(".vk-tree-row .vk-tree-name").allTextContents();
      assert.deepEqual(order.slice(1), ["sub", ".env", "data.bin", "report.final.txt"]);

      for (const [name, selected] of [
        ["report.final.txt", "report.final"],
        [".env", ".env"],
      ]) {
        await menuAction(page, panel, join(root, name), "rename");
        const input = page.getByTestId("file-dialog").getByLabel("New name");
        await input.waitFor();
        const got = await input.evaluate((el) => (el === document.activeElement ? el.value.slice(el.selectionStart, el.selectionEnd) : "(not focused)"));
        assert.equal(got, selected);
        await page.keyboard.press("Escape");
        await page.getByTestId("file-dialog").waitFor({ state: "detached" });
      }

      // Rename with the keyboard alone: F2 on the row, type, Enter.
      await row(panel, join(root, "report.final.txt")).focus();
      await page.keyboard.press("F2");
      await page.getByTestId("file-dialog").waitFor();
      await page.keyboard.type("summary");
      await page.keyboard.press("Enter");
      await until(() => existsSync(join(root, "summary.txt")), "renamed file");
      await row(panel, join(root, "summary.txt")).waitFor();

      await row(panel, join(root, "sub")).click();
      await menuAction(page, panel, join(root, "sub", "moved.txt"), "cut");
      await menuAction(page, panel, join(root, ".env"), "paste");
      await until(() => existsSync(join(root, "moved.txt")) && !existsSync(join(root, "sub", "moved.txt")), "moved file");
      const paste = await menuAction(page, panel, join(root, ".env"), "paste");
      assert.equal(await paste.isDisabled(), true, "the clipboard is empty after a cut");
      await page.keyboard.press("Escape");
      await page.getByTestId("file-menu").waitFor({ state: "detached" });
      assert.equal(await row(panel, join(root, ".env")).evaluate((el) => el === document.activeElement), true, "the row has the keyboard back");
      // The menu from the keyboard, walked with the arrows.
      await page.keyboard.press("Shift+F10");
      await page.getByTestId("file-menu").waitFor();
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-action")), "copy");
      await page.keyboard.press("Escape");

      await menuAction(page, panel, join(root, "data.bin"), "copy");
      await menuAction(page, panel, join(root, ".env"), "paste");
      await page.waitForTimeout(500);
      assert.deepEqual(readFileSync(join(root, "data.bin")), bytes);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "compress makes the archive beside its source and extract to a folder fills that folder",
    async run(s) {
      const { root, page, errors, panel } = await explorerPage(s);
      mkdirSync(join(root, "src"));
      writeFileSync(join(root, "src", "a.txt"), "alpha");
      mkdirSync(join(root, "d"));
      const stage = join(root, "stage");
      mkdirSync(stage);
      writeFileSync(join(stage, "inside.txt"), "packed");
      execFileSync("zip", ["-q", join(root, "d", "pkg.zip"), "inside.txt"], { cwd: stage, timeout: 10000 });

      await row(panel, root).click();
      await menuAction(page, panel, join(root, "src"), "compress");
      const dialog = page.getByTestId("file-dialog");
      const name = dialog.getByLabel("Archive name");
      assert.equal(await name.inputValue(), "src.zip");
      await dialog.getByRole("button", { name: "Compress" }).click();
      await until(() => existsSync(join(root, "src.zip")), "archive beside the source");
      await page.getByRole("status").filter({ hasText: "Compressed" }).waitFor();
      await row(panel, join(root, "src.zip")).waitFor();

      await row(panel, join(root, "d")).click();
      await menuAction(page, panel, join(root, "d", "pkg.zip"), "extract");
      await dialog.getByText(`Extract here (${join(root, "d")})`).waitFor();
      await dialog.getByLabel("Extract to folder", { exact: true }).first().check();
      const field = dialog.locator("input.vk-input");
      assert.equal(await field.inputValue(), join(root, "d", "pkg"));
      await dialog.getByRole("button", { name: "Extract", exact: true }).click();
      await until(() => existsSync(join(root, "d", "pkg", "inside.txt")), "extracted file");
      assert.equal(readFileSync(join(root, "d", "pkg", "inside.txt"), "utf8"), "packed");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a file made outside the application shows after 30 s of the page's clock",
    async run(s) {
      const { root, page, errors, panel } = await explorerPage(s, { clock: true });
      writeFileSync(join(root, "first.txt"), "");
      await row(panel, root).click();
      await row(panel, join(root, "first.txt")).waitFor();
      writeFileSync(join(root, "later.txt"), "");
      await page.clock.runFor(20000);
      await page.waitForTimeout(300);
      assert.equal(await row(panel, join(root, "later.txt")).count(), 0);
      await page.clock.runFor(10000);
      await row(panel, join(root, "later.txt")).waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "without a folder the panel says so; Open picks one, lists it, stores it and remembers it",
    async run(s) {
      const root = tempDir("velkor-e2e-open-");
      s.defer(() => rmSync(root, { recursive: true, force: true }));
      writeFileSync(join(root, "inside.txt"), "");
      const host = await s.startHost({ env: { HOME: root } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const { answers, asked } = await routeCommands(page);
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 1280, height: 800 });
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.locator("[data-testid=activity-bar] [data-panel=explorer]").click();
      const panel = page.getByTestId("explorer-panel");
      await panel.getByText("No folder open").waitFor();
      answers.push(root);
      await panel.locator(".vk-empty-state").getByRole("button", { name: "Open" }).click();
      await row(panel, root).click();
      await row(panel, join(root, "inside.txt")).waitFor();
      assert.equal(asked[0].cmd, "plugin:dialog|open");
      assert.equal(asked[0].args.directory, true);
      assert.equal(asked[0].args.title, "Select Folder");
      await until(() => settingsRow(host.dbFile, "lastCwd") === root, "lastCwd stored");
      await until(() => (settingsRow(host.dbFile, "workspaceHistory") || "").includes(root), "remembered among the recent folders");
      assert.deepEqual(errors, []);
    },
  },
];
