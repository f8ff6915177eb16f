// The agent chat's repository and the header's workspace target, with the stand-in agent as
// OpenCode and a real SSH host (the sshd fixture) that has a repository of its own: on "⌂ Local"
// a turn runs in a local repository, never on a host the user did not choose.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { prompt } from "./agents.mjs";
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

// The folders the stand-in agent ran in, from its log (NUL-ended fields: name, folder, count, arguments).
function agentFolders(log) {
  if (!existsSync(log)) return [];
  const fields = readFileSync(log, "utf8").split("\0");
  const folders = [];
  for (let i = 0; i + 2 < fields.length; ) {
    folders.push(fields[i + 1]);
    i += 3 + Number(fields[i + 2]);
  }
  return folders;
}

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
