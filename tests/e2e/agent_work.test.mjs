// Agent mode's places of work against the test host: the git panel on real repositories (here and
// on the sshd fixture's account), the workspaces dialog with its terminals and agent CLIs, the
// projects list over the fake control panel, and the marketplace over a catalogue of the test's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { gitRepos } from "./git_repos.mjs";
import { activeTerminal, contrastOf, saveSettings, screenshots, settingsRow, tempDir, waitForInterface, waitForLine } from "./harness.mjs";
import { fakePrograms, routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { startFakePanel } from "./fake_panel.mjs";

// The window events the views send each other, recorded from the first script on.
function recordEvents() {
  window.__workEvents = [];
  for (const name of ["agentic-send-prompt", "agentic-git-repo", "agentic-set-repo", "pandrel-settings-changed"]) {
    window.addEventListener(name, (e) => window.__workEvents.push({ name, detail: e.detail ?? null }));
  }
}
const eventsNamed = (page, name) => page.evaluate((n) => window.__workEvents.filter((e) => e.name === n).map((e) => e.detail), name);

// The interface in agent mode; `settings` are stored before the reload that shows it.
async function agentPage(s, { env = {}, settings = {}, width = 1280, route = false } = {}) {
  const host = await s.startHost({ env });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  await page.addInitScript(recordEvents);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const ipc = route ? await routeCommands(page) : null;
  await page.setViewportSize({ width, height: 860 });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  await saveSettings(page, { viewMode: "agentic", ...settings });
  await page.reload();
  await waitForInterface(page);
  await page.getByTestId("agent-shell").waitFor({ state: "visible" });
  return { host, page, errors, ipc };
}

// One workspace file listing `folders`, stored as the workspaces setting holds it.
function workspaceRows(home, folders, name = "team") {
  const file = join(home, `${name}.code-workspace`);
  writeFileSync(file, JSON.stringify({ folders: folders.map((path) => ({ path })) }));
  return { file, value: JSON.stringify([{ path: file, name, folders: folders.map((path) => ({ path })) }]) };
}

async function openGit(page) {
  await page.locator('.vk-agent-nav-item[data-view="git-changes"]').click();
  const panel = page.getByTestId("agent-git-changes");
  await panel.waitFor();
  return panel;
}

const rail = (panel) =>
  panel.getByTestId("ag-git-file").evaluateAll((els) => els.map((e) => `${e.dataset.staged === "true" ? "S" : "C"} ${e.dataset.path}`));


const PROMPT = "vk$ ";

// A home with a plain bash prompt and the given fakes first on PATH, for the test host.
function shellHome(s, fakes) {
  const home = tempDir("velkor-e2e-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), `PS1='${PROMPT}'\nunset PROMPT_COMMAND\n`);
  return { home, env: { SHELL: "/bin/bash", HOME: home, PATH: fakes.path } };
}

async function openWorkspaces(page) {
  const more = page.locator(".vk-agent-nav-item", { hasText: "More" });
  if ((await page.locator('.vk-agent-nav-item[data-dialog="workspaces"]').count()) === 0) await more.click();
  await page.locator('.vk-agent-nav-item[data-dialog="workspaces"]').click();
  const dialog = page.getByTestId("agent-workspaces");
  await dialog.waitFor();
  return dialog;
}

// The folder the active tab's shell is in, as `pwd` prints it.
async function shellFolder(page) {
  const id = await activeTerminal(page);
  await waitForLine(page, id, (l) => l.startsWith(PROMPT));
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type("pwd");
  await page.keyboard.press("Enter");
  const all = await waitForLine(page, id, (l) => l.startsWith("/"));
  return all.find((l) => l.startsWith("/"));
}

async function backToAgentMode(page) {
  await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "viewMode", value: "agentic" }));
  await page.reload();
  await waitForInterface(page);
  await page.getByTestId("agent-shell").waitFor({ state: "visible" });
}

// The sshd fixture with one repository under ~/repos of the test account, owned by it.
async function hostedRepo(s, prepare = () => {}) {
  const sshd = await startSshd(s);
  const base = join(sshd.home, "repos");
  mkdirSync(base);
  const r = gitRepos(s, base);
  const a = r.make("hosted");
  prepare(r, a);
  writeFileSync(join(sshd.home, ".gitconfig"), readFileSync(r.env.GIT_CONFIG_GLOBAL, "utf8"));
  execFileSync("chown", ["-R", `${sshd.user}:`, base, join(sshd.home, ".gitconfig")], { timeout: 10000 });
  const asUser = (cmd) => execFileSync("su", [sshd.user, "-s", "/bin/sh", "-c", cmd], { encoding: "utf8", timeout: 20000 }).replace(/\n$/, "");
  return { sshd, r, a, asUser };
}

