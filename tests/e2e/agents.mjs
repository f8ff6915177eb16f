// What the agent-mode browser tests share: a HOME whose ~/.local/bin holds the real Claude Code
// the set-up installed, a real repository in the workspaces setting, the scripted Messages API
// (tests/support/fake_messages_api.mjs) the agent talks to, and a page in agent mode.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { bounded, openPage, saveSettings, tempDir, waitForInterface } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_API = resolve(here, "../support/fake_messages_api.mjs");
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");

// The Claude Code of the build the test host belongs to (`<build>/agents/claude-code`).
export function claudeCodeOf(testhost) {
  const bin = join(dirname(testhost), "agents", "claude-code", "bin", "claude");
  if (!existsSync(bin)) throw new Error(`Claude Code is not installed at ${bin} (the set-up installs it)`);
  return bin;
}

// A HOME with Claude Code on the agents' PATH and one committed repository `repo` in it.
// `claude` replaces the program linked as claude (a stand-in, for runs that need no real agent).
export function agentHome(s, { claude } = {}) {
  const home = tempDir("velkor-e2e-agent-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(claude ?? claudeCodeOf(s.options.testhost), join(home, ".local/bin/claude"));
  const repo = join(home, "repo");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { stdio: "pipe" });
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  writeFileSync(join(repo, "README.md"), "# repo\n");
  git("add", ".");
  git("-c", "user.name=Test", "-c", "user.email=test@example.test", "commit", "-qm", "init");
  return { home, repo };
}

// The scripted Messages API with `replies` (see its header); `requests()` are the streamed
// message requests it got, parsed, in order.
export async function messagesApi(s, replies) {
  const dir = tempDir("velkor-e2e-api-");
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  const script = join(dir, "script.json");
  const log = join(dir, "requests.log");
  writeFileSync(script, JSON.stringify(replies));
  const child = spawn(process.execPath, [FAKE_API, "--script", script, "--log", log], { stdio: ["ignore", "pipe", "inherit"] });
  s.defer(() => child.kill("SIGKILL"));
  const port = await bounded(
    new Promise((resolvePort, reject) => {
      child.stdout.once("data", (d) => {
        const m = /^port (\d+)/.exec(String(d));
        if (m) resolvePort(Number(m[1]));
        else reject(new Error(`fake API said ${d}`));
      });
      child.once("exit", (code) => reject(new Error(`fake API exited ${code}`)));
    }),
    10000,
    "fake Messages API",
  );
  return {
    url: `http://127.0.0.1:${port}`,
    log,
    requests: () =>
      (existsSync(log) ? readFileSync(log, "utf8").split("\n") : [])
        .filter((l) => l)
        .map((l) => JSON.parse(l))
        .filter((r) => r.method === "POST" && r.url.startsWith("/v1/messages") && !r.url.includes("count_tokens"))
        .map((r) => JSON.parse(r.body))
        .filter((b) => b.stream),
  };
}

// The host's environment for agents that talk to `api` from `home`.
export function agentEnv(home, api) {
  return {
    HOME: home,
    ANTHROPIC_BASE_URL: api.url,
    ANTHROPIC_API_KEY: "sk-test-offline",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    DISABLE_AUTOUPDATER: "1",
  };
}

// A page of `host` in agent mode, with `repo` as the only workspace folder and the tool policy
// Claude Code needs as root (it refuses to skip its permission checks there).
// `settings` are saved with them (a stored agent choice, say).
export async function agentPage(s, host, { home, repo }, { width = 1280, height = 800, settings = {} } = {}) {
  const context = await s.launchBrowser();
  const { page, errors } = await openPage(context, host.url("/"));
  await page.setViewportSize({ width, height });
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  const file = join(home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: repo }] }));
  const workspaces = JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: [{ path: repo }] }]);
  const rows = { workspaces, agentToolPolicy: JSON.stringify({ allowTools: ["Write", "Bash"] }), ...settings };
  await saveSettings(page, rows);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  await page.keyboard.press("Control+Shift+Period");
  await page.locator("[data-testid=chat-view]").waitFor();
  return { page, errors };
}

// Every toast the page shows from now on, in order (a toast replaces the one before it).
export async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".vk-toast")) {
        const text = el.textContent.trim();
        if (window.__toasts.at(-1) !== text) window.__toasts.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  return () => page.evaluate(() => window.__toasts.slice());
}

// Types a prompt into the composer and sends it with Enter.
export async function prompt(page, text) {
  const box = page.locator("[data-testid=chat-prompt]");
  await box.click();
  await box.fill(text);
  await box.press("Enter");
}

// What the stand-in read on its standard input as OpenCode (the prompt), a text a call, in order.
export function fakeAgentInputs(log) {
  const file = `${log}.stdin`;
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\0").slice(0, -1);
}

// Each call of the stand-in agent (tests/fixtures/agents/bin/fake-agent) its log at `log` holds:
// its name, folder and arguments (NUL-ended fields), in order.
export function fakeAgentCalls(log) {
  if (!existsSync(log)) return [];
  const f = readFileSync(log, "utf8").split("\0");
  const out = [];
  for (let i = 0; i + 2 < f.length; ) {
    const n = Number(f[i + 2]);
    out.push({ name: f[i], cwd: f[i + 1], argv: f.slice(i + 3, i + 3 + n) });
    i += 3 + n;
  }
  return out;
}

// The stand-in agent as each of `names` on the PATH of the sshd fixture's account: a wrapper in
// ~/.local/bin that logs to ~/agent.log and replays ~/<scenario(name)>. The caller hands the
// home to the account (chown) once its files are written.
export function standInsOnHost(sshd, names, scenario = (name) => `${name}.scenario`) {
  mkdirSync(join(sshd.home, ".local/bin"), { recursive: true });
  for (const name of names) {
    const program = join(sshd.home, ".fake", name, name);
    mkdirSync(dirname(program), { recursive: true });
    writeFileSync(program, readFileSync(FAKE_AGENT), { mode: 0o755 });
    const wrapper = join(sshd.home, ".local/bin", name);
    writeFileSync(wrapper, `#!/bin/sh\nFAKE_LOG="$HOME/agent.log" FAKE_SCENARIO="$HOME/${scenario(name)}" exec "$HOME/.fake/${name}/${name}" "$@"\n`, { mode: 0o755 });
  }
  return join(sshd.home, "agent.log");
}
