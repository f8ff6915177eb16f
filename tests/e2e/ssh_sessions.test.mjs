// The SSH sessions browser on a phone against the sshd fixture's real OpenSSH: a blank folder asks
// for one without listing, the account's Claude store is listed for the typed folder, a turn runs
// the stand-in agent on the host in that folder and shows its steps while the records stay as
// they were, Stop leaves no process of a turn on the host, and the platform's back goes
// chat → list → pick.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { waitForInterface } from "./harness.mjs";
import { opencodeStore } from "./opencode_store.mjs";
import { IPHONE } from "./phone.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");
const CLAUDE_STREAM = resolve(here, "../fixtures/agent-streams/claude.jsonl");

const line = (o) => `${JSON.stringify(o)}\n`;
const transcript = (tag, n) =>
  Array.from({ length: n }, (_, i) =>
    line(i % 2 === 0 ? { type: "user", message: { role: "user", content: `${tag} ${i + 1}` } } : { type: "assistant", message: { role: "assistant", model: "claude-sonnet-4", content: [{ type: "text", text: `${tag} ${i + 1}` }] } }),
  ).join("");

// The stand-in agent as the account's claude: the host's login shell has ~/.local/bin on its
// PATH; the wrapper gives it its scenario and log, which no environment carries over SSH.
function hostAgent(sshd) {
  const bin = join(sshd.home, ".local/bin");
  const real = join(sshd.home, ".fake");
  mkdirSync(bin, { recursive: true });
  mkdirSync(real, { recursive: true });
  const agent = join(real, "claude");
  writeFileSync(agent, readFileSync(FAKE_AGENT));
  chmodSync(agent, 0o755);
  writeFileSync(join(sshd.home, "scenario.jsonl"), readFileSync(CLAUDE_STREAM));
  writeFileSync(join(bin, "claude"), `#!/bin/sh\nFAKE_LOG="$HOME/agent.log" FAKE_SCENARIO="$HOME/scenario.jsonl" exec "$HOME/.fake/claude" "$@"\n`);
  chmodSync(join(bin, "claude"), 0o755);
  const project = join(sshd.home, "proj");
  mkdirSync(project, { recursive: true });
  const store = join(sshd.home, ".claude/projects", project.replaceAll("/", "-"));
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, "host-a.jsonl"), transcript("hosted", 4));
  execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });
  return { project, log: join(sshd.home, "agent.log") };
}

// The account's processes whose command line matches `pattern` (pgrep's extended regex).
function hostProcesses(user, pattern) {
  try {
    return execFileSync("pgrep", ["-a", "-u", user, "-f", pattern], { encoding: "utf8", timeout: 10000 }).trim().split("\n");
  } catch (err) {
    if (err.status === 1) return [];
    throw err;
  }
}

function agentCwds(log) {
  if (!existsSync(log)) return [];
  const f = readFileSync(log, "utf8").split("\0");
  const out = [];
  for (let i = 0; i + 2 < f.length; i += 3 + Number(f[i + 2])) out.push(f[i + 1]);
  return out;
}

// A phone's page with the fixture saved as "box", the sessions browser open on it.
async function sessionsOnPhone(s, sshd) {
  const host = await s.startHost();
  const context = await s.launchBrowser(IPHONE);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const route = await routeCommands(page);
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await saveFixtureConnection(page, sshd, { name: "box" });
  await page.reload();
  await waitForInterface(page);
  await page.click('[data-testid="bottom-bar"] button:has-text("Sessions")');
  const view = page.getByTestId("view-ssh-sessions");
  await view.getByRole("button", { name: /box/ }).click();
  return { page, errors, route, view };
}