// A Cline catalogue of the test's on 127.0.0.1.
async function serveCatalogue(s, entries) {
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ entries }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  s.defer(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}/marketplace/catalog.json`;
}

// Claude Code's plugin list as the CLI prints it, and its enable and disable, over a state file:
// the real CLI needs its service for a marketplace, which this machine cannot reach.
function fakeClaudePlugins(dir) {
  const state = join(dir, "claude-plugins.json");
  writeFileSync(state, JSON.stringify({ "hello@local-market": true }));
  const file = join(dir, "claude");
  writeFileSync(
    file,
    `#!/usr/bin/env python3
import json, sys
state = ${JSON.stringify(state)}
args = sys.argv[1:]
plugins = json.load(open(state))
if args[:2] == ["plugin", "list"]:
    print("Installed plugins:\\n")
    for name, on in plugins.items():
        print("  \u276f " + name)
        print("    Version: 1.0.0")
        print("    Scope: user")
        print("    Status: " + ("\u2714 enabled" if on else "\u2718 disabled"))
elif args[:1] == ["plugin"] and args[1] in ("enable", "disable") and args[2] in plugins:
    plugins[args[2]] = args[1] == "enable"
    json.dump(plugins, open(state, "w"))
    print("\u2714 Successfully %sd plugin: %s" % (args[1], args[2].split("@")[0]))
else:
    sys.exit(1)
