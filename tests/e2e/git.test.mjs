// The git panel and the history and graph views against real repositories made by the git
// tests' own fixture (git_repos.mjs): a bare origin, a working clone, a second clone for "behind"
// commits and a pre-receive hook that refuses pushes, all with fixed dates and a git
// configuration of their own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

import { gitRepos } from "./git_repos.mjs";
import { contrastOf, screenshots, settingsRow, waitForInterface } from "./harness.mjs";
import { fakePrograms, routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

async function openApp(s, env, width = 1280, beforeLoad = async () => {}) {
  const host = await s.startHost({ env });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  await beforeLoad(page);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(host.url("/"));
  await page.setViewportSize({ width, height: 900 });
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, page, errors };
}

// The workspaces setting as the Workspaces panel writes it: one workspace with these folders.
async function setWorkspace(page, home, folders) {
  const file = join(home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: folders.map((path) => ({ path })) }));
  const value = JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: folders.map((path) => ({ path })) }]);
  await page.evaluate((v) => window.__VLKR__.invoke("save_setting", { key: "workspaces", value: v }), value);
}

async function openGitPanel(page) {
  await page.locator('.vk-activity-button[data-panel="git"]').click();
  const panel = page.locator('[data-panel-content="git"] [data-testid=git-panel]');
  await panel.waitFor();
  await recordToasts(page);
  await panel.getByRole("button", { name: "Refresh", exact: true }).first().click();
  return panel;
}

// Every toast message the panel showed (without its repository name), in order: they go after four seconds, sooner than some checks.
async function recordToasts(page) {
  await page.evaluate(() => {
    window.__gitToasts = [];
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n instanceof HTMLElement && n.classList.contains("vk-git-toast")) window.__gitToasts.push(n.textContent.slice(n.querySelector("b").textContent.length).trim());
    }).observe(document.body, { childList: true, subtree: true });
  });
}
const cardOf = (panel, path) => panel.locator(`[data-testid=git-card][data-path="${path}"]`);
const remoteCardOf = (panel, path) => panel.locator(`[data-testid=git-card][data-kind="remote"][data-path="${path}"]`);

// The sshd fixture with one repository "hosted" (and its origin) under ~/repos of the test
// account, owned by it; `prepare` changes it before the ownership is handed over.
async function hostedRepos(s, prepare = () => {}) {
  const sshd = await startSshd(s);
  const base = join(sshd.home, "repos");
  mkdirSync(base);
  const r = gitRepos(s, base);
  const a = r.make("hosted");
  prepare(r, a);
  // The host's git runs as the test account, with the same identity.
  writeFileSync(join(sshd.home, ".gitconfig"), readFileSync(r.env.GIT_CONFIG_GLOBAL, "utf8"));
  execFileSync("chown", ["-R", `${sshd.user}:`, base, join(sshd.home, ".gitconfig")], { timeout: 10000 });
  const asUser = (args) => execFileSync("su", [sshd.user, "-s", "/bin/sh", "-c", args], { encoding: "utf8", timeout: 20000 }).trim();
  return { sshd, base, r, a, asUser };
}

// A saved password connection to the fixture whose default path is `base`; the page is reloaded
// so that the panels read it.
async function saveHostConnection(page, sshd, base) {
  await saveFixtureConnection(page, sshd, { auth: "password", defaultPath: base, mcpEnabled: false });
  await page.reload();
  await waitForInterface(page);
}
const toastTexts = (page) => page.evaluate(() => window.__gitToasts);

