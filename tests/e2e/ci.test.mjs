// The CI pipelines panel against the stand-in providers, control panel and gh: saved providers
// and their secrets, the repository list, polling on the page's clock, triggering with workflow
// inputs, job logs that are not there yet, and the gh, SSH and control-panel routes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { settingsRow, tempDir } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { openLeftPanel, startCi, startPanel, toolPage } from "./tool_fakes.mjs";

// A git repository whose origin names acme/app on GitHub, and a plain folder beside it.
function workspace(s) {
  const root = tempDir("velkor-e2e-ci-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  const repo = join(root, "app");
  const plain = join(root, "plain");
  mkdirSync(repo);
  mkdirSync(plain);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" } });
  git("init", "-q", "-b", "main");
  git("remote", "add", "origin", "https://github.com/acme/app.git");
  git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "init");
  const file = join(root, "w.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: "app" }, { path: "plain" }] }));
  return { root, repo, plain, workspaces: [{ path: file, folders: [{ path: "app", resolved_path: repo }, { path: "plain", resolved_path: plain }] }] };
}

// gh as a recording stand-in: "auth status" by $FAKE_GH_AUTH, "run list" prints one run or
// fails by $FAKE_GH_LIST.
function fakeGh(s) {
  const dir = tempDir("velkor-e2e-gh-");
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  const log = join(dir, "gh.log");
  writeFileSync(log, "");
  writeFileSync(
    join(dir, "gh"),
    `#!/usr/bin/env python3
import json, os, sys
with open(${JSON.stringify(log)}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
if sys.argv[1:3] == ["auth", "status"]:
    sys.exit(int(os.environ.get("FAKE_GH_AUTH", "0")))
if sys.argv[1:3] == ["run", "list"] and os.environ.get("FAKE_GH_LIST") != "fail":
    print(json.dumps([{"databaseId": 77, "displayTitle": "from gh", "status": "completed", "conclusion": "success", "headBranch": "main", "headSha": "feedface"}]))
    sys.exit(0)
if sys.argv[1:3] == ["workflow", "list"]:
    print("[]")
    sys.exit(0)
sys.stderr.write("gh: failing\\n")
sys.exit(1)
`,
  );
  chmodSync(join(dir, "gh"), 0o755);
  return { path: `${dir}:${process.env.PATH}`, calls: () => readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) };
}

// Page time stands still from here on; only runFor moves it.
async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

async function pickRepo(page, name) {
  await page.getByTestId("ci-repo-picker").click();
  const entry = page.getByTestId("ci-repo-list").locator("[data-repo]", { hasText: name }).first();
  await entry.click();
}

