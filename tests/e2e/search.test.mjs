// The Search panel against the host's real content search, with the page's timers on
// Playwright's clock and the page's socket routed to count and hold the core's answers.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { screenshots, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";

async function searchPage(s, files, settings = {}) {
  const root = tempDir("velkor-e2e-search-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  const host = await s.startHost({ env: { HOME: root } });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install();
  const route = await routeCommands(page);
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await page.evaluate(
    async ([root, settings]) => {
      await window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: root });
      for (const [key, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key, value });
    },
    [join(root, "proj"), typeof settings === "function" ? settings(root) : settings],
  );
  await page.reload();
  await waitForInterface(page);
  await page.click('[data-testid="activity-bar"] [data-panel="search"]');
  await page.waitForSelector('[data-testid="search-panel"] select >> text=Workspace · proj', { state: "attached" });
  return { root, page, route, errors };
}

const status = (page) => page.locator('[data-testid="search-status"]').textContent();

export const tests = [
  {
    name: "Search: quick keys give one search, a late first answer is ignored, a scope switch empties both lists",
    async run(s) {
      const { root, page, route, errors } = await searchPage(
        s,
        {
          "proj/a.txt": "alpha needle\n",
          "proj/src/b.txt": "one\ntwo needle-zz\n",
          "proj/node_modules/c.txt": "needle in a skipped folder\n",
          "proj/needle-notes.md": "nothing here\n",
          "other/needle-file.txt": "nothing\n",
        },
        (root) => ({ workspaces: JSON.stringify([{ path: join(root, "x.code-workspace"), name: "x", folders: [{ path: "other", resolved_path: join(root, "other") + "/" }] }]) }),
      );
      // The sub-folder list leaves skipped folders out.
      const subOptions = await page.locator('[data-testid="search-panel"] select').nth(1).locator("option").allTextContents();
      assert.deepEqual(subOptions, ["All folders", "src/"]);

      const query = page.locator('[data-testid="search-query"]');
      await query.click();
      await page.clock.pauseAt(Date.now() + 60000);
      await page.keyboard.type("needl");
      assert.equal(await status(page), "No results");
      await page.clock.runFor(399);
      await page.waitForTimeout(300);
      assert.equal(route.count("search_in_files"), 0, "nothing before 400 ms after the last key");
      await page.clock.runFor(1);
      await waitFor(() => route.count("search_in_files") === 1, "the one search");
      await page.waitForTimeout(500);
      assert.equal(route.count("search_in_files"), 1);
      assert.equal(route.of("search_in_files")[0].args.query, "needl");
      await waitFor(async () => (await status(page)) === "2 results in 2 files", "two hits");
      // The file-name list answers too; the focus stayed in the query field.
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "search-query");

      // A first answer held back is dropped when a newer search has answered.
      route.hold("search_in_files");
      await page.keyboard.type("e");
      await page.clock.runFor(400);
      const first = await waitFor(() => route.of("search_in_files")[1], "the held search");
      await route.heldAnswer(first);
      route.unhold("search_in_files");
      await page.keyboard.type("-zz");
      await page.clock.runFor(400);
      await waitFor(() => route.count("search_in_files") === 3, "the newer search");
      await waitFor(async () => (await status(page)) === "1 result in 1 file", "the newer hits");
      route.release(first);
      await page.waitForTimeout(500);
      assert.equal(await status(page), "1 result in 1 file");
      assert.equal(await page.locator('[data-testid="search-hits"] .vk-search-hit').textContent(), "2two needle-zz");
      assert.equal(await page.locator('[data-testid="search-hits"] .vk-search-hit mark').textContent(), "needle-zz");

      // The workspace folder as scope: both lists are empty at once, before any new search.
      await page.fill('[data-testid="search-query"]', "needle");
      await page.clock.runFor(400);
      await waitFor(async () => (await status(page)) === "2 results in 2 files", "hits again");
      await page.waitForSelector('[data-testid="search-filenames"] >> text=1 file name');
      assert.equal(await page.locator('[data-testid="search-filenames"] li').textContent(), "needle-notes.md");
      const calls = route.count("search_in_files");
      await page.locator('[data-testid="search-panel"] select').first().selectOption({ label: "Workspace · other" });
      assert.equal(await page.locator('[data-testid="search-hits"] > li').count(), 0);
      assert.equal(await page.locator('[data-testid="search-filenames"]').count(), 0);
      await page.clock.runFor(400);
      await waitFor(() => route.count("search_in_files") === calls + 1, "the search in the new scope");
      assert.equal(route.of("search_in_files").at(-1).args.path, join(root, "other"));
      await page.clock.resume();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Search: hits show open under their paths below the folder with their lines, fold by key, and a bad expression shows the program's error",
    async run(s) {
      const { page, route, errors } = await searchPage(s, {
        "proj/a.txt": "alpha needle\n",
        "proj/src/deep/b.txt": "one\ntwo needle\nthree needle again\n",
      });
      const files = () => page.locator('[data-testid="search-hits"] .vk-search-file').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute("aria-expanded")]));
      const hitRows = () => page.locator('[data-testid="search-hits"] .vk-search-hit').allTextContents();
      // Typing searches once, a moment after the last key (Enter would search a second time).
      await page.fill('[data-testid="search-query"]', "needle");
      await waitFor(async () => (await status(page)) === "3 results in 2 files", "three hits in two files");
      assert.deepEqual((await files()).sort(), [
        ["▾a.txt1", "true"],
        ["▾src/deep/b.txt2", "true"],
      ]);
      assert.deepEqual((await hitRows()).sort(), ["1alpha needle", "2two needle", "3three needle again"]);
      await page.screenshot({ path: join(screenshots(s), "search-hits-open.png") });

      // A file folds away and opens again from the keyboard, which stays on its row.
      const deep = page.locator('[data-testid="search-hits"] .vk-search-file', { hasText: "src/deep/b.txt" });
      await deep.focus();
      await page.keyboard.press("Enter");
      assert.equal(await deep.getAttribute("aria-expanded"), "false");
      assert.deepEqual(await hitRows(), ["1alpha needle"]);
      assert.equal(await deep.evaluate((e) => e === document.activeElement), true);
      await page.keyboard.press("Space");
      assert.deepEqual((await hitRows()).sort(), ["1alpha needle", "2two needle", "3three needle again"]);

      // An expression the search program cannot read is its error, not "No results".
      await page.click('[data-testid="search-panel"] button[title="Regex"]');
      const calls = route.count("search_in_files");
      await page.fill('[data-testid="search-query"]', "needle(");
      await waitFor(() => route.count("search_in_files") > calls, "the regex search");
      const alert = page.locator('[data-testid="search-panel"] [role="alert"]');
      await alert.waitFor();
      const text = await alert.textContent();
      assert.match(text, /^Search failed/);
      assert.match(text, /Invalid regular expression: .*(unclosed group|Unmatched \()/s);
      assert.equal(await page.locator('[data-testid="search-hits"] > li').count(), 0);
      await page.screenshot({ path: join(screenshots(s), "search-regex-error.png") });
      // Mending the expression brings the hits back.
      await page.fill('[data-testid="search-query"]', "needle( again)?");
      await waitFor(async () => (await status(page)) === "3 results in 2 files", "hits for the mended expression");
      assert.equal(await alert.count(), 0);
      assert.deepEqual(errors, []);
    },
  },
];