export const tests = [
  {
    name: "with no repository the panel's hint reads at 4.5:1 or more in the dark and the light theme",
    async run(s) {
      const r = gitRepos(s);
      const { page, errors } = await openApp(s, r.env);
      const seen = {};
      for (const theme of ["dark", "light"]) {
        await page.evaluate((t) => window.__VLKR__.invoke("save_setting", { key: "themeMode", value: t }), theme);
        await page.reload();
        await waitForInterface(page);
        await page.waitForFunction((t) => document.documentElement.dataset.themeType === t, theme);
        const panel = await openGitPanel(page);
        const hint = panel.locator(".vk-git-hint");
        await hint.waitFor();
        seen[theme] = await hint.evaluate(contrastOf);
      }
      for (const [theme, ratio] of Object.entries(seen)) assert.ok(ratio >= 4.5, `${theme}: ${ratio.toFixed(2)}`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a card whose origin is a path on this machine is named after its folder, commit detail letters are git's, Escape closes the branch menu",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commitFile(a, "grows.txt", "1\n", "add grows");
      r.commitFile(a, "gone.txt", "g\n", "add gone");
      writeFileSync(join(a.work, "grows.txt"), "1\n2\n3\n");
      writeFileSync(join(a.work, "new.txt"), "n\n");
      r.git(a.work, ["rm", "-q", "gone.txt"]);
      r.gitStep(a, ["add", "-A"]);
      r.gitStep(a, ["commit", "-q", "-m", "grow, add, remove"]);
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      const shownName = () => alpha.locator(".vk-git-name").textContent();

      for (const url of ["../alpha-origin.git", a.origin, `file://${a.origin}`]) {
        r.git(a.work, ["remote", "set-url", "origin", url]);
        await alpha.locator('[data-action="refresh"]').click();
        await waitFor(async () => (await shownName()) === "alpha", `the folder's name for origin ${url}`);
        assert.equal(await alpha.getAttribute("aria-label"), "alpha");
      }

      // The branch menu closes on Escape and gives the keyboard back to its button, from the
      // button and from an item alike.
      const branchesButton = alpha.getByRole("button", { name: "Branches" });
      const menu = alpha.getByRole("menu");
      const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
      await branchesButton.focus();
      await page.keyboard.press("Enter");
      await menu.waitFor();
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.ok(await hasFocus(branchesButton));
      await page.keyboard.press("Enter");
      await menu.getByRole("menuitem").first().focus();
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.ok(await hasFocus(branchesButton));
      assert.equal(await branchesButton.getAttribute("aria-expanded"), "false");

      // The letters `git show --name-status` prints, not a guess from the counts.
      await alpha.getByRole("button", { name: "History" }).click();
      const view = page.getByTestId("view-git-history");
      await view.locator(".vk-git-commit", { hasText: "grow, add, remove" }).click();
      const detail = view.getByTestId("git-detail");
      await detail.waitFor();
      const rows = await detail.locator(".vk-git-file").evaluateAll((els) =>
        els.map((e) => [e.querySelector(".vk-git-path").textContent, e.querySelector(".vk-git-status").textContent]),
      );
      const shown = r.git(a.work, ["show", "--name-status", "--format=", "HEAD"]).split("\n").map((l) => l.split("\t").reverse());
      assert.deepEqual(rows, shown.sort((x, y) => x[0].localeCompare(y[0])));
      assert.deepEqual(rows, [
        ["gone.txt", "D"],
        ["grows.txt", "M"],
        ["new.txt", "A"],
      ]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "cards for repositories only, the badge, the hide toggle stored, commit refused then pushed, sync, branches",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      writeFileSync(join(a.work, "README.md"), "hello\nchanged\n");
      writeFileSync(join(a.work, "a b.txt"), "space\n");
      writeFileSync(join(a.work, "é.txt"), "accent\n");
      const b = r.make("beta");
      r.commitFile(b, "one.txt", "1\n", "one");
      r.commitFile(b, "two.txt", "2\n", "two");
      const c = r.make("gamma");
      const plain = join(r.home, "plain");
      mkdirSync(plain);
      const { host, page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work, b.work, c.work, plain]);
      const panel = await openGitPanel(page);

      const cards = panel.getByTestId("git-card");
      await waitFor(async () => (await cards.count()) === 3, "three cards");
      assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.path)), [a.work, b.work, c.work]);
      assert.equal(await panel.getByTestId("git-badge").textContent(), "3");
      const alpha = cardOf(panel, a.work);
      for (const name of ["a b.txt", "é.txt", "README.md"]) await alpha.locator(".vk-git-path", { hasText: name }).waitFor();
      const beta = cardOf(panel, b.work);
      assert.equal(await beta.getByTestId("git-ahead").textContent(), "↑2");
      await beta.getByText("All changes are committed").waitFor();
      assert.equal(await panel.locator(".vk-git-error").count(), 0);

      // Hide keeps B (two ahead), drops the clean gamma, and is stored.
      await panel.getByTestId("git-hide-toggle").click();
      await waitFor(async () => (await cards.count()) === 2, "gamma hidden");
      assert.equal(await panel.getByTestId("git-hide-toggle").textContent(), "Show all repos");
      assert.equal(await panel.getByTestId("git-badge").textContent(), "3");
      await waitFor(() => settingsRow(host.dbFile, "gitHideUpToDate") === "true", "the stored toggle");

      // A commit whose push the hook refuses: committed, the hook's text shown.
      r.refusePushes(a, "pushes are closed today");
      const message = alpha.getByLabel("Commit message");
      await message.fill("first change");
      await message.press("Enter");
      await waitFor(async () => (await toastTexts(page)).some((x) => x.includes("Push failed: ") && x.includes("pushes are closed today")), "the refused push");
      const seen = await toastTexts(page);
      const at = (text) => seen.indexOf(text);
      assert.ok(at("Committing...") >= 0 && at("Committing...") < at("Commit successful! Pushing..."), seen.join(" | "));
      assert.ok(at("Commit successful! Pushing...") < seen.findIndex((x) => x.startsWith("Push failed: ")), seen.join(" | "));
      assert.equal(r.git(a.work, ["log", "-1", "--format=%s"]), "first change");

      // Without the hook the next commit lands on origin.
      r.allowPushes(a);
      writeFileSync(join(a.work, "later.txt"), "later\n");
      await panel.getByRole("button", { name: "Refresh", exact: true }).first().click();
      await alpha.locator(".vk-git-path", { hasText: "later.txt" }).waitFor();
      await alpha.getByLabel("Commit message").fill("second change");
      await alpha.getByRole("button", { name: "Commit", exact: true }).click();
      await waitFor(async () => (await toastTexts(page)).some((x) => x.includes("Pushed to remote.")), "the push");
      assert.equal(r.git(a.origin, ["log", "-1", "--format=%s", "main"]), "second change");

      // Sync after a commit made elsewhere: HEAD equals origin. The clean card needs "Show all".
      r.makeBehind(a, "elsewhere.txt", "x\n");
      await panel.getByTestId("git-hide-toggle").click();
      await alpha.locator('[data-action="sync"]').click();
      await waitFor(async () => (await toastTexts(page)).some((x) => x.includes("Sync completed.")), "the sync");
      assert.equal(r.git(a.work, ["rev-parse", "HEAD"]), r.git(a.origin, ["rev-parse", "main"]));

      // A branch chosen from the menu is the current branch.
      r.git(b.work, ["branch", "feature"]);
      await beta.getByRole("button", { name: "Branches" }).click();
      await beta.getByRole("menuitem", { name: "feature" }).click();
      await waitFor(() => r.git(b.work, ["branch", "--show-current"]) === "feature", "the switched branch");
      await waitFor(async () => (await beta.getByTestId("git-branch").textContent()) === "feature", "the card's branch");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a commit on a branch without upstream: the push fails for it and the card says so, never up to date",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.git(a.work, ["branch", "--unset-upstream"]);
      writeFileSync(join(a.work, "notes.txt"), "local only\n");
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      await alpha.locator(".vk-git-path", { hasText: "notes.txt" }).waitFor();
      assert.equal(await alpha.getByTestId("git-no-upstream").innerText(), "No upstream");

      await alpha.getByLabel("Commit message").fill("only here");
      await alpha.getByRole("button", { name: "Commit", exact: true }).click();
      await waitFor(async () => (await toastTexts(page)).some((x) => x.startsWith("Push failed: ") && x.includes("no upstream branch")), "the push that has nowhere to go");
      assert.equal(r.git(a.work, ["log", "-1", "--format=%s"]), "only here");
      await alpha.getByText("Not pushed: main has no upstream branch").waitFor();
      assert.equal(await alpha.getByText("Up to date").count(), 0);
      assert.equal(await alpha.locator(".vk-git-ok").count(), 0);
      assert.equal(await alpha.getByTestId("git-no-upstream").innerText(), "No upstream");
      await page.screenshot({ path: join(screenshots(s), "git-no-upstream.png") });

      // Pushed with an upstream set outside the panel, the card is level with it again.
      r.git(a.work, ["push", "-q", "-u", "origin", "main"]);
      await panel.getByRole("button", { name: "Refresh", exact: true }).first().click();
      await alpha.getByText("Up to date").waitFor();
      assert.equal(await alpha.getByTestId("git-no-upstream").count(), 0);
      assert.equal(await alpha.locator(".vk-git-ok").count(), 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a file made in a shell shows on its card when the panel is shown again; ⇅ is titled for its sync; at 390 px a commit's detail takes the width",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commitFile(a, "note.txt", "one\n", "add note");
      const longName = "release-notes-for-the-spring-version-with-every-change-listed-by-hand.txt";
      r.commitFile(a, longName, "two\n", "add long note");
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      await alpha.waitFor();
      assert.equal(await alpha.locator('[data-action="sync"]').getAttribute("title"), "Sync (pull, push)");

      // Made outside the application, as a shell would; the panel, hidden meanwhile, reads git
      // again when it is shown.
      writeFileSync(join(a.work, "from-shell.txt"), "made in a terminal\n");
      const gitButton = page.locator('.vk-activity-button[data-panel="git"]');
      await gitButton.click();
      await panel.waitFor({ state: "hidden" });
      await gitButton.click();
      await alpha.locator(".vk-git-path", { hasText: "from-shell.txt" }).waitFor();

      // A phone-wide window, the panel now a drawer: History closes it, and the chosen commit's
      // detail lies under the list, as wide as the view.
      await page.setViewportSize({ width: 390, height: 844 });
      await page.locator("[data-testid=left-panel].drawer").waitFor();
      await alpha.getByRole("button", { name: "History" }).click();
      await page.getByTestId("left-panel").waitFor({ state: "hidden" });
      const view = page.getByTestId("view-git-history");
      await view.locator(".vk-git-commit", { hasText: "add note" }).click();
      await view.getByTestId("git-detail").waitFor();
      // The resize replays the page's view transition: its end is awaited.
      const boxes = () => Promise.all([view.getByTestId("git-commits"), view.locator(".vk-git-detail-pane"), view.locator(".vk-git-history-body")].map((l) => l.boundingBox()));
      await waitFor(async () => {
        const [, detail, body] = await boxes();
        return body.width < 390 && Math.abs(detail.width - body.width) <= 1;
      }, "the detail as wide as the view", 10000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await boxes())}`);
      });
      const [list, detail] = await boxes();
      assert.ok(detail.y >= list.y + list.height - 1, `detail ${JSON.stringify(detail)} under the list ${JSON.stringify(list)}`);
      // A path longer than the window is shown whole, wrapped, and named in its title.
      await view.locator(".vk-git-commit", { hasText: "add long note" }).click();
      const path = view.locator(".vk-git-detail-files .vk-git-path", { hasText: longName.slice(0, 20) });
      await path.waitFor();
      assert.equal(await path.getAttribute("title"), longName);
      const fits = await path.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { whole: el.scrollWidth <= el.clientWidth + 1, right: r.right, height: r.height, line: parseFloat(getComputedStyle(el).lineHeight) || 16 };
      });
      assert.ok(fits.whole && fits.right <= 390, `the path is cut: ${JSON.stringify(fits)}`);
      assert.ok(fits.height > fits.line * 1.5, `the path wraps: ${JSON.stringify(fits)}`);
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(screenshots(s), "git-history-390.png") });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "commit via Claude Code starts the agent with the instruction as one argument",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      writeFileSync(join(a.work, "x.txt"), "x\n");
      const fakes = fakePrograms(s, ["claude"]);
      const { page } = await openApp(s, { ...r.env, PATH: fakes.path });
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "agentHeaderVisibility", value: JSON.stringify({ claude: true }) }));
      await page.reload();
      await waitForInterface(page);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      await alpha.getByLabel("Commit message").fill(`it's "done"`);
      await alpha.getByRole("button", { name: "Commit via Claude Code" }).click();
      await waitFor(() => fakes.calls().length > 0, "the agent's start");
      assert.deepEqual(fakes.calls()[0].argv, ["-p", `Stage all changes, commit with message "it's "done"", and push to remote.`]);
      assert.equal(fakes.calls()[0].cwd, a.work);
    },
  },
  {
    name: "the keyboard stays on the card through commit, push, sync and a branch switch, and goes to the view History or Git Graph opens",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      writeFileSync(join(a.work, "one.txt"), "1\n");
      r.git(a.work, ["branch", "feature"]);
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
      const saw = (text) => waitFor(async () => (await toastTexts(page)).some((x) => x.startsWith(text)), text, 30000);

      // The Commit button is disabled while it runs and the field goes with the files: the
      // refused push leaves "Push (1)" as the next thing to do.
      r.refusePushes(a, "closed");
      await alpha.getByLabel("Commit message").fill("one");
      await alpha.getByRole("button", { name: "Commit", exact: true }).click();
      await saw("Push failed: ");
      const pushButton = alpha.getByRole("button", { name: "Push (1)" });
      await waitFor(() => hasFocus(pushButton), "the push button's focus");

      // Pushed from the keyboard: the button goes, the card keeps the keyboard.
      r.allowPushes(a);
      await page.keyboard.press("Enter");
      await saw("Push completed.");
      await alpha.getByText("Up to date").waitFor();
      await waitFor(() => hasFocus(alpha), "the card's focus after the push");
      assert.equal(await alpha.getAttribute("aria-label"), await alpha.getAttribute("data-repo"));

      // Tab reaches the sync button, which keeps the keyboard through its run.
      await page.keyboard.press("Tab");
      const syncButton = alpha.locator('[data-action="sync"]');
      assert.ok(await hasFocus(syncButton));
      await page.keyboard.press("Enter");
      await saw("Sync completed.");
      assert.ok(await hasFocus(syncButton));

      // A branch chosen from the menu: the menu goes, "Branches" has the keyboard.
      const branchesButton = alpha.getByRole("button", { name: "Branches" });
      await branchesButton.click();
      await alpha.getByRole("menuitem", { name: "feature" }).click();
      await waitFor(() => r.git(a.work, ["branch", "--show-current"]) === "feature", "the switched branch");
      await waitFor(() => hasFocus(branchesButton), "the Branches button's focus");

      // History and Git Graph hand the keyboard to their search field: typing filters at once.
      for (const [button, view] of [
        ["History", "view-git-history"],
        ["Git Graph", "view-git-graph"],
      ]) {
        await alpha.getByRole("button", { name: button }).click();
        const search = page.getByTestId(view).getByLabel("Search commits");
        await waitFor(() => hasFocus(search), `the ${button} search field's focus`);
        await page.getByTestId(view).locator(".vk-git-commit").nth(1).waitFor();
        await page.keyboard.type("initial");
        await waitFor(async () => (await page.getByTestId(view).locator(".vk-git-commit").count()) === 1, `${button} filtered by the typed text`);
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a narrow window, right to left and both themes: History shows its view and messages, code and paths read left to right, toasts stay readable",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commitFile(a, "note.txt", "keep\n-- note\nend\n", "add note");
      r.commitFile(a, "note.txt", "keep\nend\n", "drop note");
      r.commitFile(a, "long.txt", "x\n", "a message long enough to need most of a narrow list's width");
      writeFileSync(join(a.work, ".hidden.txt"), "h\n");
      const { page, errors } = await openApp(s, r.env, 820);
      await setWorkspace(page, r.home, [a.work]);
      await page.reload();
      await waitForInterface(page);

      // 820 px: the left panel is a drawer over the centre. History closes it and shows the
      // view, with every message readable beside the detail of a chosen commit.
      const drawer = page.getByTestId("left-panel");
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await drawer.waitFor();
      await drawer.getByRole("button", { name: "Git", exact: true }).click();
      const alpha = cardOf(page.locator('[data-panel-content="git"]'), a.work);
      await alpha.getByRole("button", { name: "History" }).click();
      await drawer.waitFor({ state: "hidden" });
      const view = page.getByTestId("view-git-history");
      await waitFor(() => view.getByLabel("Search commits").evaluate((el) => el === document.activeElement), "the search field's focus");
      await view.locator(".vk-git-commit", { hasText: "drop note" }).click();
      await view.getByTestId("git-detail").waitFor();
      const widths = await view.locator(".vk-git-commit-message").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.equal(widths.length, 4);
      for (const w of widths) assert.ok(w >= 120, `a message drawn ${w} px wide: ${widths}`);
      const shots = screenshots(s);
      await page.screenshot({ path: join(shots, "git-history-narrow.png") });

      // Arabic on a light page, wide again.
      await page.setViewportSize({ width: 1280, height: 900 });
      const ar = (ns) => JSON.parse(readFileSync(join(s.options.webDir, "src", "i18n", "locales", "ar", `${ns}.json`), "utf8"));
      const git = ar("git");
      const show = async (scheme) => {
        await page.evaluate(async (scheme) => {
          await window.__VLKR__.invoke("save_setting", { key: "language", value: "ar" });
          await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: scheme });
          await window.__VLKR__.invoke("save_setting", { key: "activePanel", value: "terminal" });
        }, scheme);
        await page.reload();
        await waitForInterface(page);
        await page.waitForFunction((m) => document.documentElement.dir === "rtl" && document.documentElement.dataset.themeType === m, scheme);
        const panel = page.locator('[data-panel-content="git"] [data-testid=git-panel]');
        if (!(await panel.isVisible())) await page.locator('.vk-activity-button[data-panel="git"]').click();
        await panel.waitFor();
        return panel;
      };
      // Where each of two characters of an element's text is drawn, left to right on the screen.
      const drawnBefore = (locator, first, second) =>
        locator.evaluate(
          (el, [first, second]) => {
            // React may write one text as several nodes ("-", "1").
            const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            const nodes = [];
            for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
            const at = (ch) => {
              const node = nodes.find((n) => n.textContent.includes(ch));
              const range = document.createRange();
              range.setStart(node, node.textContent.indexOf(ch));
              range.setEnd(node, node.textContent.indexOf(ch) + 1);
              return range.getBoundingClientRect().left;
            };
            return at(first) < at(second);
          },
          [first, second],
        );
      // Contrast of a toast's text with its ground, as WCAG computes it.
      const toastContrast = (toast) =>
        toast.evaluate((el) => {
          const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
          const lum = ([r, g, b]) => {
            const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
            return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
          };
          const style = getComputedStyle(el);
          const [l1, l2] = [lum(rgb(style.color)), lum(rgb(style.backgroundColor))].sort((x, y) => y - x);
          return (l1 + 0.05) / (l2 + 0.05);
        });

      const panel = await show("light");
      const card = cardOf(panel, a.work);
      const hidden = card.locator(".vk-git-path", { hasText: "hidden.txt" });
      assert.equal(await hidden.evaluate((el) => getComputedStyle(el).direction), "ltr");
      assert.ok(await drawnBefore(hidden, ".", "h"), '".hidden.txt" drawn with its dot first');
      await card.locator('[data-action="sync"]').click();
      const toast = panel.locator(".vk-git-toast").first();
      await toast.waitFor();
      const light = await toastContrast(toast);
      assert.ok(light >= 4.5, `toast contrast ${light} on the light page`);
      // The stack sits at the panel's inline end: its left side in a right-to-left page.
      const [toastBox, panelBox] = [await toast.boundingBox(), await panel.boundingBox()];
      assert.ok(toastBox.x - panelBox.x <= 12, `toast at ${toastBox.x}, panel at ${panelBox.x}`);

      await card.getByRole("button", { name: git.history }).click();
      const history = page.getByTestId("view-git-history");
      await history.locator(".vk-git-commit", { hasText: "drop note" }).click();
      const detail = history.getByTestId("git-detail");
      assert.ok(await drawnBefore(detail.getByTestId("git-deletions"), "-", "1"), '"-1" drawn with its sign first');
      await detail.locator(".vk-git-file", { hasText: "note.txt" }).click();
      const removed = detail.locator('.vk-git-diff-row[data-marker="-"]');
      await removed.waitFor();
      assert.equal(await detail.getByTestId("git-diff").evaluate((el) => getComputedStyle(el).direction), "ltr");
      const text = removed.locator(".vk-git-diff-text");
      assert.equal(await text.textContent(), "-- note");
      assert.ok(await drawnBefore(text, "-", "n"), '"-- note" drawn as written');
      assert.ok((await removed.locator(".vk-git-diff-marker").boundingBox()).x < (await text.boundingBox()).x, "the marker left of the line");
      await page.screenshot({ path: join(shots, "git-history-rtl-light.png") });

      const darkPanel = await show("dark");
      await cardOf(darkPanel, a.work).locator('[data-action="sync"]').click();
      const darkToast = darkPanel.locator(".vk-git-toast").first();
      await darkToast.waitFor();
      const dark = await toastContrast(darkToast);
      assert.ok(dark >= 4.5, `toast contrast ${dark} on the dark page`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a changed file opens as a diff, an untracked one saves inside its repository",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      writeFileSync(join(a.work, "README.md"), "hello\nlast line\n");
      writeFileSync(join(a.work, "new.txt"), "fresh\n");
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      const alpha = cardOf(panel, a.work);
      await alpha.locator(".vk-git-file", { hasText: "README.md" }).click();
      const diff = page.getByTestId("diff-view");
      await diff.waitFor();
      assert.equal(await diff.locator('[data-side="original"] [data-mark]').count(), 0);
      const marked = diff.locator('[data-side="current"] [data-mark]');
      assert.equal(await marked.count(), 1);
      assert.equal(await marked.locator(".vk-diff-text").textContent(), "last line");

      // The panel stays open beside the editor.
      await alpha.locator(".vk-git-file", { hasText: "new.txt" }).click();
      const editor = page.locator(".cm-content");
      await editor.waitFor();
      await editor.click();
      await page.keyboard.press("End");
      await page.keyboard.type("more");
      await page.keyboard.press("Control+s");
      await waitFor(() => readFileSync(join(a.work, "new.txt"), "utf8").includes("more"), "the save inside the repository");
      assert.equal(existsSync(join(process.cwd(), "new.txt")), false);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "history lists 50 of 60 commits, filters by hash, sums the detail and shows a removed '-- note' line",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.commits(a, 58, "log.txt", "commit");
      r.commitFile(a, "note.txt", "keep\n-- note\nend\n", "add note");
      writeFileSync(join(a.work, "note.txt"), "keep\nend\n");
      writeFileSync(join(a.work, "extra.txt"), "a\nb\n");
      r.gitStep(a, ["add", "."]);
      r.gitStep(a, ["commit", "-q", "-m", "drop note"], 45);
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      await cardOf(panel, a.work).getByRole("button", { name: "History" }).click();
      const view = page.getByTestId("view-git-history");
      const rows = view.locator(".vk-git-commit");
      await waitFor(async () => (await rows.count()) === 50, "50 commits");
      const newest = await rows.first().getAttribute("data-hash");
      assert.ok((await rows.first().textContent()).includes("6 weeks ago"));

      await view.getByLabel("Search commits").fill(newest.slice(2, 9).toUpperCase());
      await waitFor(async () => (await rows.count()) === 1, "one hit");
      await rows.first().click();
      const detail = view.getByTestId("git-detail");
      await detail.waitFor();
      const numstat = r.git(a.work, ["show", "--numstat", "--format=", newest]).split("\n").map((l) => l.split("\t"));
      const plus = numstat.reduce((n, [i]) => n + Number(i), 0);
      const minus = numstat.reduce((n, [, d]) => n + Number(d), 0);
      assert.equal(await detail.getByTestId("git-insertions").textContent(), `+${plus}`);
      assert.equal(await detail.getByTestId("git-deletions").textContent(), `-${minus}`);
      await detail.locator(".vk-git-file", { hasText: "note.txt" }).click();
      const removed = detail.locator('.vk-git-diff-row[data-marker="-"]');
      await removed.first().waitFor();
      assert.deepEqual(await removed.locator(".vk-git-diff-text").allTextContents(), ["-- note"]);
      // The selected commit clicked again closes its detail.
      await rows.first().click();
      await waitFor(async () => (await detail.count()) === 0, "the detail closed");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the graph puts a merged two-commit branch on lane 1 and a hash search redraws only the hits",
    async run(s) {
      const r = gitRepos(s);
      const a = r.make("alpha");
      r.gitStep(a, ["checkout", "-q", "-b", "topic"]);
      r.commitFile(a, "t1.txt", "1\n", "topic one");
      r.commitFile(a, "t2.txt", "2\n", "topic two");
      r.gitStep(a, ["checkout", "-q", "main"]);
      r.commitFile(a, "m.txt", "m\n", "main work");
      r.gitStep(a, ["merge", "-q", "--no-ff", "-m", "merge topic", "topic"]);
      const { page, errors } = await openApp(s, r.env);
      await setWorkspace(page, r.home, [a.work]);
      const panel = await openGitPanel(page);
      await cardOf(panel, a.work).getByRole("button", { name: "Git Graph" }).click();
      const svg = page.getByTestId("git-graph-svg");
      await svg.waitFor();
      const hashOf = (rev) => r.git(a.work, ["rev-parse", rev]);
      const node = async (hash) => {
        const c = svg.locator(`circle[data-hash="${hash}"]`);
        return [Number(await c.getAttribute("cx")), await c.getAttribute("fill")];
      };
      const lane = (n) => 20 + n * 28 + 14;
      assert.deepEqual(await node(hashOf("HEAD")), [lane(0), "#98c379"]);
      assert.deepEqual(await node(hashOf("HEAD^1")), [lane(0), "#98c379"]);
      assert.deepEqual(await node(hashOf("topic")), [lane(1), "#61afef"]);
      assert.deepEqual(await node(hashOf("topic^")), [lane(1), "#61afef"]);

      const one = hashOf("topic");
      await page.getByTestId("view-git-graph").getByLabel("Search commits").fill(one.slice(0, 8));
      await waitFor(async () => (await svg.locator("circle").count()) === 1, "one node");
      assert.deepEqual(await node(one), [lane(0), "#98c379"]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a repository on the SSH host is found under the default path, shows its branch and counts, and takes a commit",
    async run(s) {
      const { sshd, base, r, a, asUser } = await hostedRepos(s, (r, a) => {
        r.commitFile(a, "ahead.txt", "1\n", "ahead");
        r.makeBehind(a, "behind.txt", "2\n");
        writeFileSync(join(a.work, "changed.txt"), "c\n");
        writeFileSync(join(a.work, "README.md"), "hello\non the host\n");
      });
      const sb = asUser(`cd ${a.work} && git status -sb | head -1`);

      let routed = null;
      const { page, errors } = await openApp(s, r.env, 1280, async (p) => {
        routed = await routeCommands(p);
      });
      await saveHostConnection(page, sshd, base);
      const panel = await openGitPanel(page);
      const card = remoteCardOf(panel, a.work);
      await card.waitFor({ timeout: 30000 });
      await card.locator(".vk-git-tag", { hasText: "SSH" }).waitFor();
      assert.equal(await card.getByTestId("git-branch").textContent(), "main");
      assert.ok(sb.includes("ahead 1") && sb.includes("behind 1"), sb);
      assert.equal(await card.getByTestId("git-ahead").textContent(), "↑1");
      assert.equal(await card.getByTestId("git-behind").textContent(), "↓1");
      await card.locator(".vk-git-path", { hasText: "changed.txt" }).waitFor();

      // A modified file shows the host's committed text beside its current text.
      await card.locator(".vk-git-file", { hasText: "README.md" }).click();
      const diff = page.getByTestId("diff-view");
      await diff.waitFor();
      assert.deepEqual(await diff.locator('[data-side="original"] .vk-diff-text').allTextContents(), ["hello"]);
      assert.deepEqual(await diff.locator('[data-side="current"] [data-mark] .vk-diff-text').allTextContents(), ["on the host"]);

      // History opened from the card lists the host's commits and their diffs.
      await card.getByRole("button", { name: "History" }).click();
      const history = page.getByTestId("view-git-history");
      const rows = history.locator(".vk-git-commit");
      const hostLog = asUser(`cd ${a.work} && git log --all --format=%s`).split("\n");
      await waitFor(async () => (await rows.count()) === hostLog.length, "the host's commits", 30000);
      assert.deepEqual(await history.locator(".vk-git-commit-message").allTextContents(), hostLog);
      await history.locator(".vk-git-commit", { hasText: "ahead" }).click();
      await history.getByTestId("git-detail").locator(".vk-git-file", { hasText: "ahead.txt" }).click();
      await history.locator('.vk-git-diff-row[data-marker="+"] .vk-git-diff-text', { hasText: "1" }).waitFor();

      await card.getByLabel("Commit message").fill("from the card");
      await card.getByLabel("Commit message").press("Enter");
      await waitFor(async () => (await toastTexts(page)).some((x) => x.startsWith("Push")), "the push's answer", 30000);
      assert.equal(asUser(`cd ${a.work} && git log -1 --format=%s`), "from the card");

      // The same folder is also a local repository here: its local card switches locally only.
      // (git here runs as another user than the folder's owner.)
      writeFileSync(r.env.GIT_CONFIG_GLOBAL, `${readFileSync(r.env.GIT_CONFIG_GLOBAL, "utf8")}[safe]\n\tdirectory = *\n`);
      await setWorkspace(page, r.home, [a.work]);
      await panel.getByRole("button", { name: "Refresh", exact: true }).first().click();
      const local = panel.locator(`[data-testid=git-card][data-kind="local"][data-path="${a.work}"]`);
      await local.waitFor();
      r.git(a.work, ["branch", "side"]);
      await local.getByRole("button", { name: "Branches" }).click();
      await local.getByRole("menuitem", { name: "side" }).click();
      await waitFor(() => routed.count("git_switch_branch") === 1, "the local switch");
      assert.equal(routed.count("remote_git_switch_branch"), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "commit via Claude Code on a host types the instruction as one shell word 3 s after the connect",
    async run(s) {
      const { sshd, base, r, a } = await hostedRepos(s, (r, a) => writeFileSync(join(a.work, "x.txt"), "x\n"));
      const claude = fakePrograms(s, ["claude"], { dir: join(sshd.home, "bin") });
      execFileSync("chown", ["-R", `${sshd.user}:`, claude.dir], { timeout: 10000 });
      let routed = null;
      const { page, errors } = await openApp(s, r.env, 1280, async (p) => {
        await p.clock.install();
        routed = await routeCommands(p);
      });
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "agentHeaderVisibility", value: JSON.stringify({ claude: true }) }));
      await saveHostConnection(page, sshd, base);
      const panel = await openGitPanel(page);
      const card = remoteCardOf(panel, a.work);
      await card.waitFor({ timeout: 30000 });
      await card.getByLabel("Commit message").fill(`it's "done"`);

      // From here the page's time moves only when the test moves it.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await card.getByRole("button", { name: "Commit via Claude Code" }).click();
      await waitFor(async () => (await toastTexts(page)).includes("Claude Code opened with commit instructions"), "the agent's tab", 30000);
      const title = `Claude Code - ${await card.getAttribute("data-repo")}`;
      await page.locator(".vk-tab", { hasText: title }).waitFor();
      const typed = () => routed.of("ssh_send_input").filter((c) => c.args.data.includes("claude"));
      await page.clock.fastForward(2999);
      await page.waitForTimeout(1500);
      assert.deepEqual([typed().length, claude.calls().length], [0, 0]);
      await page.clock.fastForward(1);
      await waitFor(() => typed().length === 1, "the typed line");
      assert.equal(typed()[0].args.data, `claude -p 'Stage all changes, commit with message "it'\\''s "done"", and push to remote.'\n`);
      await page.clock.resume();
      const ran = await waitFor(() => claude.calls()[0], "claude on the host", 30000);
      assert.deepEqual(ran, { program: "claude", argv: ["-p", `Stage all changes, commit with message "it's "done"", and push to remote.`], cwd: a.work });
      assert.deepEqual(errors, []);
    },
  },
];
