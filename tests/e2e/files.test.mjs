// The explorer's and the workspaces panel's commands from the page's own bridge client, on real
// folders: the listing's order and entries, an editor save read back, a workspace file made.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, tempDir, waitForInterface } from "./harness.mjs";

export const tests = [
  {
    name: "a folder listed, a file saved and a workspace made from the page",
    async run(s) {
      const dir = tempDir("velkor-e2e-files-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      mkdirSync(join(dir, "z"));
      for (const name of ["b", "A", "Zeta", ".hidden"]) writeFileSync(join(dir, name), "");
      symlinkSync(join(dir, "z"), join(dir, "link"));
      const host = await s.startHost();
      const context = await s.launchBrowser();
      const { page, errors } = await openPage(context, host.url("/"));
      await waitForInterface(page);

      const listing = await page.evaluate((path) => window.__VLKR__.invoke("read_dir", { path, recursive: true }), dir);
      assert.deepEqual(
        listing.map((e) => e.name),
        ["z", ".hidden", "A", "Zeta", "b", "link"],
      );
      assert.deepEqual(listing[0].children, []);
      const link = listing.find((e) => e.name === "link");
      assert.equal(link.is_dir, false);
      assert.equal(link.children, null);
      assert.deepEqual(Object.keys(listing[1]), ["name", "path", "is_dir", "size", "modified", "children"]);

      const file = join(dir, "notes.md");
      const back = await page.evaluate(async (path) => {
        const b = window.__VLKR__;
        await b.invoke("write_file", { path, content: "# Ünïcode\n" });
        return b.invoke("read_file", { path });
      }, file);
      assert.equal(back, "# Ünïcode\n");
      assert.equal(readFileSync(file, "utf8"), "# Ünïcode\n");

      const ws = await page.evaluate((folderDir) => window.__VLKR__.invoke("ensure_workspace", { folderDir, name: "demo" }), dir);
      assert.equal(ws.path, join(dir, "demo.code-workspace"));
      assert.deepEqual(await page.evaluate((d) => window.__VLKR__.invoke("list_workspaces", { dir: d }), dir), [ws.path]);
      const refused = await page.evaluate(
        (folderDir) => window.__VLKR__.invoke("ensure_workspace", { folderDir, name: "../x" }).then(() => "resolved", (e) => e),
        dir,
      );
      assert.equal(refused, "Invalid workspace name: ../x");
      const ftp = await page.evaluate(() =>
        window.__VLKR__.invoke("ftp_connect", { config: ["h", 21, "u", "p", false] }).then(() => "resolved", (e) => e),
      );
      assert.equal(ftp, "FTP is not supported yet");
      assert.deepEqual(errors, []);
    },
  },
];
