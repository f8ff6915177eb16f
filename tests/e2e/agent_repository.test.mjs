// The agent chat's repository and the header's workspace target, with the stand-in agent as
// OpenCode and a real SSH host (the sshd fixture) that has a repository of its own: on "⌂ Local"
// a turn runs in a local repository, never on a host the user did not choose.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, realpathSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { fakeAgentCalls, prompt, standInsOnHost } from "./agents.mjs";
import { tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");

// OpenCode's stream of a turn that only answers `text`.
function answerTurn(text) {
  const part = (extra) => ({ sessionID: "ses_r", messageID: "msg_1", ...extra });
  return [
    { type: "step_start", timestamp: 1, sessionID: "ses_r", part: part({ id: "prt_0", type: "step-start" }) },
    { type: "text", timestamp: 2, sessionID: "ses_r", part: part({ id: "prt_1", type: "text", text, time: { start: 2, end: 2 } }) },
    { type: "step_finish", timestamp: 3, sessionID: "ses_r", part: part({ id: "prt_2", type: "step-finish", reason: "stop" }) },
  ]
    .map((o) => JSON.stringify(o))
    .join("\n");
}

// The folders the stand-in agent ran in, from its log.
const agentFolders = (log) => fakeAgentCalls(log).map((c) => c.cwd);
const agentCalls = fakeAgentCalls;

// Claude Code's stream-json of a turn in session `id` that answers `text`.
const claudeTurn = (id, text) =>
  [
    { type: "system", subtype: "init", cwd: "/", session_id: id, tools: [], model: "claude-test" },
    { type: "assistant", message: { role: "assistant", content: [{ type: "text", text }] }, session_id: id },
    { type: "result", subtype: "success", is_error: false, result: text, session_id: id },
  ]
    .map((o) => JSON.stringify(o))
    .join("\n");

export const tests = [
  {
    name: "with a host saved, agent mode on ⌂ Local runs the turn in the folder opened in the explorer, not in the host's repository",
    async run(s) {
      const sshd = await startSshd(s);
      const base = join(sshd.home, "repos");
      execFileSync("git", ["init", "-q", "-b", "main", join(base, "hosted")]);
      execFileSync("chown", ["-R", `${sshd.user}:`, base], { timeout: 10000 });

      const home = tempDir("velkor-e2e-agent-repo-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      mkdirSync(join(home, ".local/bin"), { recursive: true });
      symlinkSync(FAKE_AGENT, join(home, ".local/bin/opencode"));
      const repo = join(home, "mine");
      execFileSync("git", ["init", "-q", "-b", "main", repo]);
      const scenario = join(home, "scenario.jsonl");
      writeFileSync(scenario, `${answerTurn("Answered here.")}\n`);
      const log = join(home, "agent.log");
      const host = await s.startHost({ env: { HOME: home, FAKE_SCENARIO: scenario, FAKE_LOG: log } });

      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const route = await routeCommands(page);
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 1440, height: 900 });
      await waitForInterface(page);
      await saveFixtureConnection(page, sshd, { auth: "password", defaultPath: base, mcpEnabled: false });
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "aiCodingAgentType", value: "opencode" }));
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();

      // The explorer opens the local repository; the header stays on ⌂ Local.
      await page.locator('.vk-activity-button[data-panel="explorer"]').click();
      route.answers.push(repo);
      await page.getByTestId("explorer-panel").getByRole("button", { name: "Open", exact: true }).first().click();
      await waitFor(() => route.of("read_dir").some((c) => c.args.path === repo), "the folder's listing");
      const target = page.getByTestId("workspace-button");
      assert.equal((await target.textContent()).trim(), "⌂ Local");

      await page.keyboard.press("Control+Shift+Period");
      await page.getByTestId("chat-view").waitFor();
      // The host's repository is known to the page before the prompt goes.
      await target.click();
      await page.getByTestId("workspace-menu").getByRole("menuitemradio", { name: "hosted (fixture)" }).waitFor({ timeout: 30000 });
      await page.keyboard.press("Escape");
      assert.equal((await target.textContent()).trim(), "⌂ Local");

      await prompt(page, "Where are you?");
      await page.locator(".vk-r-assistant", { hasText: "Answered here." }).waitFor({ timeout: 30000 });
      assert.equal(route.count("cli_continue_session_ssh"), 0);
      assert.equal(route.count("cli_continue_session"), 1);
      await waitFor(() => agentFolders(log).includes(realpathSync(repo)), "the agent run in the local repository");
      assert.equal(await page.locator(".vk-agent-scope-name").first().textContent(), "mine");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a chat on an SSH repository keeps its conversation: the second prompt continues the host's session the first made (Claude Code names it, Codex's is found in the folder)",
    async run(s) {
      const sshd = await startSshd(s);
      const base = join(sshd.home, "repos");
      const hosted = join(base, "hosted");
      execFileSync("git", ["init", "-q", "-b", "main", hosted]);
      // The stand-in as the account's claude and codex, told by a wrapper what to replay.
      const log = standInsOnHost(sshd, ["claude", "codex"]);
      const scenario = (name, text) => {
        writeFileSync(join(sshd.home, `${name}.scenario`), `${text}\n`);
        execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });
      };
      // Codex prints only its answer; the session it writes names the folder it works in.
      const rollouts = join(sshd.home, ".codex/sessions/2026/01/02");
      mkdirSync(rollouts, { recursive: true });
      const meta = `${JSON.stringify({ type: "session_meta", payload: { id: "0199-made", cwd: hosted } })}\n`;
      writeFileSync(join(sshd.home, "made.jsonl"), meta);
      const old = join(rollouts, "rollout-2026-01-01T09-00-00-0199-older.jsonl");
      writeFileSync(old, meta);
      utimesSync(old, new Date(Date.now() - 3_600_000), new Date(Date.now() - 3_600_000));
      scenario("claude", claudeTurn("host-ses-1", "First answer on the host."));
      scenario("codex", `@spawn cp ${join(sshd.home, "made.jsonl")} ${join(rollouts, "rollout-2026-01-02T10-00-00-0199-made.jsonl")}\n@sleep 1\nCodex first.`);

      const home = tempDir("velkor-e2e-agent-repo-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const route = await routeCommands(page);
      await page.goto(host.url("/"));
      await waitForInterface(page);
      const id = await saveFixtureConnection(page, sshd, { auth: "key", defaultPath: base });
      await page.evaluate(
        async (rows) => {
          for (const [key, value] of Object.entries(rows)) await window.__VLKR__.invoke("save_setting", { key, value });
        },
        {
          wsTarget: JSON.stringify({ kind: "sshRepo", label: "hosted", id, path: hosted }),
          aiCodingRepo: `ssh:${id}:${hosted}`,
          aiCodingAgentType: "claude",
          agentChatVisibility: JSON.stringify({ claude: true, codex: true }),
          viewMode: "agentic",
        },
      );
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=chat-prompt]:enabled").waitFor({ timeout: 20000 });
      const turns = () => route.of("cli_continue_session_ssh").map((c) => c.args);

      await prompt(page, "first prompt");
      await page.locator(".vk-r-assistant", { hasText: "First answer on the host." }).first().waitFor({ timeout: 30000 });
      scenario("claude", claudeTurn("host-ses-1", "Second answer, same session."));
      await prompt(page, "second prompt");
      await page.locator(".vk-r-assistant", { hasText: "Second answer, same session." }).first().waitFor({ timeout: 30000 });
      assert.deepEqual(turns().map((t) => [t.agent, t.message, t.sessionId]), [
        ["claude", "first prompt", undefined],
        ["claude", "second prompt", "host-ses-1"],
      ]);
      // On the host the second run resumed the first one's session; the conversation is one.
      const claudeRuns = agentCalls(log).filter((c) => c.name === "claude");
      assert.equal(claudeRuns.length, 2);
      assert.ok(!claudeRuns[0].argv.includes("--resume"), JSON.stringify(claudeRuns[0].argv));
      assert.deepEqual(claudeRuns[1].argv.slice(claudeRuns[1].argv.indexOf("--resume"), claudeRuns[1].argv.indexOf("--resume") + 2), ["--resume", "host-ses-1"]);
      assert.equal(claudeRuns[1].cwd, realpathSync(hosted));
      assert.equal(await page.locator(".vk-r-user").count(), 2);

      // Codex, whose output names no session: the session it wrote in the folder, not the older one.
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "aiCodingAgentType", value: "codex" }));
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=chat-prompt]:enabled").waitFor({ timeout: 20000 });
      await prompt(page, "codex first");
      await page.locator(".vk-r-assistant", { hasText: "Codex first." }).first().waitFor({ timeout: 30000 });
      scenario("codex", "Codex again.");
      await prompt(page, "codex second");
      await page.locator(".vk-r-assistant", { hasText: "Codex again." }).first().waitFor({ timeout: 30000 });
      assert.deepEqual(turns().slice(2).map((t) => [t.agent, t.message, t.sessionId]), [
        ["codex", "codex first", undefined],
        ["codex", "codex second", "0199-made"],
      ]);
      const codexRuns = agentCalls(log).filter((c) => c.name === "codex");
      assert.deepEqual(codexRuns[1].argv.slice(0, 3), ["exec", "resume", "0199-made"]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "agent mode with no repository offers the folder picker, and the keyboard goes on to the prompt once a repository is open",
    async run(s) {
      const home = tempDir("velkor-e2e-agent-repo-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const repo = join(home, "fresh");
      execFileSync("git", ["init", "-q", "-b", "main", repo]);
      const plain = join(home, "plain");
      mkdirSync(plain);
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const { answers } = await routeCommands(page);
      await page.goto(host.url("/"));
      await page.setViewportSize({ width: 390, height: 844 });
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.keyboard.press("Control+Shift+Period");
      const hint = page.getByTestId("chat-no-repo");
      const button = hint.getByRole("button", { name: "Open folder…" });
      await button.waitFor();
      const prompt = page.getByTestId("chat-prompt");
      assert.equal(await prompt.isDisabled(), true);
      assert.equal(await prompt.getAttribute("placeholder"), "No repos available");

      // A folder that is no repository: said so, and the hint stays with the keyboard on its button.
      answers.push(plain);
      await button.focus();
      await page.keyboard.press("Enter");
      await page.locator(".vk-toast", { hasText: "plain is not a git repository" }).waitFor();
      assert.equal(await prompt.isDisabled(), true);
      assert.equal(await button.evaluate((b) => b === document.activeElement), true);

      answers.push(repo);
      await page.keyboard.press("Enter");
      await waitFor(() => prompt.evaluate((p) => !p.disabled && p === document.activeElement), "the prompt with the keyboard");
      assert.equal(await hint.count(), 0);
      await page.keyboard.type("typed at once");
      assert.equal(await prompt.inputValue(), "typed at once");
      assert.deepEqual(errors, []);
    },
  },
];