export const tests = [
  {
    name: "SSH sessions: a blank folder lists nothing, the host's Claude sessions are listed, a turn runs there, Stop ends it on the host, back goes chat, list, pick",
    async run(s) {
      const sshd = await startSshd(s);
      const where = hostAgent(sshd);
      const { page, errors, route, view } = await sessionsOnPhone(s, sshd);

      // The connection's default folder is listed; a blank one asks for a folder, no list call.
      await page.getByTestId("sshs-path").waitFor();
      await page.getByTestId("sshs-path").fill("");
      await view.getByText("Enter a remote working directory first").waitFor();
      await page.waitForTimeout(800);
      assert.ok(route.count("cli_list_sessions_ssh") > 0, "the default folder was listed");
      assert.deepEqual(
        route.of("cli_list_sessions_ssh").filter((c) => String(c.args.path).trim() === ""),
        [],
        "no list of a blank folder",
      );

      await view.getByRole("radio", { name: "Claude Code" }).click();
      await page.getByTestId("sshs-path").fill(where.project);
      const rowA = view.locator(".vk-sshs-row", { hasText: "Claude session" });
      await rowA.first().waitFor({ timeout: 20000 });
      const listed = route.of("cli_list_sessions_ssh").at(-1).args;
      assert.equal(listed.agent, "claude");
      assert.equal(listed.path, where.project);
      assert.equal(listed.host, "127.0.0.1");

      // The chat: the records, a turn in the typed folder, its steps; the records stay.
      await rowA.first().click();
      const records = page.getByTestId("sshs-record");
      await waitFor(async () => (await records.count()) === 4, "the four records");
      await page.getByTestId("sshs-input").fill("what is here?");
      await page.getByTestId("sshs-send").click();
      await page.getByTestId("sshs-step").first().waitFor({ timeout: 30000 });
      assert.ok(agentCwds(where.log).includes(where.project), JSON.stringify(agentCwds(where.log)));
      const turn = route.of("cli_continue_session_ssh")[0].args;
      assert.match(turn.requestId, /^mob[0-9a-z]+$/);
      assert.equal(turn.sessionId, "host-a");
      assert.equal(turn.variant, null);
      assert.equal(await records.count(), 5, "the four records and the prompt");
      assert.equal(route.count("cli_read_session_ssh"), 1, "the store is not read again until reopened");
      assert.equal(await page.getByTestId("bottom-bar").count(), 0, "the chat takes the whole screen");

      // A turn that keeps running (with a child of its own) until Stop: none of it stays.
      const initLine = readFileSync(CLAUDE_STREAM, "utf8").split("\n")[0];
      writeFileSync(join(sshd.home, "scenario.jsonl"), `${initLine}\n@spawn sleep 62\n@sleep 61\n`);
      const turnProcesses = () => hostProcesses(sshd.user, "\\.fake/claude|sleep 6[12]");
      await page.getByTestId("sshs-input").fill("keep going");
      await page.getByTestId("sshs-input").press("Enter");
      await waitFor(() => turnProcesses().length >= 3, "the turn's processes on the host", 30000);
      await page.getByTestId("sshs-stop").click();
      await page.getByTestId("sshs-send").waitFor({ timeout: 30000 });
      await waitFor(() => turnProcesses().length === 0, "no process of the turn left");
      assert.equal(route.count("cli_stop_session_ssh"), 1);
      assert.equal(route.of("cli_stop_session_ssh")[0].args.requestId, route.of("cli_continue_session_ssh")[1].args.requestId);

      // Back: chat → list → pick; the history entries hold only the level.
      assert.deepEqual(await page.evaluate(() => history.state), { vkSshSessions: "chat" });
      await page.goBack();
      await rowA.first().waitFor();
      await page.goBack();
      await view.getByRole("button", { name: /box/ }).waitFor();
      assert.ok(!JSON.stringify(await page.evaluate(() => history.state)).includes(sshd.user));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH sessions: a host's OpenCode subagent session is listed under the subagents, which the toggle hides and shows again",
    async run(s) {
      const sshd = await startSshd(s);
      // The account's OpenCode store, as its first generation lays the sessions out.
      const project = join(sshd.home, "work");
      mkdirSync(project, { recursive: true });
      const now = Date.now();
      const row = (id, parent, title, updated) =>
        `INSERT INTO session (id, parent_id, directory, title, time_created, time_updated) VALUES ('${id}', ${parent ? `'${parent}'` : "NULL"}, '${project}', '${title}', ${updated - 1000}, ${updated});`;
      opencodeStore(sshd.home, `${row("ses_main", null, "Main work", now - 60_000)}\n${row("ses_kid", "ses_main", "Look around (@explore subagent)", now - 30_000)}`);
      execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });
      const { page, errors, view } = await sessionsOnPhone(s, sshd);
      await view.getByRole("radio", { name: "OpenCode" }).click();
      await page.getByTestId("sshs-path").fill(project);
      await view.locator(".vk-sshs-row", { hasText: "Main work" }).waitFor({ timeout: 20000 });

      const subagents = page.getByTestId("sshs-subagents");
      const toggle = page.getByTestId("sshs-subagent-toggle");
      if ((await subagents.count()) === 0) await toggle.click();
      await subagents.getByText("Subagent sessions (1)").waitFor();
      await subagents.locator(".vk-sshs-row", { hasText: "Look around (@explore subagent)" }).waitFor();
      assert.equal(await view.locator(".vk-sshs-row", { hasText: "Look around" }).count(), 1, "listed once, under the subagents");
      await toggle.click();
      await subagents.waitFor({ state: "detached" });
      await toggle.getByText("Subagents hidden · 1").waitFor();
      await view.locator(".vk-sshs-row", { hasText: "Main work" }).waitFor();
      await toggle.click();
      await subagents.locator(".vk-sshs-row", { hasText: "Look around (@explore subagent)" }).waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
