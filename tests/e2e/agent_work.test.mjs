// Agent mode's places of work against the test host: the git panel on real repositories (here and
// on the sshd fixture's account), the workspaces dialog with its terminals and agent CLIs, the
// projects list over the fake control panel, and the marketplace over a catalogue of the test's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { gitRepos } from "./git_repos.mjs";
import { lines, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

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
  await page.evaluate(async (rows) => {
    for (const [key, value] of Object.entries(rows)) await window.__VLKR__.invoke("save_setting", { key, value });
  }, { viewMode: "agentic", ...settings });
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
      const { page, errors } = await agentPage(s, { env: r.env, settings: { workspaces: ws.value } });
      const panel = await openGit(page);

      // The plain folder is no repository: the menu offers A and B alone, A chosen first.
      await waitFor(async () => (await rail(panel)).length === 2, "alpha's two files");
      assert.deepEqual(await rail(panel), ["S a b.txt", "C é.txt"]);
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
