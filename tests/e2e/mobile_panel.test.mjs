// The phone's file and git views, which reach servers only through the control panel: the SFTP
// gateway over a real folder served by the fake panel, and the panel's repositories with the
// status the panel reports, against a real local repository at the same path that must not show.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { IPAD, IPHONE } from "./phone.mjs";
import { routeCommands, waitFor } from "./routing.mjs";

const KEY = "sk-abc123";

async function mobilePage(s, device, settings, { key = null } = {}) {
  const host = await s.startHost();
  const context = await s.launchBrowser(device);
  const { page, errors } = await openPage(context, host.url("/"));
  const route = await routeCommands(page);
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, key }) => {
      for (const [k, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key: k, value });
      if (key) await window.__VLKR__.invoke("pandrel_api_key_set", { secret: key });
    },
    { settings, key },
  );
  await page.reload();
  await waitForInterface(page);
  return { host, page, errors, route };
}

const names = (page) => page.getByTestId("sftp-entry").locator(".vk-mobile-name").allInnerTexts();
const panelCalls = async (panel, method, path) => (await panel.log()).filter((e) => e.method === method && e.path.split("?")[0] === path);

export const tests = [
  {
    name: "phone SFTP: folders first in locale order, up to the root, sizes, Disconnect, and no password to a panel whose certificate is not checked",
    async run(s) {
      const root = tempDir("velkor-e2e-sftp-");
      s.defer(() => rmSync(root, { recursive: true, force: true }));
      mkdirSync(join(root, "a", "b"), { recursive: true });
      mkdirSync(join(root, "Beta"));
      writeFileSync(join(root, "a", "b", "deep.txt"), "x");
      writeFileSync(join(root, "alpha.txt"), Buffer.alloc(1023));
      writeFileSync(join(root, "Zulu.bin"), Buffer.alloc(1536));
      writeFileSync(join(root, "éclair.md"), "é");
      const panel = await startFakePanel(s);
      await panel.state({ sftpRoot: root, sftpSessions: [], sftpDisconnects: [] });
      const { page, errors } = await mobilePage(s, IPHONE, { panDrelUrl: panel.plain, activePanel: "ftp" }, { key: KEY });
      const view = page.getByTestId("sftp-browser");
      await view.getByLabel("Host").fill("files.example");
      await view.getByLabel("Username").fill("deploy");
      await view.getByLabel("Password").fill("pw-1");
      await view.getByRole("button", { name: "Connect", exact: true }).click();
      await waitFor(async () => (await names(page)).length === 5, "the root's listing");
      // Code-point order would put "Zulu.bin" before "alpha.txt" and "éclair.md" last.
      assert.deepEqual(await names(page), ["a", "Beta", "alpha.txt", "éclair.md", "Zulu.bin"]);
      assert.deepEqual(await page.getByTestId("sftp-size").allInnerTexts(), ["1023 B", "2 B", "1.5 KB"]);
      assert.equal(await page.getByTestId("sftp-host").innerText(), "files.example");
      const [connect] = await panelCalls(panel, "POST", "/api/v2/SFTP/Connect");
      assert.deepEqual(JSON.parse(connect.body), { host: "files.example", port: 22, username: "deploy", password: "pw-1" });

      await view.getByRole("button", { name: "a", exact: true }).click();
      await waitFor(async () => (await page.getByTestId("sftp-path").innerText()) === "/a", "/a");
      await view.getByRole("button", { name: "b", exact: true }).click();
      await waitFor(async () => (await page.getByTestId("sftp-path").innerText()) === "/a/b", "/a/b");
      assert.deepEqual(await names(page), ["deep.txt"]);
      await page.getByTestId("sftp-up").click();
      await waitFor(async () => (await page.getByTestId("sftp-path").innerText()) === "/a", "up to /a");
      assert.deepEqual(await names(page), ["b"]);
      await page.getByTestId("sftp-up").click();
      await waitFor(async () => (await page.getByTestId("sftp-path").innerText()) === "/", "up to /");
      assert.equal(await page.getByTestId("sftp-up").isDisabled(), true);
      const listed = (await panelCalls(panel, "GET", "/api/v2/SFTP/List")).map((e) => new URL(e.path, panel.plain).searchParams.get("path"));
      assert.deepEqual(listed, ["/", "/a", "/a/b", "/a", "/"]);

      await view.getByRole("button", { name: "Disconnect" }).click();
      await view.getByRole("button", { name: "Connect", exact: true }).waitFor();
      assert.deepEqual((await panel.state()).sftpDisconnects, ["sftp-1"]);

      // Certificate checks off: the password would be readable by anyone on the way.
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "panDrelSkipTlsVerify", value: "1" }));
      await panel.clearLog();
      await view.getByLabel("Host").fill("files.example");
      await view.getByLabel("Username").fill("deploy");
      await view.getByLabel("Password").fill("pw-2");
      await view.getByRole("button", { name: "Connect", exact: true }).click();
      await page.getByTestId("sftp-error").waitFor();
      assert.match(await page.getByTestId("sftp-error").innerText(), /password is not sent/);
      assert.deepEqual(await panelCalls(panel, "POST", "/api/v2/SFTP/Connect"), []);
      assert.ok(!JSON.stringify(await panel.log()).includes("pw-2"));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "tablet git: → saves the connection, the panel's status shows instead of a local repository's, and no result shows no files",
    async run(s) {
      const repoDir = tempDir("velkor-e2e-localrepo-");
      s.defer(() => rmSync(repoDir, { recursive: true, force: true }));
      const git = (...args) => execFileSync("git", ["-C", repoDir, ...args], { stdio: "pipe", timeout: 15000 });
      git("init", "-q", "-b", "local-branch");
      writeFileSync(join(repoDir, "tracked.txt"), "one\n");
      git("add", ".");
      git("-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "first");
      writeFileSync(join(repoDir, "tracked.txt"), "two\n");
      writeFileSync(join(repoDir, "local-only.txt"), "here\n");
      const panel = await startFakePanel(s);
      await panel.state({
        repos: [
          { name: "app", path: repoDir, defaultBranch: "main", provider: "gitea" },
          { name: "lib", path: "/srv/lib", defaultBranch: "trunk", provider: "github" },
        ],
        hubGitStatus: {
          [repoDir]: { branch: "panel-branch", ahead: 2, behind: 1, files: [{ path: "server.ts", status: "M" }, { path: "new.ts", status: "A", staged: true }] },
        },
      });
      const { host, page, errors, route } = await mobilePage(s, IPAD, { activePanel: "git" });
      await page.evaluate(() => {
        window.__changed = 0;
        window.addEventListener("pandrel-settings-changed", () => window.__changed++);
      });
      const view = page.getByTestId("repo-git-view");
      assert.equal(await page.getByTestId("git-dot").getAttribute("data-connected"), "0");
      await view.getByPlaceholder("Pandrel URL").fill(panel.plain + "/");
      await view.getByPlaceholder("API key").fill(KEY);
      await view.getByTestId("git-connect").first().click();
      await page.getByText("Repositories (2)").waitFor();
      assert.equal(await page.getByTestId("git-dot").getAttribute("data-connected"), "1");
      assert.equal(settingsRow(host.dbFile, "panDrelUrl"), panel.plain);
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_get", {})), KEY);
      assert.ok(!readFileSync(host.dbFile).includes(Buffer.from(KEY)), "the key is not in velkor.db");
      assert.equal(await page.evaluate(() => window.__changed), 1);

      await view.getByRole("button", { name: /^app/ }).click();
      const status = page.getByTestId("git-status");
      await status.waitFor();
      assert.equal(await status.getByTestId("git-branch").innerText(), "panel-branch");
      assert.equal(await status.getByTestId("git-ahead").innerText(), "↑2");
      assert.equal(await status.getByTestId("git-behind").innerText(), "↓1");
      assert.match(await status.innerText(), /2 files/);
      const rows = await status.getByTestId("git-file").allInnerTexts();
      assert.equal(rows.length, 2);
      assert.match(rows[0], /M\s*server\.ts/);
      assert.match(rows[1], /A\s*new\.ts\s*staged/);
      assert.ok(!(await view.innerText()).includes("local-only.txt"));
      const [asked] = await panelCalls(panel, "POST", "/api/v2/TerminalHub/git_status");
      assert.deepEqual(JSON.parse(asked.body), { dir: repoDir });
      assert.equal(route.count("git_status"), 0, "the core's local git_status is never asked");

      await view.getByRole("button", { name: /^lib/ }).click();
      await waitFor(async () => (await panelCalls(panel, "GET", "/api/v2/GitServer/GetRepos")).length === 1, "GetRepos after no result");
      const [getRepos] = await panelCalls(panel, "GET", "/api/v2/GitServer/GetRepos");
      assert.equal(getRepos.path, "/api/v2/GitServer/GetRepos?owner=&page=1");
      assert.equal(await page.getByTestId("git-status").count(), 0);
      assert.equal(await page.getByTestId("git-file").count(), 0);
      assert.equal(route.count("git_status"), 0);
      assert.deepEqual(errors, []);
    },
  },
];
