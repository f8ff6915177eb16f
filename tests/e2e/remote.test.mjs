// Saved SSH connections browsed over SFTP against a real OpenSSH server on 127.0.0.1: the default
// folder listed, a repository found once, files uploaded and downloaded byte for byte, and a remote
// file edited and saved back through a private local copy.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";

import { tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

async function until(test, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function remotePage(s) {
  const sshd = await startSshd(s);
  const proj = join(sshd.home, "proj");
  mkdirSync(join(proj, ".git"), { recursive: true });
  mkdirSync(join(proj, "sub"));
  writeFileSync(join(proj, "readme.txt"), "remote hello\n");
  execFileSync("chown", ["-R", `${sshd.user}:`, proj], { timeout: 10000 });
  const local = tempDir("velkor-e2e-remote-");
  s.defer(() => rmSync(local, { recursive: true, force: true }));
  const host = await s.startHost({ env: { HOME: local } });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(`pageerror: ${e.message}`));
  const { answers } = await routeCommands(page);
  await page.goto(host.url("/"));
  await page.setViewportSize({ width: 1280, height: 800 });
  await waitForInterface(page);
  await saveFixtureConnection(page, sshd, { name: "box", auth: "password", defaultPath: proj, mcpEnabled: null });
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  // The Workspaces panel is the one shown at first; its activity button would close it.
  const panel = page.getByTestId("workspaces-panel");
  if (!(await panel.isVisible())) await page.locator("[data-testid=activity-bar] [data-panel=workspaces]").click();
  await panel.waitFor();
  return { sshd, proj, local, host, page, errors, answers, panel };
}

export const tests = [
  {
    name: "an SSH row lists its default folder, marks and reports a repository once, and round-trips files",
    async run(s) {
      const { sshd, proj, local, page, errors, answers, panel } = await remotePage(s);
      const row = panel.locator(".vk-ws-item[data-ssh-id]");
      await row.locator(".vk-ws-name", { hasText: "proj" }).waitFor();
      assert.equal((await row.locator(".vk-ws-sub").textContent()).includes(proj), true);
      await row.locator(".vk-ws-toggle").click();
      const rootRow = panel.locator(`.vk-tree-row[data-remote-path="${proj}"]`);
      await panel.locator(`.vk-tree-row[data-remote-path="${join(proj, "readme.txt")}"]`).waitFor();
      assert.deepEqual(
        await panel.locator(".vk-tree-row[data-remote-path] .vk-tree-name").allTextContents(),
        [proj, ".git", "sub", "readme.txt"],
      );
      await rootRow.getByTestId("git-mark").waitFor();

      // Collapsed and expanded, the folder is listed again: still one detected repository.
      await row.locator(".vk-ws-toggle").click();
      await rootRow.waitFor({ state: "detached" });
      await row.locator(".vk-ws-toggle").click();
      await panel.locator(`.vk-tree-row[data-remote-path="${join(proj, "readme.txt")}"]`).waitFor();
      await page.getByTestId("workspace-button").click();
      const menu = page.getByTestId("workspace-menu");
      await menu.waitFor();
      await menu.getByRole("menuitemradio", { name: "proj (box)" }).first().waitFor();
      assert.equal(await menu.getByRole("menuitemradio", { name: "proj (box)" }).count(), 1);
      await page.keyboard.press("Escape");

      const bytes = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 31 + 7) & 255));
      const upload = join(local, "blob.bin");
      writeFileSync(upload, bytes);
      answers.push([upload]);
      await rootRow.hover();
      await rootRow.getByRole("button", { name: "Upload File(s) Here" }).click();
      await until(() => {
        try {
          return readFileSync(join(proj, "blob.bin")).equals(bytes);
        } catch {
          return false;
        }
      }, "the upload on the host");
      const blobRow = panel.locator(`.vk-tree-row[data-remote-path="${join(proj, "blob.bin")}"]`);
      await blobRow.waitFor();

      const back = join(local, "back.bin");
      answers.push(back);
      await blobRow.hover();
      await blobRow.getByRole("button", { name: "Download File" }).click();
      await until(() => {
        try {
          return readFileSync(back).equals(bytes);
        } catch {
          return false;
        }
      }, "the download");

      // An agent launched on the folder: a session on the host in that folder, in a tab of its own,
      // running the host's claude (the account's login shell finds ~/bin) there, once.
      const claude = fakePrograms(s, ["claude"], { dir: join(sshd.home, "bin") });
      execFileSync("chown", ["-R", `${sshd.user}:`, claude.dir], { timeout: 10000 });
      await rootRow.hover();
      await rootRow.getByRole("button", { name: "Launch Claude Code" }).click();
      await page.locator("[data-tab-id^='agent-']", { hasText: "claude - box" }).waitFor();
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "terminal");
      // A login shell, tmux and the agent on a loaded machine: the wait is a generous one.
      const ran = await waitFor(() => claude.calls()[0], "claude on the host", 45000).catch(async (err) => {
        const screen = await page.evaluate(() => {
          const buf = [...window.__VLKR_TERMINALS__.values()].at(-1)?.buffer.active;
          const out = [];
          for (let i = 0; buf && i < buf.length; i++) out.push(buf.getLine(i).translateToString(true));
          return out.filter((l) => l).join("\n");
        });
        throw new Error(`${err.message}; the agent's terminal shows:\n${screen}`);
      });
      assert.deepEqual(ran, { program: "claude", argv: [], cwd: proj });
      // The shell's next prompt must not start it again.
      await page.waitForTimeout(1500);
      assert.equal(claude.calls().length, 1);

      // From the explorer: "Upload to Remote..." asks for the remote path, preset below the
      // connection's default folder.
      const notes = join(local, "notes.txt");
      writeFileSync(notes, "from the explorer\n");
      await page.evaluate((root) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: root }), local);
      const prompts = [];
      page.on("dialog", (d) => {
        prompts.push([d.type(), d.message(), d.defaultValue()]);
        void d.accept(d.defaultValue());
      });
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.locator("[data-testid=activity-bar] [data-panel=explorer]").click();
      const explorer = page.getByTestId("explorer-panel");
      await explorer.locator(`.vk-tree-row[data-path="${local}"]`).click();
      await explorer.locator(`.vk-tree-row[data-path="${notes}"]`).click({ button: "right" });
      await page.getByTestId("file-menu").locator('[data-action="upload"]').click();
      await page.getByRole("status").filter({ hasText: `Uploaded to box:${join(proj, "notes.txt")}` }).waitFor();
      assert.deepEqual(prompts, [["prompt", "Remote path:", join(proj, "notes.txt")]]);
      assert.equal(readFileSync(join(proj, "notes.txt"), "utf8"), "from the explorer\n");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "an SSH row's Duplicate opens the connection dialog filled in; deleting the connection drops its repositories from the header menu",
    async run(s) {
      const { sshd, proj, page, errors, panel } = await remotePage(s);
      const row = panel.locator(".vk-ws-item[data-ssh-id]");
      await row.locator(".vk-ws-toggle").click();
      await panel.locator(`.vk-tree-row[data-remote-path="${proj}"]`).getByTestId("git-mark").waitFor();

      await row.getByRole("button", { name: "Duplicate", exact: true }).click();
      const dialog = page.getByTestId("ssh-connection-dialog");
      await dialog.getByText("Duplicate SSH Connection").waitFor();
      const fields = await dialog.locator("input:not([type=checkbox]):not([type=password])").evaluateAll((els) => els.map((e) => e.value));
      for (const v of ["box (copy)", "127.0.0.1", String(sshd.port), sshd.user, proj]) assert.ok(fields.includes(v), `${v} in ${JSON.stringify(fields)}`);
      // Escape gives the keyboard back to the button, though the row's tools show only with it.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Duplicate");
      await page.keyboard.press("Enter");
      await dialog.getByText("Duplicate SSH Connection").waitFor();
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      await until(async () => (await panel.locator(".vk-ws-item[data-ssh-id]").count()) === 2, "the copy's row");
      const saved = await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections", {}));
      const copy = saved.find((c) => c.name === "box (copy)");
      assert.ok(copy, JSON.stringify(saved.map((c) => c.name)));
      assert.deepEqual([copy.host, copy.port, copy.username, copy.defaultPath ?? copy.default_path], ["127.0.0.1", sshd.port, sshd.user, proj]);

      const menuItem = async (name) => {
        await page.getByTestId("workspace-button").click();
        const menu = page.getByTestId("workspace-menu");
        await menu.waitFor();
        await menu.getByRole("menuitemradio", { name: "box (copy)", exact: true }).waitFor();
        const n = await menu.getByRole("menuitemradio", { name }).count();
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
        return n;
      };
      assert.equal(await menuItem("proj (box)"), 1);
      // The save rescanned the hosts: the copy's default folder is a repository of its own.
      await until(async () => (await menuItem("proj (box (copy))")) === 1, "the copy's repository in the menu");
      await page.locator("[data-testid=activity-bar] [data-panel=ssh]").click();
      const sshPanel = page.getByTestId("ssh-panel");
      const rows = sshPanel.getByTestId("ssh-connection");
      await rows.filter({ has: page.locator(".vk-ssh-name", { hasText: /^box$/ }) }).getByRole("button", { name: "Delete", exact: true }).click();
      await until(async () => (await rows.count()) === 1, "the deleted row gone");
      assert.equal(await menuItem("proj (box)"), 0);
      // The Workspaces panel, hidden meanwhile, follows.
      await page.locator("[data-testid=activity-bar] [data-panel=workspaces]").click();
      await until(async () => (await panel.locator(".vk-ws-item[data-ssh-id]").count()) === 1, "the Workspaces panel without the deleted host");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a remote file opens through a private local copy and its save changes the host's file",
    async run(s) {
      const { sshd, proj, host, page, errors, panel } = await remotePage(s);
      await panel.locator(".vk-ws-item[data-ssh-id] .vk-ws-toggle").click();
      await panel.locator(`.vk-tree-row[data-remote-path="${join(proj, "readme.txt")}"]`).click();
      const tab = page.locator(".vk-editor-tab", { hasText: "readme.txt (" });
      await tab.waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the editor has the keyboard");
      await page.keyboard.press("Control+End");
      await page.keyboard.type("edited here");
      await page.keyboard.press("Control+s");
      await until(() => readFileSync(join(proj, "readme.txt"), "utf8") === "remote hello\nedited here", "the host's file saved");
      await page.getByRole("status").filter({ hasText: "Saved to box: readme.txt" }).waitFor();

      const editDir = join(dirname(host.dbFile), "edit");
      assert.equal(statSync(editDir).mode & 0o777, 0o700);
      const copies = readdirSync(editDir);
      assert.equal(copies.length, 1);
      assert.match(copies[0], /^\d+-[0-9a-z]+-readme\.txt$/);
      // The tab and the editor's header name the file where the user knows it, not its copy.
      const where = `${sshd.user}@127.0.0.1:${join(proj, "readme.txt")}`;
      assert.equal(await tab.getAttribute("title"), where);
      assert.equal(await page.locator(".vk-editor-path").textContent(), where);
      assert.deepEqual(errors, []);
    },
  },
];
