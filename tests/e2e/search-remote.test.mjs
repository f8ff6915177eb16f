// A content search on an SSH host (the sshd fixture) whose hit opens the host's file in the
// editor at the hit's line, through the editor's remote open, never as a local path.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

// What the editor shows: the number in the active line's gutter (the cursor's line) and the
// drawn lines.
const cursorLine = (page) =>
  page.evaluate(() => {
    const gutter = document.querySelector(".cm-activeLineGutter");
    if (!gutter) return null;
    return { line: Number(gutter.textContent), text: [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\n") };
  });

export const tests = [
  {
    name: "Search: an SSH hit opens the host's file at its line",
    async run(s) {
      const sshd = await startSshd(s);
      const lines = Array.from({ length: 60 }, (_, i) => (i === 39 ? "the remote needle is here" : `filler line ${i + 1}`));
      // The suite runs as root: the file is made in the account's home and given to the account.
      mkdirSync(join(sshd.home, "proj"), { recursive: true });
      writeFileSync(join(sshd.home, "proj/notes.txt"), lines.join("\n") + "\n");
      execFileSync("chown", ["-R", `${sshd.user}:${sshd.user}`, join(sshd.home, "proj")], { timeout: 10000 });
      const home = tempDir("velkor-e2e-home-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const route = await routeCommands(page);
      await page.goto(host.url("/"));
      await waitForInterface(page);
      await saveFixtureConnection(page, sshd, { defaultPath: `${sshd.home}/proj` });
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="search"]');
      const scope = page.locator('[data-testid="search-panel"] select').first();
      await scope.selectOption({ label: `SSH · fixture (${sshd.user}@127.0.0.1)` });
      await page.fill('[data-testid="search-query"]', "remote needle");
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid="search-status"] >> text=1 result in 1 file');
      // Shown open, its path below the searched folder on the host.
      assert.equal(await page.locator('[data-testid="search-hits"] .vk-search-file').textContent(), "▾notes.txt1");
      await page.click('[data-testid="search-hits"] .vk-search-hit');
      const shown = await waitFor(async () => {
        const c = await cursorLine(page);
        return c && c.text.includes("the remote needle is here") ? c : null;
      }, "the host's file in the editor");
      assert.equal(shown.line, 40);
      assert.equal(route.count("read_file") > 0 && route.of("read_file").some((c) => c.args.path === `${sshd.home}/proj/notes.txt`), false);
      assert.ok(route.of("sftp_download").some((c) => c.args.remotePath === `${sshd.home}/proj/notes.txt`));

      // An expression the host's program cannot read is its error there too, not "No results".
      const panel = page.locator('[data-testid="search-panel"]');
      await panel.locator('button[title="Regex"]').click();
      await page.fill('[data-testid="search-query"]', "remote needle(");
      const alert = panel.locator('[role="alert"]');
      await alert.waitFor();
      assert.match(await alert.textContent(), /^Search failed.*Invalid regular expression: .*(unclosed group|Unmatched \()/s);
    },
  },
];