`,
  );
  chmodSync(file, 0o755);
  return { enabled: () => JSON.parse(readFileSync(state, "utf8")) };
}

export const tests = [
  {
    name: "agent git: repositories of the workspace only, staging, a commit of the index alone, Ctrl+Enter pushes all, a refusing hook, a clean tree, sync",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      const b = r.make("beta");
      const plain = join(r.home, "plain");
      mkdirSync(plain);
      r.commitFile(a, "é.txt", "one\n", "accent");
      writeFileSync(join(a.work, "é.txt"), "one\ntwo\n");
      writeFileSync(join(a.work, "a b.txt"), "space\n");
      r.git(a.work, ["add", "a b.txt"]);
      const ws = workspaceRows(r.home, [a.work, plain, b.work]);
      const { page, errors } = await agentPage(s, { env: r.env, settings: { workspaces: ws.value, themeMode: "light" } });
      const panel = await openGit(page);

      // The plain folder is no repository: the menu offers A and B alone, A chosen first.
      await waitFor(async () => (await rail(panel)).length === 2, "alpha's two files");
      assert.deepEqual(await rail(panel), ["S a b.txt", "C é.txt"]);
      // The summary's counts read in the light theme.
      for (const count of await panel.getByTestId("ag-git-summary").locator(".vk-r-add, .vk-r-del").all()) {
        const ratio = await count.evaluate(contrastOf);
        assert.ok(ratio >= 4.5, `"${await count.textContent()}" at ${ratio.toFixed(2)}:1`);
      }
      await panel.getByTestId("ag-git-repo-button").click();
      const menu = panel.getByRole("menu", { name: "Repositories" });
      assert.deepEqual(await menu.locator("[data-key]").evaluateAll((els) => els.map((e) => e.dataset.key)), [`local:${a.work}`, `local:${b.work}`]);
      // The menu has the keyboard; Escape gives it back to its button.
      assert.equal(await menu.evaluate((m) => m.contains(document.activeElement)), true);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal(await panel.getByTestId("ag-git-repo-button").evaluate((b) => b === document.activeElement), true);

      // A chosen file's diff is git's, drawn as text.
      await panel.locator('[data-testid=ag-git-file][data-path="é.txt"] .vk-ag-row-main').click();
      await panel.getByTestId("ag-git-diff-path").filter({ hasText: "é.txt" }).waitFor();
      await panel.locator(".vk-diff-body").getByText("two").first().waitFor();

      // Stage, then unstage: the index follows the rail.
      await panel.getByRole("button", { name: "Stage é.txt" }).click();
      await waitFor(() => r.git(a.work, ["-c", "core.quotePath=false", "diff", "--cached", "--name-only"]).split("\n").includes("é.txt"), "é.txt staged");
      await waitFor(async () => (await rail(panel)).includes("S é.txt"), "é.txt in the staged group");
      await panel.getByRole("button", { name: "Unstage é.txt" }).click();
      await waitFor(async () => (await rail(panel)).includes("C é.txt"), "é.txt back in the changes");

      // Commit with "a b.txt" staged: the index alone, "é.txt" stays modified.
      const message = panel.getByRole("textbox", { name: "Commit message…" });
      assert.equal(await message.getAttribute("placeholder"), "Commit message (1 staged)…");
      await message.fill("only the staged file");
      await panel.getByRole("button", { name: "Commit", exact: true }).click();
      await waitFor(() => r.git(a.work, ["log", "-1", "--format=%s"]) === "only the staged file", "the commit");
      assert.equal(r.git(a.work, ["-c", "core.quotePath=false", "show", "--name-only", "--format=", "HEAD"]), "a b.txt");
      assert.equal(r.git(a.work, ["-c", "core.quotePath=false", "status", "--porcelain"]), "M é.txt");
      await waitFor(async () => (await message.inputValue()) === "", "the message cleared");

      // Nothing staged, Ctrl+Enter: everything is committed and origin has it.
      writeFileSync(join(a.work, "new.txt"), "new\n");
      await panel.getByRole("button", { name: "Refresh" }).click();
      await waitFor(async () => (await rail(panel)).includes("C new.txt"), "new.txt listed");
      await message.fill("all of it");
      await message.press("Control+Enter");
      await waitFor(() => r.git(a.work, ["rev-parse", "origin/main"]) === r.git(a.work, ["rev-parse", "HEAD"]) && r.git(a.work, ["log", "-1", "--format=%s"]) === "all of it", "pushed");
      assert.equal(r.git(a.work, ["status", "--porcelain"]), "");
      assert.equal(r.git(a.origin, ["log", "-1", "--format=%s", "main"]), "all of it");
      await panel.getByText("Working tree clean").waitFor();

      // A refusing pre-receive hook: its text is in the error line; the commit stays local.
      r.refusePushes(a, "pushes are closed today");
      writeFileSync(join(a.work, "late.txt"), "late\n");
      await panel.getByRole("button", { name: "Refresh" }).click();
      await waitFor(async () => (await rail(panel)).includes("C late.txt"), "late.txt listed");
      await message.fill("refused");
      await message.press("Control+Enter");
      const error = panel.getByTestId("ag-git-error");
      await error.filter({ hasText: "pushes are closed today" }).waitFor();
      r.allowPushes(a);

      // A clean tree: Commit answers "Commit failed".
      await message.fill("nothing to commit");
      await panel.getByRole("button", { name: "Commit", exact: true }).click();
      await error.filter({ hasText: /^Commit failed$/ }).waitFor();
      assert.equal(await message.inputValue(), "nothing to commit");

      // Sync after a commit on origin: HEAD equals origin. Nothing else runs git in the clone
      // meanwhile: a fetch of the test's own would take the locks sync needs.
      r.makeBehind(a, "theirs.txt", "theirs\n");
      await panel.getByRole("button", { name: "Sync", exact: true }).click();
      await waitFor(async () => (await panel.getAttribute("aria-busy")) === "false" && (await panel.getByTestId("ag-git-branch").textContent()) === "main", "the sync and its status");
      assert.equal(await panel.getByTestId("ag-git-error").count(), 0);
      assert.equal(r.git(a.work, ["rev-parse", "HEAD"]), r.git(a.origin, ["rev-parse", "main"]));
      assert.equal(readFileSync(join(a.work, "theirs.txt"), "utf8"), "theirs\n");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent workspaces: relative folders resolved, New writes its file, folders added and removed, a terminal and Claude Code in a folder",
    async run(s) {
      const claude = fakePrograms(s, ["claude"]);
      const { home, env } = shellHome(s, claude);
      const team = join(home, "proj", "team");
      const shared = join(home, "proj", "shared");
      const extra = join(home, "extra");
      const fresh = join(home, "fresh");
      for (const d of [team, shared, extra, fresh]) mkdirSync(d, { recursive: true });
      const file = join(team, "team.code-workspace");
      writeFileSync(file, JSON.stringify({ folders: [{ path: "../shared" }, { path: "." }] }));
      const stored = JSON.stringify([{ path: file, name: "team", folders: [{ path: "../shared" }, { path: "." }] }]);
      const { host, page, errors, ipc } = await agentPage(s, { env, settings: { workspaces: stored, agentHeaderVisibility: JSON.stringify({ claude: true }) }, route: true });
      const dialog = await openWorkspaces(page);
      const ws = dialog.locator(`[data-testid=ws-item][data-path="${file}"]`);
      await ws.getByText("2 folders").waitFor();
      await ws.locator(".vk-ag-ws-fold").click();
      const folderPaths = () => ws.getByTestId("ws-folder").evaluateAll((els) => els.map((e) => e.dataset.path));
      assert.deepEqual(await folderPaths(), [shared, team]);
      await page.screenshot({ path: join(screenshots(s), "agent-workspaces.png") });

      // Add and remove a folder: the file follows.
      ipc.answers.push(extra);
      await ws.getByRole("button", { name: "Add folder" }).click();
      await waitFor(async () => (await folderPaths()).includes(extra), "the added folder");
      assert.ok(readFileSync(file, "utf8").includes(extra));
      await ws.getByRole("button", { name: `Remove ${extra}` }).click();
      await waitFor(async () => !(await folderPaths()).includes(extra), "the folder removed");
      assert.ok(!readFileSync(file, "utf8").includes(extra));

      // New with a picked folder: the name comes from it, the file is written and listed.
      await dialog.getByRole("button", { name: "New", exact: true }).click();
      ipc.answers.push(fresh);
      await dialog.getByRole("button", { name: "Pick" }).click();
      await waitFor(async () => (await dialog.getByRole("textbox", { name: "Workspace name" }).inputValue()) === "fresh", "the name from the folder");
      await dialog.getByRole("button", { name: "Create" }).click();
      const created = join(fresh, "fresh.code-workspace");
      await dialog.locator(`[data-testid=ws-item][data-path="${created}"]`).waitFor();
      assert.ok(existsSync(created));
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "workspaces") || "[]").some((w) => w.path === created), "the stored list");
      assert.ok((await eventsNamed(page, "pandrel-settings-changed")).length > 0);

      // "Open terminal here": the shell starts in the folder.
      await ws.locator(`[data-testid=ws-folder][data-path="${shared}"]`).getByRole("button", { name: "Open terminal here" }).click();
      await page.locator(".vk-tab-active", { hasText: "shared" }).waitFor();
      assert.equal(await shellFolder(page), shared);

      // "Open with Claude Code": the fake runs in the folder.
      await backToAgentMode(page);
      const again = await openWorkspaces(page);
      const teamRow = again.locator(`[data-testid=ws-item][data-path="${file}"]`);
      await teamRow.locator(".vk-ag-ws-fold").click();
      await teamRow.locator(`[data-testid=ws-folder][data-path="${team}"]`).getByRole("button", { name: "Open with Claude Code" }).click();
      const ran = await waitFor(() => claude.calls().find((c) => c.program === "claude"), "claude started", 30000);
      assert.equal(ran.cwd, team);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent workspaces and git on a host: Claude Code in the default path, the host's status and diff, Stage sends nothing, Commit & Push lands, a stopped listener",
    async run(s) {
      const { sshd, r, a, asUser } = await hostedRepo(s, (r, a) => {
        r.commitFile(a, "app.txt", "one\ntwo\n", "app");
        writeFileSync(join(a.work, "app.txt"), "one\nTWO\nthree\n");
        writeFileSync(join(a.work, "new file.txt"), "new\n");
      });
      const claude = fakePrograms(s, ["claude"], { dir: join(sshd.home, "bin") });
      execFileSync("chown", ["-R", `${sshd.user}:`, claude.dir], { timeout: 10000 });
      const { page, errors, ipc } = await agentPage(s, { env: r.env, settings: { agentHeaderVisibility: JSON.stringify({ claude: true }) }, route: true });
      await saveFixtureConnection(page, sshd, { name: "box", auth: "password", defaultPath: a.work, mcpEnabled: false });
      let dialog = await openWorkspaces(page);
      const hostRow = () => dialog.getByTestId("ws-host").first();
      await hostRow().getByText(`${sshd.user}@127.0.0.1:${sshd.port}`).waitFor();
      await hostRow().locator(".vk-ag-ws-fold").click();
      await hostRow().getByText(a.work).waitFor();

      // The host's status: what `git status --porcelain` lists there.
      await hostRow().getByRole("button", { name: "Open default path in Git Changes" }).click();
      const panel = page.getByTestId("agent-git-changes");
      await panel.waitFor();
      // -z: names as they are, without the quotes a blank brings.
      const porcelain = asUser(`cd '${a.work}' && git status --porcelain -z | tr '\\0' '\\n'`)
        .split("\n")
        .filter((l) => l)
        .map((l) => l.slice(3));
      await waitFor(async () => (await rail(panel)).length === porcelain.length, "the host's files");
      assert.deepEqual((await rail(panel)).map((x) => x.slice(2)).sort(), porcelain.sort());

      // The chosen file's diff is the host's `git diff`.
      await panel.locator('[data-testid=ag-git-file][data-path="app.txt"] .vk-ag-row-main').click();
      const hostDiff = asUser(`cd '${a.work}' && git diff -- app.txt`).split("\n");
      const want = (sign) => hostDiff.filter((l) => l.startsWith(sign) && !l.startsWith(sign.repeat(3))).map((l) => l.slice(1));
      await panel.locator(".vk-diff-side.vk-diff-add").first().waitFor();
      const shown = (kind) => panel.locator(`.vk-diff-side.vk-diff-${kind} .vk-diff-text`).allTextContents();
      assert.deepEqual(await shown("add"), want("+"));
      assert.deepEqual(await shown("del"), want("-"));

      // Stage on a host: no command, only the status again.
      const before = ipc.calls.length;
      await panel.getByRole("button", { name: "Stage app.txt" }).click();
      await waitFor(() => ipc.calls.slice(before).some((c) => c.cmd === "remote_git_status"), "the status read again");
      assert.deepEqual(ipc.calls.slice(before).map((c) => c.cmd).filter((c) => c.startsWith("git_") || c.startsWith("remote_git_")), ["remote_git_status"]);

      // Commit & Push lands on the host's origin.
      await panel.getByRole("textbox", { name: "Commit message…" }).fill("from the agent panel");
      await panel.getByRole("button", { name: "Commit & Push" }).click();
      await waitFor(() => asUser(`git -C '${a.origin}' log -1 --format=%s main`) === "from the agent panel", "the host's push", 30000);
      await panel.getByText("Working tree clean").waitFor();

      // "Open with Claude Code (SSH)": the host's claude in the default path.
      dialog = await openWorkspaces(page);
      await hostRow().locator(".vk-ag-ws-fold").click();
      await hostRow().getByRole("button", { name: "Open with Claude Code (SSH)" }).click();
      const ran = await waitFor(() => claude.calls()[0], "claude on the host", 45000);
      assert.equal(ran.cwd, a.work);

      // A stopped listener: the alert says so.
      await backToAgentMode(page);
      await sshd.stop();
      const alerted = new Promise((resolve) => page.once("dialog", (d) => d.dismiss().then(() => resolve(d.message()))));
      dialog = await openWorkspaces(page);
      await hostRow().getByRole("button", { name: "Connect" }).click();
      assert.match(await alerted, /^Connection failed: /);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent projects: titled projects listed from the panel, the tiles and footer; without a panel no request",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        apiKey: "k",
        projects: [
          { id: 1, langValues: [{ title: "Only in the first language" }], status: "Active", progress: 40 },
          { id: 2, langValues: [], title: "No language title" },
          { id: 3, langValue: { title: "Shipped <b>bold</b>" }, status: "Completed" },
          { id: 4, langValue: { title: "Going" }, status: "InProgress" },
        ],
      });
      // No panel saved: the list asks nothing.
      const bare = await agentPage(s, { route: true });
      await bare.page.locator('.vk-agent-nav-item[data-view="projects"]').click();
      const emptyList = bare.page.getByTestId("agent-projects");
      await emptyList.getByText("No projects found").waitFor();
      await emptyList.getByTestId("projects-footer").getByText("Disconnected").waitFor();
      assert.equal(bare.ipc.count("http_request"), 0);

      const { page, errors } = await agentPage(s, { settings: { panDrelUrl: panel.plain } });
      await page.evaluate(() => window.__VLKR__.invoke("pandrel_api_key_set", { secret: "k" }));
      await panel.clearLog();
      await page.locator('.vk-agent-nav-item[data-view="projects"]').click();
      const list = page.getByTestId("agent-projects");
      await list.getByTestId("project-row").first().waitFor();
      assert.deepEqual(await list.locator(".vk-ag-project-title").allTextContents(), ["Only in the first language", "Shipped <b>bold</b>", "Going"]);
      assert.equal(await list.locator(".vk-ag-project-title b").count(), 0);
      assert.equal(await list.getByTestId("projects-total").textContent(), "3Total");
      assert.equal(await list.getByTestId("projects-active").textContent(), "2Active");
      assert.equal(await list.getByTestId("projects-footer").textContent(), "3 projects");
      assert.deepEqual((await panel.log()).map((e) => e.path).filter((p) => p.startsWith("/api/v2/Project")), ["/api/v2/Project/GetAll?page=1&pageSize=50&lang=en"]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent marketplace: tab counts, Install's output, tabs an agent lacks, only the last query's list, Claude Code's plugins, links that reach the opener",
    async run(s) {
      const fakes = fakePrograms(s, ["xdg-open"]);
      const claude = fakeClaudePlugins(fakes.dir);
      const url = await serveCatalogue(s, [
        { id: "alpha", type: "mcp", name: "Alpha <i>MCP</i>", tagline: "runs git", description: "About alpha", author: { name: "Ann" }, tags: ["git"], verified: true, install: { command: "git --version" }, repo: "javascript:alert(1)" },
        { id: "beta", type: "skill", name: "Beta skill", tagline: "no installer", tags: [], repo: "tarnix://pair?code=x" },
        { id: "gamma", type: "mcp", name: "Gamma", tagline: "web", tags: [], install: { command: "git --version" }, repo: "https://example.com/gamma" },
      ]);
      const { page, errors, ipc } = await agentPage(s, { env: { VELKOR_CLINE_CATALOG_URL: url, PATH: fakes.path }, route: true, settings: { themeMode: "light" } });
      await page.locator(".vk-agent-nav-item", { hasText: "More" }).click();
      await page.locator('.vk-agent-nav-item[data-view="marketplace"]').click();
      const view = page.getByTestId("agent-marketplace");
      // It opens on the chat's agent, Claude Code, which this user has, not on Cline.
      await view.locator('button[data-agent="claude"][aria-selected="true"]').waitFor();
      await view.locator('button[data-agent="cline"]').click();
      // Cline is not on this PATH: its note is in the theme's text colour, readable in the light
      // theme the page is in.
      const note = view.getByRole("note");
      await note.getByText("Cline CLI not found on PATH — install it to use the marketplace.").waitFor();
      const ratio = await note.evaluate(contrastOf);
      assert.ok(ratio >= 4.5, `the note at ${ratio.toFixed(2)}:1 in the light theme`);
      const names = () => view.getByTestId("mk-row").locator(".vk-mk-name").allTextContents();
      await waitFor(async () => (await names()).length === 3, "cline's catalogue");
      assert.deepEqual(await names(), ["Alpha <i>MCP</i>", "Beta skill", "Gamma"]);
      assert.equal(await view.locator(".vk-mk-name i").count(), 0);
      const tab = (id) => view.locator(`[data-tab="${id}"]`);
      assert.equal(await tab("mcp").locator(".vk-mk-count").textContent(), "2");
      assert.equal(await tab("skill").locator(".vk-mk-count").textContent(), "1");
      assert.equal(await tab("plugin").locator(".vk-mk-count").count(), 0);

      // No command, no Install; Install of `git --version` shows what it printed, until closed.
      await view.locator('[data-testid=mk-row][data-id="beta"]').click();
      await view.getByTestId("mk-detail").getByText("Beta skill").waitFor();
      const install = view.getByTestId("mk-detail").getByRole("button", { name: "Install", exact: true });
      assert.equal(await install.count(), 0);
      await view.locator('[data-testid=mk-row][data-id="alpha"]').click();
      await install.click();
      const printed = execFileSync("git", ["--version"], { encoding: "utf8" }).trim();
      const toast = view.getByTestId("mk-toast");
      await toast.getByText(printed).waitFor();
      await page.waitForTimeout(4500);
      assert.equal(await toast.count(), 1);
      await page.screenshot({ path: join(screenshots(s), "agent-marketplace.png") });
      await toast.getByRole("button", { name: "Close" }).click();
      await toast.waitFor({ state: "detached" });

      // Links: only the https one reaches the opener; the others are text.
      const link = view.locator(".vk-mk-repo");
      assert.equal(await link.evaluate((el) => el.tagName), "SPAN");
      await link.click();
      await view.locator('[data-testid=mk-row][data-id="beta"]').click();
      await view.locator(".vk-mk-repo", { hasText: "tarnix://pair?code=x" }).click();
      assert.equal(await view.locator(".vk-mk-repo").evaluate((el) => el.tagName), "SPAN");
      await view.locator('[data-testid=mk-row][data-id="gamma"]').click();
      await view.locator("a.vk-mk-repo").click();
      await waitFor(() => fakes.calls().some((c) => c.program === "xdg-open"), "the opener", 10000);
      const opened = fakes.calls().filter((c) => c.program === "xdg-open");
      assert.deepEqual(opened.map((c) => c.argv), [["https://example.com/gamma"]]);

      // Fast typing while answers are held: the last query's list is the one drawn.
      ipc.hold("marketplace_list");
      const search = view.getByRole("searchbox", { name: "Search marketplace" });
      const before = ipc.of("marketplace_list").length;
      // Keys a little apart, so that each is a read of its own (two in one frame would be one).
      await search.pressSequentially("gam", { delay: 40 });
      await waitFor(() => ipc.of("marketplace_list").slice(before).some((c) => c.args.query === "gam"), "the last query's read");
      const typed = ipc.of("marketplace_list").slice(before);
      assert.ok(typed.length >= 2, JSON.stringify(typed.map((c) => c.args.query)));
      assert.equal(typed.at(-1).args.query, "gam");
      for (const c of typed) await ipc.heldAnswer(c);
      ipc.unhold("marketplace_list");
      // The newest answer first, then the older ones, which must not replace it.
      ipc.release(typed.at(-1));
      await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(["Gamma"]), "the last query's list");
      for (const c of typed.slice(0, -1)) ipc.release(c);
      await page.waitForTimeout(300);
      assert.deepEqual(await names(), ["Gamma"]);
      await search.fill("");

      // cline on Skills, then codex: back to All, Skills disabled with its reason.
      await tab("skill").click();
      await waitFor(async () => (await tab("skill").getAttribute("aria-selected")) === "true", "the Skills tab");
      await view.locator('.vk-mk-agent[data-agent="codex"]').click();
      await waitFor(async () => (await tab("all").getAttribute("aria-selected")) === "true", "back to All");
      assert.equal(await tab("skill").isDisabled(), true);
      assert.equal(await tab("skill").getAttribute("title"), "Codex does not support Skills");

      // Claude Code's installed plugin, disabled through the CLI, offers Enable.
      await view.locator('.vk-mk-agent[data-agent="claude"]').click();
      await view.locator('[data-testid=mk-row][data-id="hello@local-market"]').click();
      await view.getByRole("button", { name: "Disable" }).click();
      await view.getByTestId("mk-toast").getByText("Successfully disabled plugin: hello").waitFor();
      assert.deepEqual(claude.enabled(), { "hello@local-market": false });
      // The action reads the list again, which clears the choice: pick the row once it is back.
      await waitFor(async () => (await view.getByTestId("mk-list").getAttribute("aria-busy")) === "false", "the list read again");
      await view.locator('[data-testid=mk-row][data-id="hello@local-market"]').click();
      await view.getByRole("button", { name: "Enable" }).waitFor();
      assert.equal(await view.getByRole("button", { name: "Uninstall" }).count(), 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent marketplace: while it asks whether the agent's program is there it says so, then its answer",
    async run(s) {
      const fakes = fakePrograms(s, ["xdg-open"]);
      fakeClaudePlugins(fakes.dir);
      const { page, errors, ipc } = await agentPage(s, { env: { PATH: fakes.path }, route: true });
      // The launchers asked once at the page's start which agents are installed: only what the
      // marketplace asks from now on is held.
      ipc.hold("cli_capabilities");
      const before = ipc.of("cli_capabilities").length;
      await page.locator(".vk-agent-nav-item", { hasText: "More" }).click();
      await page.locator('.vk-agent-nav-item[data-view="marketplace"]').click();
      const view = page.getByTestId("agent-marketplace");
      const note = view.getByTestId("mk-cli-note");
      const asked = (agent) => ipc.of("cli_capabilities").slice(before).filter((c) => c.args.agent === agent);

      // Claude Code, which this PATH has: a checking line while the answer is held, never
      // "not found", and no line at all once it says the program is there.
      await waitFor(() => asked("claude").length > 0, "the capabilities asked for Claude Code");
      await ipc.heldAnswer(asked("claude").at(-1));
      assert.equal(await note.innerText(), "Checking for the Claude Code CLI…");
      assert.equal(await view.getByText("CLI not found on PATH", { exact: false }).count(), 0);
      await page.screenshot({ path: join(screenshots(s), "agent-marketplace-checking.png") });
      for (const c of asked("claude")) await ipc.heldAnswer(c).then(() => ipc.release(c));
      await note.waitFor({ state: "detached" });

      // Cline, which it has not: checking first, then the note that it is missing.
      await view.locator('button[data-agent="cline"]').click();
      await waitFor(() => asked("cline").length > 0, "the capabilities asked for Cline");
      await ipc.heldAnswer(asked("cline").at(-1));
      assert.equal(await note.innerText(), "Checking for the Cline CLI…");
      ipc.unhold("cli_capabilities");
      for (const c of asked("cline")) await ipc.heldAnswer(c).then(() => ipc.release(c));
      await view.getByRole("note").getByText("Cline CLI not found on PATH — install it to use the marketplace.").waitFor();
      assert.equal(await view.getByText("Checking for the", { exact: false }).count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent plugins: the one check sees a fake codex without sign-in and a fake claude, nothing else",
    async run(s) {
      // Stand-ins that answer a version, as the check asks them.
      const bin = tempDir("velkor-e2e-tools-");
      s.defer(() => rmSync(bin, { recursive: true, force: true }));
      for (const name of ["claude", "codex"]) {
        writeFileSync(join(bin, name), `#!/bin/sh\necho "${name} 1.2.3"\n`);
        chmodSync(join(bin, name), 0o755);
      }
      const { home, env } = shellHome(s, { path: `${bin}:${process.env.PATH}` });
      const { page, errors } = await agentPage(s, { env });
      const tools = await page.evaluate(() => window.__VLKR__.invoke("check_cli_tools", {}));
      const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
      assert.equal(byName.claude.installed, true, JSON.stringify([byName.claude, byName.codex]));
      assert.equal(byName.codex.installed, true);
      assert.equal(byName.codex.auth, "login_required");
      assert.notEqual(byName.claude.auth, "login_required");
      // The other agents of the dialog's list are missing here (the check also covers helpers
      // such as sshpass, which the dialog does not show).
      const agents = ["copilot", "opencode", "gemini", "agent", "crush", "amp", "aider", "goose", "cline", "pi", "kilo", "mimo", "muse"];
      assert.deepEqual(tools.filter((t) => t.installed && agents.includes(t.name)).map((t) => t.name), []);
      assert.ok(home);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent git in light, dark and Arabic at a narrow width: nothing spills, Arabic runs right to left",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commitFile(a, "docs/guide/é.txt", "one\n", "accent");
      writeFileSync(join(a.work, "docs/guide/é.txt"), "one\ntwo\n");
      const ws = workspaceRows(r.home, [a.work]);
      const { page, errors } = await agentPage(s, { env: r.env, settings: { workspaces: ws.value }, width: 700 });
      const shots = screenshots(s);
      const seen = {};
      for (const [theme, language] of [
        ["dark", "en"],
        ["light", "en"],
        ["light", "ar"],
      ]) {
        await page.evaluate(async ([t, l]) => {
          await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: t });
          await window.__VLKR__.invoke("save_setting", { key: "language", value: l });
        }, [theme, language]);
        await page.reload();
        await waitForInterface(page);
        await page.waitForFunction((t) => document.documentElement.dataset.themeType === t, theme);
        await page.getByTestId("agent-shell").waitFor({ state: "visible" });
        // Below 768 px the sidebar starts hidden: the user brings the drawer out first.
        const link = page.locator('.vk-agent-nav-item[data-view="git-changes"]');
        if (!(await link.isVisible())) await page.getByTestId("agent-sidebar-toggle").click();
        await link.click();
        const panel = page.getByTestId("agent-git-changes");
        const row = panel.getByTestId("ag-git-file").first();
        await row.waitFor();
        const key = `${theme}/${language}`;
        seen[key] = {
          direction: await panel.evaluate((el) => getComputedStyle(el).direction),
          group: await panel.locator(".vk-ag-group").first().textContent(),
          dirs: await row.locator(".vk-ag-row-dirs").textContent(),
          fits: await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        };
        const box = await panel.boundingBox();
        const rowBox = await row.boundingBox();
        assert.ok(rowBox.x >= box.x - 1 && rowBox.x + rowBox.width <= box.x + box.width + 1, `${key}: the row inside the panel`);
        await page.screenshot({ path: join(shots, `agent-git-${theme}-${language}.png`) });
      }
      assert.deepEqual(seen, {
        "dark/en": { direction: "ltr", group: "Changes · 1", dirs: "docs/guide", fits: true },
        "light/en": { direction: "ltr", group: "Changes · 1", dirs: "docs/guide", fits: true },
        "light/ar": { direction: "rtl", group: "التغييرات · 1", dirs: "docs/guide", fits: true },
      });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent git: one AI commit button per visible agent, its prompt handed to the chat",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commitFile(a, "é.txt", "one\n", "accent");
      writeFileSync(join(a.work, "é.txt"), "one\ntwo\n");
      const ws = workspaceRows(r.home, [a.work]);
      const { page, errors } = await agentPage(s, { env: r.env, settings: { workspaces: ws.value, agentCommitVisibility: JSON.stringify({ codex: true }) } });
      const panel = await openGit(page);
      await waitFor(async () => (await rail(panel)).length === 1, "the modified file");
      const group = panel.getByRole("group", { name: "Commit with AI" });
      assert.deepEqual(await group.getByRole("button").allTextContents(), ["AI commit with Codex"]);
      await group.getByRole("button").click();
      const sent = await waitFor(async () => (await eventsNamed(page, "agentic-send-prompt"))[0], "the prompt event");
      assert.deepEqual(sent, {
        agent: "codex",
        prompt: [
          `Review the git changes in ${a.work} and create a meaningful commit message, then commit and push all changes.`,
          "Repository: alpha",
          "Branch: main",
          "",
          "Git changes:",
          "  Modified: é.txt",
          "",
          "Please: 1) analyze the changes, 2) write a concise conventional commit message, 3) stage all changed files, 4) commit, 5) push to origin/main.",
        ].join("\n"),
      });
      assert.deepEqual(errors, []);
    },
  },
];