// A repository on the fixture's sshd whose origin names acme/app on GitHub. With a token its runs
// come from the provider through the host's curl; without one, linked to the control panel's
// server 7 by owner and name, they come through the panel.
async function sshRepositoryRuns(s, { token }) {
  const ci = await startCi(s, "github");
  ci.addRun({ id: 31, status: "completed" });
  const cp = token ? null : await startPanel(s);
  if (cp) {
    await cp.setState({
      repos: [{ name: "acme/app", serverConfigurationId: 7, provider: "GitHub", path: "/srv/acme/app" }],
      runs: { 7: [{ id: 32, name: "CI", status: "completed", conclusion: "success", head_branch: "main", head_sha: "abc" }] },
    });
  }
  const sshd = await startSshd(s);
  const base = join(sshd.home, "repos");
  const repo = join(base, "app");
  mkdirSync(repo, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" } });
  git("init", "-q", "-b", "main");
  git("remote", "add", "origin", "git@github.com:acme/app.git");
  git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "init");
  execFileSync("chown", ["-R", `${sshd.user}:`, base], { timeout: 10000 });
  let routed = null;
  const { page, errors } = await toolPage(s, {
    settings: { ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
    panel: cp?.base ?? null,
    beforeReload: async (p) => {
      await saveFixtureConnection(p, sshd, { auth: "password", defaultPath: base, mcpEnabled: false });
      routed = await routeCommands(p);
      // The git views' status of the repository would name it too; held, only the CI panel's
      // own look at the origin can.
      routed.hold("remote_git_status");
      routed.hold("remote_git_status_batch");
    },
  });
  // The token is the credential store's, as a saved provider's is.
  if (token) await page.evaluate(() => window.__VLKR__.invoke("save_credential", { key: "velkor-ci-provider:github:GH", secret: JSON.stringify({ token: "tok-ssh" }) }));
  await openLeftPanel(page, "ci-pipelines");
  const panel = page.getByTestId("ci-panel");
  await panel.getByTestId("ci-repo-picker").click();
  const entry = panel.locator(`[data-section=ssh] [data-repo="ssh:127.0.0.1:${repo}"]`);
  await entry.waitFor({ timeout: 30000 });
  await waitFor(async () => (await entry.innerText()).includes("acme/app"), "owner/repo from the host's origin", 30000);
  assert.ok(routed.count("remote_git_remote_url") >= 1, JSON.stringify(routed.calls.map((c) => c.cmd)));
  assert.equal(await entry.getAttribute("data-server-id"), token ? "" : "7");
  await entry.click();
  const id = token ? 31 : 32;
  await panel.locator(`[data-run='${id}']`).waitFor({ timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e.message}\n${await panel.innerText()}`);
  });
  if (token) {
    const req = listRequests(ci).at(-1);
    assert.equal(req.headers.authorization, "Bearer tok-ssh");
    assert.match(req.headers["user-agent"], /Tarnix/);
    assert.ok(routed.count("remote_ci_exec") >= 1);
    assert.equal(routed.calls.filter((c) => c.cmd === "http_request" && String(c.args?.request?.url).startsWith(ci.base)).length, 0);
  } else {
    assert.ok((await cp.log()).some((r) => r.path === "/api/v2/CiPipelines/GetRuns/7?owner=acme&repo=app"));
    assert.equal(routed.count("remote_ci_exec"), 0);
    assert.equal(listRequests(ci).length, 0);
  }
  assert.deepEqual(errors, []);
}

const listRequests = (ci) => ci.log.filter((r) => r.method === "GET" && r.path.startsWith("/repos/acme/app/actions/runs?"));

export const tests = [
  {
    name: "a saved GitHub provider keeps its token in the credential store, the provider sees it, and deleting it removes the secret",
    async run(s) {
      const ci = await startCi(s, "github");
      ci.addRun({ id: 5, status: "completed" });
      const ws = workspace(s);
      const legacy = [{ id: "gitlab", name: "Old lab", baseUrl: "https://lab.test/api/v4", token: "legacy-tok" }];
      const { page, host, errors } = await toolPage(s, { settings: { workspaces: ws.workspaces, ciProviders: legacy } });
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      // The legacy row lost its token to the credential store.
      await waitFor(() => !settingsRow(host.dbFile, "ciProviders").includes("legacy-tok"), "legacy row migrated");
      assert.deepEqual(JSON.parse(settingsRow(host.dbFile, "ciProviders")), [{ id: "gitlab", name: "Old lab", baseUrl: "https://lab.test/api/v4" }]);
      const legacySecret = await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "velkor-ci-provider:gitlab:Old lab" }));
      assert.equal(JSON.parse(legacySecret).token, "legacy-tok");

      await panel.getByRole("button", { name: "Add / Edit CI Provider" }).click();
      const dialog = page.getByTestId("ci-provider-dialog");
      await dialog.getByLabel("API base URL").fill(ci.base);
      await dialog.getByLabel("Token").fill("tok-1");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      // The row and the secret are written by the page's calls: each is awaited as it lands.
      const credential = () => page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "velkor-ci-provider:github:GitHub Actions" }));
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "ciProviders")).length === 2, "entry saved", 30000);
      const saved = JSON.parse(settingsRow(host.dbFile, "ciProviders"));
      assert.deepEqual(saved[1], { id: "github", name: "GitHub Actions", baseUrl: ci.base });
      assert.ok(!settingsRow(host.dbFile, "ciProviders").includes("tok-1"));
      await waitFor(async () => (await credential()) !== null, "secret saved", 30000);
      assert.equal(JSON.parse(await credential()).token, "tok-1");

      await pickRepo(page, "acme/app");
      await panel.locator("[data-run='5']").waitFor();
      const req = listRequests(ci).at(-1);
      assert.equal(req.headers.authorization, "Bearer tok-1");
      assert.equal(req.headers["user-agent"], "Tarnix");
      assert.equal(req.headers["x-github-api-version"], "2022-11-28");

      await panel.getByRole("button", { name: "Add / Edit CI Provider" }).click();
      await dialog.locator("[data-saved-provider='GitHub Actions']").getByRole("button", { name: "Delete" }).click();
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "ciProviders")).length === 1, "entry deleted");
      await waitFor(async () => (await credential()) === null, "secret deleted", 30000);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Local lists the workspace's repository alone with the control panel's server, and the panel's repository lists runs through its proxy",
    async run(s) {
      const ws = workspace(s);
      const cp = await startPanel(s);
      await cp.setState({
        repos: [{ name: "acme/app", serverConfigurationId: 7, provider: "GitHub", path: "/srv/acme/app" }],
        runs: { 7: [{ id: 9, name: "via panel", status: "completed", conclusion: "success", head_branch: "main", head_sha: "abc" }] },
      });
      const { page, errors } = await toolPage(s, { settings: { workspaces: ws.workspaces }, panel: cp.base });
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      await panel.getByTestId("ci-repo-picker").click();
      const list = panel.getByTestId("ci-repo-list");
      const local = list.locator("[data-section=local] [data-repo]");
      await waitFor(async () => (await local.count()) === 1, "one local repository");
      assert.equal(await local.first().getAttribute("data-repo"), `local:${ws.repo}`);
      assert.equal(await local.first().getAttribute("data-server-id"), "7");
      assert.match(await local.first().innerText(), /acme\/app/);
      // Escape closes the list and gives the keyboard back to the picker; typed search is kept.
      await list.getByPlaceholder("Search repositories…").fill("acme");
      await page.keyboard.press("Escape");
      await list.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "ci-repo-picker");
      await panel.getByTestId("ci-repo-picker").click();
      assert.equal(await list.getByPlaceholder("Search repositories…").inputValue(), "acme");
      await list.locator("[data-section=pandrel] [data-repo]").first().click();
      await panel.locator("[data-run='9']").waitFor();
      const log = await cp.log();
      assert.ok(log.some((r) => r.path === "/api/v2/CiPipelines/GetRuns/7?owner=acme&repo=app"), JSON.stringify(log.map((r) => r.path)));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a live run shows LIVE and is polled every 5 s, a finished list every 15 s, and a rate limit stops polling for 60 s",
    async run(s) {
      const ci = await startCi(s, "github");
      ci.addRun({ id: 5, status: "in_progress" });
      const ws = workspace(s);
      const { page, errors } = await toolPage(s, {
        clock: true,
        settings: { workspaces: ws.workspaces, ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
      });
      await pauseClock(page);
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      await pickRepo(page, "acme/app");
      const card = panel.locator("[data-run='5']");
      await card.getByText("LIVE", { exact: true }).waitFor();
      const count = () => listRequests(ci).length;
      const stepAndCount = async (ms) => {
        const before = count();
        await page.clock.runFor(ms);
        // The answer of a tick that fired is awaited; a tick that did not fire sends nothing.
        await new Promise((r) => setTimeout(r, 300));
        return count() - before;
      };
      assert.equal(await stepAndCount(4900), 0);
      assert.equal(await stepAndCount(200), 1);
      ci.advance();
      assert.equal(await stepAndCount(5000), 1);
      await card.getByText("LIVE", { exact: true }).waitFor({ state: "detached" });
      assert.equal(await stepAndCount(14000), 0);
      assert.equal(await stepAndCount(1500), 1);
      ci.rateLimit(1);
      assert.equal(await stepAndCount(15000), 1);
      await panel.getByTestId("ci-error").getByText(/rate limit/).waitFor();
      assert.equal(await stepAndCount(59000), 0);
      assert.equal(await stepAndCount(16000), 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a workflow's inputs from a base64 file: a required one empty is refused, filled ones are dispatched, and the list reloads 3 s later",
    async run(s) {
      const ci = await startCi(s, "github");
      ci.addRun({ id: 5, status: "completed" });
      ci.setWorkflows([{ id: 11, name: "CI", path: ".github/workflows/ci.yml", state: "active" }]);
      ci.setFile(
        ".github/workflows/ci.yml",
        ["on:", "  workflow_dispatch:", "    inputs:", "      env:", "        description: Target", "        required: true", "      dry:", "        type: boolean", "        default: false", "      level:", "        type: choice", "        options:", "          - low", "          - high", "jobs: {}"].join("\n"),
      );
      const ws = workspace(s);
      const { page, errors } = await toolPage(s, {
        clock: true,
        settings: { workspaces: ws.workspaces, ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
      });
      await pauseClock(page);
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      await pickRepo(page, "acme/app");
      const form = panel.getByTestId("ci-trigger-form");
      await form.locator("[data-input=env]").waitFor();
      await form.locator("[data-input=level] select").selectOption("high");
      await form.getByRole("button", { name: "Trigger pipeline" }).click();
      await page.getByText("Required inputs missing: env").waitFor();
      assert.equal(ci.log.filter((r) => r.path.endsWith("/dispatches")).length, 0);
      await form.locator("[data-input=env] input").fill("prod");
      await form.getByRole("button", { name: "Trigger pipeline" }).click();
      await page.getByText("Pipeline triggered").waitFor();
      const sent = ci.log.find((r) => r.path.endsWith("/actions/workflows/11/dispatches"));
      assert.deepEqual(JSON.parse(sent.body), { ref: "main", inputs: { env: "prod", dry: "false", level: "high" } });
      const before = listRequests(ci).length;
      await page.clock.runFor(2900);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(listRequests(ci).length, before);
      await page.clock.runFor(200);
      await waitFor(() => listRequests(ci).length === before + 1, "reload after 3 s");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a finished run's Logs are its jobs' plain-text logs, asked again while they are not there, and cleaned",
    async run(s) {
      const ci = await startCi(s, "github");
      ci.addRun({ id: 5, status: "completed" });
      ci.setJobs("5", [
        { id: 1, name: "build", status: "completed", conclusion: "success", steps: [{ name: "compile", status: "completed", conclusion: "success", number: 1 }] },
        { id: 2, name: "deploy", status: "completed", conclusion: "success", steps: [{ name: "ship", status: "completed", conclusion: "success", number: 1 }] },
      ]);
      ci.jobLog(1, { notFound: 2, text: "setup noise\n2026-01-01T00:00:00Z Determining the checkout info\n2026-01-01T00:00:01Z ##[group]Run make\n\u001b[32mcompiled ok\u001b[0m" });
      ci.jobLog(2, { blob: true });
      const ws = workspace(s);
      const { page, errors } = await toolPage(s, {
        clock: true,
        settings: { workspaces: ws.workspaces, ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
      });
      await pauseClock(page);
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      await pickRepo(page, "acme/app");
      const card = panel.locator("[data-run='5']");
      await card.getByRole("button", { name: "Logs" }).click();
      const log = panel.getByTestId("ci-run-log");
      // The run's log is made of its jobs' logs; job 1 answers 404 twice first, job 2 never.
      for (let i = 0; i < 10 && !(await log.isVisible()); i++) {
        await page.clock.runFor(5000);
        await new Promise((r) => setTimeout(r, 300));
      }
      await log.waitFor();
      const text = await log.innerText();
      // Everything before the checkout line goes, the job's heading with it.
      assert.equal(text, "Determining the checkout info\n2026-01-01T00:00:01Z Run make\ncompiled ok");
      assert.ok(!text.includes("setup noise") && !text.includes("##[group]") && !text.includes("\u001b"));
      assert.ok(!ci.log.some((r) => r.path.endsWith("/runs/5/logs")), "the ZIP route is never asked");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a job's log is asked again after 404 answers, and the thirteenth BlobNotFound shows the error with no fourteenth request",
    async run(s) {
      const ci = await startCi(s, "github");
      // A live run is not asked for its whole log, so its steps show their jobs' own logs.
      ci.addRun({ id: 6, status: "in_progress" });
      ci.setJobs("6", [
        { id: 3, name: "build", status: "completed", conclusion: "success", steps: [{ name: "compile", status: "completed", conclusion: "success", number: 1 }] },
        { id: 4, name: "deploy", status: "completed", conclusion: "success", steps: [{ name: "ship", status: "completed", conclusion: "success", number: 1 }] },
      ]);
      ci.jobLog(3, { notFound: 2, text: "compiled" });
      ci.jobLog(4, { blob: true });
      const ws = workspace(s);
      const { page, errors } = await toolPage(s, {
        clock: true,
        settings: { workspaces: ws.workspaces, ciProviders: [{ id: "github", name: "GH", baseUrl: ci.base }] },
      });
      await pauseClock(page);
      await openLeftPanel(page, "ci-pipelines");
      const panel = page.getByTestId("ci-panel");
      await pickRepo(page, "acme/app");
      await panel.locator("[data-run='6']").getByRole("button", { name: "Jobs" }).click();
      const detail = panel.getByTestId("ci-run-detail");
      await detail.locator("[data-job='3']").waitFor();
      // Both steps unfolded: their jobs' logs are due.
      await detail.locator("[data-step='3:1'] button").click();
      await detail.locator("[data-step='4:1'] button").click();
      const asks = (id) => ci.log.filter((r) => r.path === `/repos/acme/app/actions/jobs/${id}/logs`).length;
      const failed = detail.getByTestId("ci-job-log-error");
      for (let i = 0; i < 40 && !(await failed.isVisible()); i++) {
        await page.clock.runFor(5000);
        await new Promise((r) => setTimeout(r, 250));
      }
      await failed.waitFor();
      // The answer names a 404, so only the sentence shows.
      assert.equal(await failed.innerText(), "Could not load this job's logs.");
      assert.equal(await detail.locator("[data-step='3:1']").getByTestId("ci-job-log").innerText(), "compiled");
      assert.equal(asks(3), 3);
      assert.equal(asks(4), 13);
      await page.clock.runFor(15000);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(asks(4), 13, "no request after the error");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "gh signed in lists runs with its own arguments and no HTTP; a failing gh falls through to the provider",
    async run(s) {
      const ci = await startCi(s, "github");
      ci.addRun({ id: 5, name: "from rest", status: "completed" });
      const ws = workspace(s);
      for (const [mode, expected] of [["ok", "from gh"], ["fail", "from rest"]]) {
        const gh = fakeGh(s);
        ci.clearLog();
        const { page, errors } = await toolPage(s, {
          endpoints: { github: ci.base },
          settings: { workspaces: ws.workspaces },
          env: { PATH: gh.path, FAKE_GH_LIST: mode },
        });
        await openLeftPanel(page, "ci-pipelines");
        const panel = page.getByTestId("ci-panel");
        await pickRepo(page, "acme/app");
        await panel.locator("[data-testid=ci-runs] .vk-tool-name", { hasText: expected }).waitFor();
        assert.ok(gh.calls().some((a) => JSON.stringify(a) === JSON.stringify(["run", "list", "--repo", "acme/app", "--limit", "50", "--json", "databaseId,displayTitle,status,conclusion,headBranch,headSha,createdAt,event"])));
        if (mode === "ok") {
          assert.equal(listRequests(ci).length, 0);
          await panel.getByText("gh CLI", { exact: true }).waitFor();
        } else {
          assert.ok(listRequests(ci).length >= 1);
        }
        assert.deepEqual(errors, []);
        await page.close();
      }
    },
  },
  {
    name: "a repository on an SSH host resolves to owner/repo from its origin, and its runs come through remote_ci_exec with the host's curl",
    run: (s) => sshRepositoryRuns(s, { token: true }),
  },
  {
    name: "a repository on an SSH host without a token but linked to a control-panel server lists its runs through the panel",
    run: (s) => sshRepositoryRuns(s, { token: false }),
  },
  {
    name: "agent mode's CI view takes the control panel's first repository by itself and lists its runs",
    async run(s) {
      const ws = workspace(s);
      const cp = await startPanel(s);
      await cp.setState({
        repos: [{ name: "acme/web", serverConfigurationId: 3, provider: "GitHub" }],
        runs: { 3: [{ id: 41, name: "Build", status: "queued", head_branch: "main", head_sha: "0123456789abcdef" }] },
      });
      const { page, errors } = await toolPage(s, { settings: { workspaces: ws.workspaces, viewMode: "agentic" }, panel: cp.base });
      await page.getByTestId("agent-sidebar").locator("[data-view=ci]").click();
      const view = page.getByTestId("agent-view-ci");
      await view.getByTestId("ci-repo-picker").getByText("acme/web").waitFor();
      const card = view.locator("[data-run='41']");
      await card.getByText("LIVE", { exact: true }).waitFor();
      assert.equal(await card.getByText("0123456789ab", { exact: true }).count(), 1);
      assert.deepEqual(errors, []);
    },
  },
];
