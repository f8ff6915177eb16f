// The agent CLIs' settings as the user meets them: the CLI Tools page over the stand-in tools of
// tests/fixtures/cli_tools, the AI Agents page (tool policy, the voice key, the tool registry),
// the MCP panel against the fake panel, and the provisioning of an agent's CLI before its tab
// opens, on this machine and on the sshd fixture's account.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { contrastOf, openPage, screenshots, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { claudeCodeOf, messagesApi } from "./agents.mjs";
import { createServer, request as httpRequest } from "node:http";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_CLI = resolve(here, "../fixtures/cli_tools/fake-cli");
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");
const MCP_DIR = resolve(here, "../../resources/mcp");

// The processes (other than this one) that work in `dir` or below it: their working folder or
// their HOME is there.
// The tool registry's stored names straight from the database file, one row a name.
function registryRows(dbFile) {
  const out = execFileSync(
    "sqlite3",
    ["-readonly", "-json", "-cmd", ".timeout 5000", dbFile, "SELECT kind, agent, raw, canonical FROM tool_registry_names ORDER BY rowid;"],
    { encoding: "utf8", timeout: 10000 },
  );
  return out.trim() ? JSON.parse(out) : [];
}

function processesIn(dir) {
  const under = (p) => p === dir || p.startsWith(`${dir}/`);
  const out = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    if (Number(pid) === process.pid) continue;
    try {
      const home = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").find((v) => v.startsWith("HOME="));
      if (under(readlinkSync(`/proc/${pid}/cwd`)) || (home && under(home.slice(5)))) out.push(Number(pid));
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// A HOME of the test's own whose login shells put its fake tools first.
function toolsHome(s, { tools = [], agents = [], under = null } = {}) {
  const root = under ? mkdtempSync(join(under, "velkor-e2e-tools-")) : tempDir("velkor-e2e-tools-");
  // A tool the host's terminals ran, or what it started, can outlive the host and still write
  // under HOME (the real Claude Code does): what still works in the folder is ended first.
  s.defer(async () => {
    for (let i = 0; i < 20; i++) {
      const left = processesIn(root);
      if (left.length === 0) break;
      if (i === 0) {
        const named = left.map((pid) => {
          try {
            return `${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim()}`;
          } catch {
            return String(pid);
          }
        });
        console.log(`  (ending what still runs in the test's HOME: ${named.join("; ")})`);
      }
      for (const pid of left) {
        try {
          process.kill(pid, i < 10 ? "SIGTERM" : "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  const home = join(root, "home");
  const bin = join(home, "fakebin");
  mkdirSync(bin, { recursive: true });
  mkdirSync(join(home, "fakeconf"));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  const login = 'export PATH="$HOME/fakebin:$HOME/.local/bin:$PATH"\n';
  writeFileSync(join(home, ".profile"), login);
  writeFileSync(join(home, ".zprofile"), login);
  for (const t of tools) symlinkSync(FAKE_CLI, join(bin, t));
  for (const a of agents) symlinkSync(FAKE_AGENT, join(home, ".local/bin", a));
  const log = join(root, "fake.log");
  writeFileSync(log, "");
  return {
    root,
    home,
    log,
    env: { HOME: home, FAKE_LOG: log, PATH: "/usr/local/bin:/usr/bin:/bin", XDG_DATA_HOME: join(home, ".local/share") },
    conf: (name, body) => writeFileSync(join(home, "fakeconf", name), body),
  };
}

async function pageOn(s, host, { route = false, settings = {}, panel = null, width = 1280 } = {}) {
  const context = await s.launchBrowser({ viewport: { width, height: 900 } });
  const { page, errors } = await openPage(context, host.url());
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, panel }) => {
      for (const [key, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key, value });
      if (panel) {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: panel.url });
        await window.__VLKR__.invoke("pandrel_api_key_set", { secret: panel.key });
      }
    },
    { settings, panel },
  );
  const routes = route ? await routeCommands(page) : null;
  await page.reload();
  await waitForInterface(page);
  return { context, page, errors, routes };
}

async function openSettingsTab(page, id) {
  await page.locator("[data-testid=activity-bar] [data-view=settings]").click();
  await page.getByTestId("settings-view").waitFor();
  await page.locator(`.vk-settings-nav [data-tab=${id}]`).click();
}

const openCli = (page, detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent("open-cli-terminal", { detail: d })), detail);

const rowStatus = (page, tool) => page.locator(`[data-tool=${tool}] [data-testid=tool-status]`).innerText();

// The CLI Tools rows as drawn: names cut short, status words broken inside, badges' contrast.
const cliToolsLayout = (page) =>
  page.locator("[data-testid=cli-tools]").evaluate((root) => {
    const lineCount = (node, from, to) => {
      const r = document.createRange();
      r.setStart(node, from);
      r.setEnd(node, to);
      return new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size;
    };
    const cut = [];
    const broken = [];
    for (const name of root.querySelectorAll(".vk-tool-name")) {
      if (name.scrollWidth > name.clientWidth + 1 || lineCount(name.firstChild, 0, name.firstChild.length) > 1) cut.push(name.textContent);
    }
    for (const status of root.querySelectorAll("[data-testid=tool-status]")) {
      const walker = document.createTreeWalker(status, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (const m of n.data.matchAll(/\S+/g)) if (lineCount(n, m.index, m.index + m[0].length) > 1) broken.push(m[0]);
      }
    }
    return { cut, broken };
  });

export const tests = [
  {
    name: "CLI Tools at 1440 px in both themes: names whole, status words never broken, letter badges at 4.5:1",
    async run(s) {
      const t = toolsHome(s, { tools: ["claude", "goose"] });
      const host = await s.startHost({ env: t.env });
      const { page, errors } = await pageOn(s, host, { width: 1440 });
      for (const theme of ["dark", "light"]) {
        await page.evaluate((m) => window.__VLKR__.invoke("save_setting", { key: "themeMode", value: m }), theme);
        await page.reload();
        await waitForInterface(page);
        await openSettingsTab(page, "cli-tools");
        await waitFor(async () => (await rowStatus(page, "codex").catch(() => "")) === "Not installed", "codex's row");
        await page.getByTestId("cli-tools-cancel").waitFor({ state: "detached" });
        assert.deepEqual(await cliToolsLayout(page), { cut: [], broken: [] }, theme);
        assert.equal(await page.locator("[data-tool=claude] .vk-tool-name").innerText(), "Claude Code");
        for (const badge of await page.locator("[data-testid=cli-tools] .vk-agent-logo").all()) {
          const ratio = await badge.evaluate(contrastOf);
          assert.ok(ratio >= 4.5, `${theme}: badge "${await badge.textContent()}" at ${ratio.toFixed(2)}:1`);
        }
        await page.screenshot({ path: join(screenshots(s), `cli-tools-1440-${theme}.png`) });
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "CLI Tools: rows come from progress events, a failed install keeps its output, a cancel restores the rows",
    async run(s) {
      const t = toolsHome(s, { tools: ["claude", "goose"] });
      // A file where npm's prefix folder should be: the real npm cannot install there.
      writeFileSync(join(t.home, ".npmrc"), `prefix=${t.home}/.npm-global\n`);
      writeFileSync(join(t.home, ".npm-global"), "not a folder\n");
      t.conf("goose", '[ -f "$HOME/hang" ] && exec sleep 60\necho "goose 1.9.0"\n');
      const host = await s.startHost({ env: { ...t.env, npm_config_cache: join(t.root, "npm-cache") } });
      const { page, errors, routes } = await pageOn(s, host, { route: true });
      routes.hold("check_cli_tools");
      await openSettingsTab(page, "cli-tools");
      // The answer is held: what shows came from the progress events alone.
      await waitFor(async () => (await rowStatus(page, "claude").catch(() => "")).includes("2.0.14"), "claude's row from its event");
      await waitFor(async () => (await rowStatus(page, "goose").catch(() => "")).includes("1.9.0"), "goose's row");
      await waitFor(async () => (await rowStatus(page, "codex").catch(() => "")) === "Not installed", "codex's row");
      assert.ok(await page.getByTestId("cli-tools-cancel").isVisible(), "still checking while the answer is held");
      const [call] = routes.of("check_cli_tools");
      await routes.heldAnswer(call);
      routes.release(call);
      routes.unhold("check_cli_tools");
      await page.getByTestId("cli-tools-cancel").waitFor({ state: "detached" });
      assert.equal(await page.locator("[data-tool]").count(), 18);
      assert.equal(await page.locator("[data-tool=antigravity] .vk-tool-name").innerText(), "antigravity");
      assert.equal(await page.locator("[data-tool=mongosh] .vk-tool-name").innerText(), "MongoDB Shell");

      // The real npm fails on the file at its prefix: the toast has the first 100 characters,
      // the block the whole output, and Copy log copies that.
      await page.locator("[data-tool=codex] [data-testid=tool-install]").click();
      const block = page.locator("[data-tool=codex] [data-testid=install-output] pre");
      await block.waitFor({ timeout: 120000 });
      assert.ok(((await block.textContent()) ?? "").length > 100);
      const output = (await block.textContent()) ?? "";
      const toast = await page.getByTestId("cli-tools-toast").textContent();
      assert.equal(toast, `Install failed: ${Array.from(output).slice(0, 100).join("")}`);
      await page.locator("[data-tool=codex]").getByRole("button", { name: "Copy log" }).click();
      await waitFor(async () => (await page.getByTestId("cli-tools-toast").innerText()) === "Copied", "the copy toast");
      const copied = await page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|read_text"));
      assert.equal(copied, output);

      // A check that hangs on goose, cancelled: the last complete rows come back.
      writeFileSync(join(t.home, "hang"), "");
      await page.getByTestId("cli-tools-refresh").click();
      await page.getByTestId("cli-tools-cancel").click();
      await waitFor(async () => (await page.getByTestId("cli-tools-toast").innerText().catch(() => "")) === "Scan cancelled", "the cancel toast", 40000);
      assert.ok((await rowStatus(page, "goose")).includes("1.9.0"));
      assert.ok((await rowStatus(page, "claude")).includes("2.0.14"));
      await page.screenshot({ path: join(screenshots(s), "cli-tools.png") });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "AI Agents: the tool policy reaches a turn as a list, a text list is rewritten, the voice key lives in the key store",
    async run(s) {
      const t = toolsHome(s, { agents: ["claude"] });
      const scenario = join(t.root, "turn.jsonl");
      writeFileSync(scenario, `${JSON.stringify({ type: "result", subtype: "success", result: "ok", session_id: "s1" })}\n`);
      const host = await s.startHost({ env: { ...t.env, FAKE_SCENARIO: scenario } });
      const { page, errors } = await pageOn(s, host, {
        settings: { agentToolPolicy: '{"denyTools":"Bash"}', voiceInputProvider: "openai", voiceInputApiKey: "sk-voice-1" },
      });
      await openSettingsTab(page, "ai-agents");
      await page.locator("[data-testid=ai-agents][data-loaded=true]").waitFor();
      // Opened once: the text list is a list, the key moved out of the settings table.
      await waitFor(() => settingsRow(host.dbFile, "agentToolPolicy") === '{"subagent":true,"askQuestion":true,"allowTools":[],"denyTools":["Bash"]}', "the rewritten policy");
      await waitFor(() => settingsRow(host.dbFile, "voiceInputApiKey") === "", "the key's row gone");
      assert.equal(await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "voiceInputApiKey" })), "sk-voice-1");
      assert.equal(await page.getByTestId("deny-tools").inputValue(), "Bash");
      // Missing visibility rows are written at once.
      await waitFor(() => settingsRow(host.dbFile, "agentHeaderVisibility").includes('"claude":true'), "the header visibility row");

      await page.getByTestId("deny-tools").fill("Bash, , WebFetch");
      await page.getByTestId("allow-tools").focus();
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "agentToolPolicy") || "{}").denyTools?.join() === "Bash,WebFetch", "the deny list");

      // A typed key goes to the key store when the field is left, never into a row.
      await page.getByTestId("voice-key").fill("sk-voice-2");
      await page.getByTestId("voice-model").focus();
      await waitFor(async () => (await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "voiceInputApiKey" }))) === "sk-voice-2", "the new key");
      assert.equal(settingsRow(host.dbFile, "voiceInputApiKey"), "");
      assert.ok(!readFileSync(host.dbFile).includes("sk-voice-2"), "the key is nowhere in the database file");

      // A headless turn of the stand-in claude gets the list as its flag.
      await page.evaluate(
        (dir) => window.__VLKR__.invoke("cli_continue_session", { requestId: "r1", agent: "claude", path: dir, message: "hi", sessionId: null, modelId: null, variant: null, autoApprove: false, project: null }),
        t.home,
      );
      const logged = readFileSync(t.log, "utf8").split("\0");
      const at = logged.indexOf("--disallowedTools");
      assert.ok(at > 0, logged.join(" "));
      assert.equal(logged[at + 1], "Bash,WebFetch");

      // Default arguments: Enter saves every agent's list, split at blanks.
      const block = page.locator(".vk-agent-args[data-agent=codex]");
      await block.getByTestId("args-line").click();
      await block.getByTestId("args-input").fill("  --full-auto   --search ");
      await page.keyboard.press("Enter");
      await waitFor(() => settingsRow(host.dbFile, "agentDefaultArgs").includes('"codex":["--full-auto","--search"]'), "the arguments");
      assert.equal(Object.keys(JSON.parse(settingsRow(host.dbFile, "agentDefaultArgs"))).length, 16);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "AI Agents: an unknown tool of a turn is mapped for all CLIs and stays mapped after a restart",
    async run(s) {
      const t = toolsHome(s, { agents: ["opencode"] });
      const part = (id, tool) => ({ id, sessionID: "ses_z", messageID: "m1", type: "tool", callID: `c${id}`, tool, state: { status: "completed", input: {}, output: "ok", time: { start: 1, end: 2 } } });
      const scenario = join(t.root, "turn.jsonl");
      writeFileSync(
        scenario,
        [
          { type: "tool_use", timestamp: 1, sessionID: "ses_z", part: part("p1", "zorp") },
          { type: "tool_use", timestamp: 2, sessionID: "ses_z", part: part("p2", "zorp") },
          { type: "step_finish", timestamp: 3, sessionID: "ses_z", part: { id: "p3", sessionID: "ses_z", messageID: "m1", type: "step-finish", reason: "stop" } },
        ]
          .map((l) => JSON.stringify(l))
          .join("\n") + "\n",
      );
      const env = { ...t.env, FAKE_SCENARIO: scenario };
      const host = await s.startHost({ env });
      const { page, errors } = await pageOn(s, host);
      await page.evaluate(
        (dir) => window.__VLKR__.invoke("cli_continue_session", { requestId: "r1", agent: "opencode", path: dir, message: "hi", sessionId: null, modelId: null, variant: null, autoApprove: false, project: null }),
        t.home,
      );
      await openSettingsTab(page, "ai-agents");
      const line = page.locator("[data-testid=unknown-line][data-key='opencode|zorp']");
      await line.waitFor();
      assert.ok((await line.innerText()).includes("seen 2×"));
      await line.locator("select").selectOption("read_file");
      await line.getByRole("checkbox").check();
      await line.getByRole("button", { name: "Map" }).click();
      const mapping = page.locator("[data-testid=mapping-line][data-agent='']");
      await mapping.waitFor();
      assert.match(await mapping.innerText(), /^All CLIs\s+zorp\s+→\s+Read/);
      assert.equal(await page.locator("[data-testid=unknown-line]").count(), 0);
      // One row stored for the one name; the change answered that name, applied to the list shown.
      assert.deepEqual(registryRows(host.dbFile), [{ kind: "global", agent: "", raw: "zorp", canonical: "read_file" }]);
      assert.deepEqual(errors, []);

      // The same application folder in a new test host: the mapping is listed again.
      await host.stop();
      const again = await s.startHost({ env, configHome: host.configHome });
      const second = await pageOn(s, again);
      await openSettingsTab(second.page, "ai-agents");
      const kept = second.page.locator("[data-testid=mapping-line][data-agent='']");
      await kept.waitFor();
      assert.match(await kept.innerText(), /^All CLIs\s+zorp\s+→\s+Read/);
      // Removed, the mapping leaves the list and the store.
      await kept.getByRole("button", { name: "Remove mapping" }).click();
      await second.page.getByText("No mappings yet — the built-in names are used as-is.").waitFor();
      assert.equal(await second.page.locator("[data-testid=mapping-line]").count(), 0);
      assert.deepEqual(registryRows(again.dbFile), []);
      assert.deepEqual(second.errors, []);
    },
  },
  {
    name: "Provisioning: an agent tab on this machine points its CLI at the panel's proxy, merged into the user's file, only below home",
    async run(s) {
      const t = toolsHome(s, { agents: ["claude"] });
      const panel = await startFakePanel(s);
      const host = await s.startHost({ env: t.env });
      // No panel: nothing asked, nothing written, the tab opens.
      const bare = await pageOn(s, host);
      await openCli(bare.page, { cli: "claude", target: { kind: "explorer", path: t.home }, modelId: "m" });
      await bare.page.locator(".vk-tab", { hasText: "Claude Code" }).first().waitFor();
      assert.equal((await panel.log()).filter((e) => e.path.includes("GetCliProxyConfig")).length, 0);
      assert.ok(!existsSync(join(t.home, ".claude")));

      const { page, errors } = await pageOn(s, host, { panel: { url: panel.plain, key: "sk-proxy-1" } });
      mkdirSync(join(t.home, ".claude"));
      const settingsFile = join(t.home, ".claude/settings.json");
      writeFileSync(settingsFile, JSON.stringify({ permissions: { allow: ["Read"] }, env: { FOO: "bar" } }), { mode: 0o600 });
      const proxy = (configFilePath, name = "ClaudeCodeCLI") => [
        { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", status: 200, body: { isSuccess: true, returnObject: { tool: { name, model: "own", envVars: {}, configFilePath }, providers: [] } } },
      ];
      await panel.routes(proxy("~/.claude/settings.json"));
      await openCli(page, { cli: "claude", target: { kind: "explorer", path: t.home }, modelId: "m" });
      await page.locator(".vk-tab", { hasText: "Claude Code" }).first().waitFor();
      const asked = (await panel.log()).filter((e) => e.path.includes("GetCliProxyConfig"));
      assert.equal(asked.length, 1);
      assert.equal(asked[0].path, "/api/v2.0/AiCli/GetCliProxyConfig?toolName=ClaudeCodeCLI&refresh=true");
      const written = JSON.parse(readFileSync(settingsFile, "utf8"));
      assert.deepEqual(written.permissions, { allow: ["Read"] });
      assert.deepEqual(written.env, { FOO: "bar", ANTHROPIC_AUTH_TOKEN: "sk-proxy-1", ANTHROPIC_BASE_URL: `${panel.plain}/ai/anthropic`, ANTHROPIC_MODEL: "m" });
      assert.equal(statSync(settingsFile).mode & 0o777, 0o600);

      // A ".env" file keeps the user's other lines and ends in a line feed.
      mkdirSync(join(t.home, "app"));
      writeFileSync(join(t.home, "app/.env"), "MINE=1\nANTHROPIC_MODEL=old\n");
      await panel.routes(proxy("~/app/.env"));
      await openCli(page, { cli: "claude", target: { kind: "explorer", path: t.home } });
      await waitFor(() => readFileSync(join(t.home, "app/.env"), "utf8").includes("ANTHROPIC_AUTH_TOKEN"), "the .env file");
      const env = readFileSync(join(t.home, "app/.env"), "utf8");
      assert.equal(env, `ANTHROPIC_AUTH_TOKEN=sk-proxy-1\nANTHROPIC_BASE_URL=${panel.plain}/ai/anthropic\nANTHROPIC_MODEL=own\nMINE=1\n`);

      // Paths outside the home, or of another kind of file: nothing is written.
      writeFileSync(join(t.home, ".bashrc"), "# mine\n");
      for (const path of ["~/.bashrc", "/etc/velkor-e2e.json", "~/../velkor-e2e.json"]) {
        await panel.routes(proxy(path));
        const tabs = await page.locator(".vk-tab").count();
        await openCli(page, { cli: "claude", target: { kind: "explorer", path: t.home } });
        await waitFor(async () => (await page.locator(".vk-tab").count()) === tabs + 1, `the tab for ${path}`);
      }
      assert.equal(readFileSync(join(t.home, ".bashrc"), "utf8"), "# mine\n");
      assert.ok(!existsSync("/etc/velkor-e2e.json"));
      assert.ok(!existsSync(join(dirname(t.home), "velkor-e2e.json")));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Provisioning: an agent tab on an SSH target writes the host's file over SSH first, then opens",
    async run(s) {
      const sshd = await startSshd(s);
      const t = toolsHome(s);
      const panel = await startFakePanel(s);
      const host = await s.startHost({ env: t.env });
      const { page, errors } = await pageOn(s, host, { panel: { url: panel.plain, key: "sk-proxy-2" } });
      const saved = await saveFixtureConnection(page, sshd, { auth: "password", defaultPath: "/tmp" });
      const id = saved?.id ?? (await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections")))[0].id;
      await panel.routes([
        {
          method: "GET",
          path: "/api/v2.0/AiCli/GetCliProxyConfig",
          status: 200,
          body: { isSuccess: true, returnObject: { tool: { name: "ClaudeCodeCLI", configFilePath: "~/.claude/settings.json", envVars: { EXTRA: "1" } }, providers: [] } },
        },
      ]);
      await openCli(page, { cli: "claude", target: { kind: "ssh", id }, modelId: "m2" });
      const tab = page.locator(".vk-tab", { hasText: "Claude Code - fixture" });
      await tab.waitFor();
      const file = join(sshd.home, ".claude/settings.json");
      const written = JSON.parse(readFileSync(file, "utf8"));
      assert.deepEqual(written.env, { EXTRA: "1", ANTHROPIC_AUTH_TOKEN: "sk-proxy-2", ANTHROPIC_BASE_URL: `${panel.plain}/ai/anthropic`, ANTHROPIC_MODEL: "m2" });
      assert.equal(statSync(file).mode & 0o777, 0o600);

      // The new-terminal dialog's SSH Create: the host's ".env" written first, then the tab.
      await panel.routes([
        { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", status: 200, body: { isSuccess: true, returnObject: { tool: { name: "ClaudeCodeCLI", model: "own", configFilePath: "~/proj/.env" }, providers: [] } } },
      ]);
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("open-new-terminal-dialog")));
      await page.getByText("Remote server").click();
      await page.locator("#vk-new-term-server").selectOption(String(id));
      await page.getByRole("button", { name: "Claude Code", exact: true }).click();
      await page.getByRole("button", { name: "Create" }).click();
      await waitFor(async () => (await tab.count()) === 2, "the dialog's tab");
      assert.equal(readFileSync(join(sshd.home, "proj/.env"), "utf8"), `ANTHROPIC_AUTH_TOKEN=sk-proxy-2\nANTHROPIC_BASE_URL=${panel.plain}/ai/anthropic\nANTHROPIC_MODEL=own\n`);

      // A deleted connection: the error toast, and no tab.
      const before = await page.locator(".vk-tab").count();
      await openCli(page, { cli: "claude", target: { kind: "ssh", id: 9999 } });
      await page.locator(".vk-toast, [role=alert]", { hasText: "SSH connection 9999 not found" }).first().waitFor();
      assert.equal(await page.locator(".vk-tab").count(), before);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "MCP panel: the real installer registers a client, the panel's lists start with one automatic entry, edits and Quick Add",
    async run(s) {
      const t = toolsHome(s);
      mkdirSync(join(t.home, ".codex"));
      const panel = await startFakePanel(s);
      await panel.routes([
        {
          method: "GET",
          path: "/api/v2/AiCli/GetSettings",
          status: 200,
          body: {
            isSuccess: true,
            returnObject: [
              {
                name: "ClaudeCodeCLI",
                displayName: "Claude Code",
                enabled: true,
                mcpServers: [
                  { name: "pandrel", displayName: "old", enabled: false, transportType: "stdio", command: "node", arguments: ["/old.mjs"], environment: { PANDREL_API_KEY: "stale" } },
                  { name: "github", displayName: "GitHub", enabled: true, transportType: "stdio", command: "npx", arguments: ["-y", "gh-mcp"], environment: { TOKEN: "t1" } },
                ],
              },
            ],
          },
        },
        { method: "GET", path: "/api/v2/AiCli/GetMcpPresets", status: 200, body: { isSuccess: true, returnObject: [{ name: "fs", displayName: "Filesystem", enabled: true, transportType: "stdio", command: "npx", arguments: ["fs-mcp"] }] } },
        { method: "POST", path: "/api/v2/AiCli/SaveMcpServers", status: 200, body: { isSuccess: true } },
      ]);
      const host = await s.startHost({ env: t.env });
      const { page, errors } = await pageOn(s, host, { panel: { url: panel.plain, key: "sk-mcp-1" } });
      await page.locator("[data-testid=activity-bar] [data-panel=mcp]").click();
      const mcp = page.getByTestId("mcp-panel");
      await mcp.waitFor();

      // The real installer: Codex's config is written, and the line shows the tick.
      const codex = mcp.locator("[data-client=codex]");
      await codex.waitFor();
      await codex.getByTestId("client-apply").click();
      await waitFor(async () => (await codex.getByTestId("client-apply").innerText()) === "✓", "the tick");
      assert.match(readFileSync(join(t.home, ".codex/config.toml"), "utf8"), /\[mcp_servers\.tarnix-mcp\]/);
      assert.equal(await codex.getByTestId("client-status").innerText(), "Registered");
      await mcp.getByTestId("register-opencode").click();
      await waitFor(async () => (await page.getByTestId("mcp-toast").textContent().catch(() => "")).startsWith("Registered Tarnix MCP → "), "the opencode toast");
      const named = (await page.getByTestId("mcp-toast").textContent()).slice("Registered Tarnix MCP → ".length);
      assert.ok(existsSync(named) && named.endsWith("/opencode/opencode.json"), named);

      // One automatic entry, first, with the address and key of now.
      const entries = mcp.getByTestId("mcp-entry");
      await waitFor(async () => (await entries.count()) === 2, "two entries");
      assert.deepEqual(await entries.evaluateAll((els) => els.map((e) => e.getAttribute("data-entry"))), ["pandrel", "github"]);
      assert.match(await entries.first().innerText(), /Pandrel MCP \(auto\)[\s\S]*node .*\/mcp\/pandrel-mcp\.mjs/);

      // Edited with the arguments cleared and a blank environment key: both kept and dropped.
      await panel.clearLog();
      await entries.nth(1).getByRole("button", { name: "Edit" }).click();
      const editor = page.getByTestId("mcp-editor");
      await editor.getByTestId("mcp-arguments").fill("");
      await editor.getByRole("button", { name: "Add", exact: true }).click();
      await editor.locator("[data-testid=mcp-env] .vk-mcp-row").last().locator("input").last().fill("lost");
      await editor.getByTestId("mcp-editor-save").click();
      await editor.waitFor({ state: "detached" });
      const saved = (await panel.log()).filter((e) => e.path === "/api/v2/AiCli/SaveMcpServers");
      assert.equal(saved.length, 1);
      const body = JSON.parse(saved[0].body);
      assert.equal(body.toolName, "ClaudeCodeCLI");
      assert.deepEqual(body.mcpServers[0].environment, { PANDREL_URL: panel.plain, PANDREL_API_KEY: "sk-mcp-1" });
      assert.deepEqual(body.mcpServers[1].arguments, ["-y", "gh-mcp"]);
      assert.deepEqual(body.mcpServers[1].environment, { TOKEN: "t1" });

      // Quick Add twice: the second is refused before anything is sent.
      await panel.clearLog();
      await mcp.getByTestId("mcp-presets").getByRole("button", { name: "Filesystem" }).click();
      await waitFor(async () => (await entries.count()) === 3, "the preset added");
      await mcp.getByTestId("mcp-presets").getByRole("button", { name: "Filesystem" }).click();
      await waitFor(async () => (await page.getByTestId("mcp-toast").textContent().catch(() => "")) === "Already exists", "the refusal");
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await panel.log()).filter((e) => e.path === "/api/v2/AiCli/SaveMcpServers").length, 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "CLI Tools: the real npm installs Codex, whose version and sign-in show, and a re-probe finds it",
    async run(s) {
      // Codex warns on every run whose home lies under the system's temporary folder (TMPDIR, else
      // /tmp), and its version check would read that warning first. A user's home does not lie
      // there, so this one gets a temporary folder of its own beside it, wherever the build is.
      const t = toolsHome(s, { under: dirname(s.options.testhost) });
      const tmp = join(dirname(t.home), "tmp");
      mkdirSync(tmp);
      const prefix = join(t.home, ".npm-global");
      writeFileSync(join(t.home, ".npmrc"), `prefix=${prefix}\n`);
      const login = 'export PATH="$HOME/.npm-global/bin:$HOME/fakebin:$PATH"\n';
      writeFileSync(join(t.home, ".profile"), login);
      writeFileSync(join(t.home, ".zprofile"), login);
      // npm's cache stays in the build folder, so a later run installs from it.
      const cache = join(dirname(s.options.testhost), "npm-cache");
      const host = await s.startHost({ env: { ...t.env, npm_config_cache: cache, TMPDIR: tmp } });
      const { page, errors } = await pageOn(s, host);
      await openSettingsTab(page, "cli-tools");
      await waitFor(async () => (await page.locator("[data-tool]").count()) === 18 && !(await page.getByTestId("cli-tools-cancel").isVisible()), "the first check");
      await page.locator("[data-tool=codex] [data-testid=tool-install]").click();
      await waitFor(async () => (await page.getByTestId("cli-tools-toast").textContent().catch(() => "")) === "codex installed successfully", "the install", 75000);
      const printed = execFileSync(join(prefix, "bin/codex"), ["--version"], { env: { ...process.env, HOME: t.home, TMPDIR: tmp }, encoding: "utf8" });
      const version = /\d+\.\d+\.\d+/.exec(printed)[0];
      await waitFor(async () => (await rowStatus(page, "codex")).includes(version), "codex's version");
      assert.match(await rowStatus(page, "codex"), /• Login required/);

      execFileSync(join(prefix, "bin/codex"), ["login", "--with-api-key"], { env: { ...process.env, HOME: t.home, TMPDIR: tmp }, input: "sk-e2e-login\n", timeout: 30000 });
      await page.getByTestId("cli-tools-refresh").click();
      await waitFor(async () => (await rowStatus(page, "codex")).includes("• Signed in"), "the sign-in");
      assert.equal(await page.locator("[data-tool=codex] [data-testid=tool-auth]").getAttribute("title"), "~/.codex/auth.json");

      await openSettingsTab(page, "ai-agents");
      await page.getByTestId("reprobe").click();
      const row = page.locator("[data-testid=contract-row][data-agent=codex] [data-testid=contract-version]");
      await waitFor(async () => (await row.innerText().catch(() => "")).includes(version), "the re-probed version", 60000);
      assert.deepEqual(errors, []);
    },
  },
  {
    // Runs for real only in a network namespace of its own (CTest's e2e_agent_tools, through
    // netns.sh), where the pinned Claude Code reaches nothing but the loopback interface.
    name: "Provisioning: the real Claude Code reaches the panel's proxy with the key and model written for it",
    async run(s) {
      // /proc/net/dev lists the interfaces of the namespace this process is in.
      const links = readFileSync("/proc/net/dev", "utf8").split("\n").slice(2).map((l) => l.split(":")[0].trim()).filter(Boolean);
      if (links.some((n) => n !== "lo")) {
        console.log("  (not in a network namespace of its own: run through tests/e2e/netns.sh)");
        return;
      }
      const t = toolsHome(s);
      symlinkSync(claudeCodeOf(s.options.testhost), join(t.home, ".local/bin/claude"));
      const panel = await startFakePanel(s);
      const api = await messagesApi(s, [{ match: "any", blocks: [{ text: "hello from the proxy" }] }]);
      // One address for the panel: its AI proxy's Anthropic path goes to the scripted API.
      const front = createServer((req, res) => {
        const toApi = req.url.startsWith("/ai/anthropic/");
        const target = new URL(toApi ? req.url.slice("/ai/anthropic".length) : req.url, toApi ? api.url : panel.plain);
        const out = httpRequest(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (r) => {
          res.writeHead(r.statusCode, r.headers);
          r.pipe(res);
        });
        out.on("error", () => res.destroy());
        req.pipe(out);
      });
      await new Promise((r) => front.listen(0, "127.0.0.1", r));
      s.defer(() => new Promise((r) => (front.closeAllConnections(), front.close(r))));
      const frontUrl = `http://127.0.0.1:${front.address().port}`;
      await panel.routes([
        { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", status: 200, body: { isSuccess: true, returnObject: { tool: { name: "ClaudeCodeCLI", model: "own", envVars: {}, configFilePath: "~/.claude/settings.json" }, providers: [] } } },
      ]);
      const host = await s.startHost({ env: t.env });
      const { page, errors } = await pageOn(s, host, { panel: { url: frontUrl, key: "sk-proxy-real" } });
      await openCli(page, { cli: "claude", target: { kind: "explorer", path: t.home }, modelId: "claude-sonnet-4-5" });
      await page.locator(".vk-tab", { hasText: "Claude Code" }).first().waitFor();
      await waitFor(() => existsSync(join(t.home, ".claude/settings.json")), "the written settings");
      // Not a synchronous run: the proxy in front answers from this very process.
      const { stdout: out } = await promisify(execFile)(join(t.home, ".local/bin/claude"), ["-p", "hi"], {
        cwd: t.home,
        env: { PATH: process.env.PATH, HOME: t.home, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1", DISABLE_AUTOUPDATER: "1" },
        encoding: "utf8",
        timeout: 60000,
      });
      assert.match(out, /hello from the proxy/);
      const sent = api.requests();
      assert.ok(sent.length >= 1);
      assert.equal(sent.at(-1).model, "claude-sonnet-4-5");
      const log = readFileSync(api.log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
      assert.ok(log.some((r) => r.url.startsWith("/v1/messages") && r.headers.authorization === "Bearer sk-proxy-real"), JSON.stringify(log.map((r) => r.headers)));
      assert.deepEqual(errors, []);
    },
  },
];
