// Claude Code's session history for the chat's browser tests: a HOME whose repository keeps its
// sessions where Claude Code does, transcripts in its record format, and a page in agent mode on
// that HOME with the repository in its workspace.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { saveSettings, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands } from "./routing.mjs";

export const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");

const line = (o) => `${JSON.stringify(o)}\n`;

// Claude Code's transcript of `n` records, alternating user and assistant, oldest first, a second
// apart. Record i says `${text} ${i}`, or what `text(i, user)` gives when it is a function.
export function claudeTranscript(n, text) {
  let out = "";
  for (let i = 1; i <= n; i++) {
    const user = i % 2 === 1;
    const said = typeof text === "function" ? text(i, user) : `${text} ${i}`;
    out += line({
      type: user ? "user" : "assistant",
      timestamp: new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString(),
      message: user ? { role: "user", content: said } : { role: "assistant", model: "claude-sonnet-4", content: [{ type: "text", text: said }] },
    });
  }
  return out;
}

// A HOME with the stand-in as claude, one repository, and the folder where Claude Code keeps that
// repository's sessions (`store`, not made yet).
export function historyHome(s) {
  const home = tempDir("velkor-e2e-history-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(FAKE_AGENT, join(home, ".local/bin/claude"));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  const store = join(home, ".claude/projects", repo.replaceAll("/", "-"));
  return { home, repo, store };
}

// A page of a test host on `home`, its socket routed (routing.mjs), on Playwright's clock from
// `clock` when one is given.
export async function historyBrowser(s, home, env = {}, clock = null) {
  const host = await s.startHost({ env: { HOME: home, ...env } });
  const context = await s.launchBrowser();
  if (clock !== null) await context.clock.install({ time: clock });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const route = await routeCommands(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  return { page, errors, route, host };
}

// That page with the workspace that lists the repository and agent mode saved; the caller
// reloads once its store is as it wants.
export async function historyPage(s, { home, repo }, env = {}, { settings = {}, clock = null } = {}) {
  const { page, errors, route, host } = await historyBrowser(s, home, env, clock);
  const file = join(home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: repo }] }));
  const rows = {
    workspaces: JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: [{ path: repo }] }]),
    aiCodingAgentType: "claude",
    viewMode: "agentic",
    ...settings,
  };
  await saveSettings(page, rows);
  return { page, errors, route, host };
}
