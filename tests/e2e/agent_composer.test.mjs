// The chat's composer in a real browser against the test host: the model picker over the cached
// control-panel providers and the agent's own list (a failure's text, a typed id), files
// attached through the dialog and read by the stand-in agent by path, pasted images numbered
// and removed, the slash commands, compaction, export, and dictation through Chromium's fake
// microphone. The stand-in agent (tests/fixtures/agents/bin/fake-agent) plays the agents.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";

import { fakeAgentCalls, fakeAgentInputs, recordToasts, standInsOnHost } from "./agents.mjs";
import { saveSettings, screenshots, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");

// OpenCode's stream of a turn that answers `text` in session ses_c.
function answerTurn(text) {
  const part = (extra) => ({ sessionID: "ses_c", messageID: "msg_1", ...extra });
  return [
    { type: "step_start", timestamp: 1, sessionID: "ses_c", part: part({ id: "prt_0", type: "step-start" }) },
    { type: "text", timestamp: 2, sessionID: "ses_c", part: part({ id: "prt_1", type: "text", text, time: { start: 2, end: 2 } }) },
    { type: "step_finish", timestamp: 3, sessionID: "ses_c", part: part({ id: "prt_2", type: "step-finish", reason: "stop" }) },
  ]
    .map((o) => JSON.stringify(o))
    .join("\n");
}

const agentCalls = fakeAgentCalls;

function composerHome(s) {
  const home = tempDir("velkor-e2e-composer-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  for (const name of ["opencode", "claude", "gemini"]) symlinkSync(FAKE_AGENT, join(home, ".local/bin", name));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  const scenario = join(home, "scenario.jsonl");
  writeFileSync(scenario, `${answerTurn("Summary: the goal was X.")}\n`);
  return { home, repo, scenario, log: join(home, "agent.log") };
}

async function composerPage(s, where, { settings = {}, device = {} } = {}) {
  const host = await s.startHost({ env: { HOME: where.home, FAKE_SCENARIO: where.scenario, FAKE_LOG: where.log } });
  const context = await s.launchBrowser(device);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const route = await routeCommands(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  const file = join(where.home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: where.repo }] }));
  const rows = {
    workspaces: JSON.stringify([{ path: file, name: "team", mainDirectory: where.home, folders: [{ path: where.repo }] }]),
    viewMode: "agentic",
    ...settings,
  };
  await saveSettings(page, rows);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=chat-prompt]:enabled").waitFor({ timeout: 20000 });
  return { host, page, errors, route };
}

const row = (host, key) => settingsRow(host.dbFile, key);

// The focused element's attribute, or its text without one named.
const focused = (page, attr) => page.evaluate((a) => (a ? document.activeElement?.getAttribute(a) : document.activeElement?.textContent) ?? null, attr ?? null);

// The RGBA pixels of a PNG file (8-bit RGBA, any of the five row filters).
function pngPixels(file) {
  const buf = readFileSync(file);
  assert.equal(buf.subarray(1, 4).toString(), "PNG");
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.subarray(at + 4, at + 8).toString();
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
    }
    if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][f];
      out[y * stride + x] = (v + pred) & 0xff;
    }
  }
  return { width, height, rgba: [...out] };
}

export const tests = [
  {
    name: "composer: efforts fold into one model, the choice is stored, a failed list shows its text and a typed id is saved",
    async run(s) {
      const where = composerHome(s);
      const providers = JSON.stringify([{ provider: "acme", models: [{ id: "m-low" }, { id: "m-high" }] }]);
      const { host, page, errors } = await composerPage(s, where, {
        settings: { localAiProviders: providers, aiCodingAgentType: "claude", agentChatVisibility: JSON.stringify({ claude: true, gemini: true }) },
      });
      // The permission modes promise no approvals: runs follow the tool policy, and say so.
      const chip = page.getByTestId("permission-chip");
      assert.match(await chip.getAttribute("title"), /Agent Tool Policy/);
      await chip.click();
      const permMenu = page.getByRole("menu", { name: "Permission mode" });
      await permMenu.getByText(/Runs follow the Agent Tool Policy/).waitFor();
      await permMenu.getByRole("menuitemradio", { name: "Approve for me" }).click();
      await waitFor(() => row(host, "agentPermissionMode") === "approve", "the mode saved");
      assert.equal(await chip.innerText(), "Approve for me");

      await page.getByTestId("model-button").click();
      const picker = page.getByTestId("model-picker");
      const group = picker.locator(".vk-model-group", { has: page.locator(".vk-model-group-head", { hasText: "acme" }) });
      await group.waitFor();
      assert.equal(await group.locator(".vk-model-entry").count(), 1);
      assert.equal((await group.locator(".vk-model-efforts").innerText()).trim(), "low · high");
      await group.locator(".vk-model-entry").click();
      await waitFor(() => row(host, "aiCodingModel") === "m" && row(host, "aiCodingVariant") === "low" && row(host, "aiCodingProvider") === "acme", "model m, variant low");
      assert.equal(await picker.count(), 0, "the picker closed");

      // Gemini has no model list: its text, a field for the name, and the typed id is kept.
      await page.getByTestId("agent-chip").click();
      await page.getByRole("menu", { name: "Select Agent" }).getByRole("menuitemradio", { name: "Gemini CLI" }).click();
      await page.getByTestId("model-button").click();
      await picker.getByText("Gemini CLI does not expose a model list; type the model name", { exact: false }).waitFor();
      await page.getByTestId("model-typed").fill("gemini-2.5-pro");
      await page.getByTestId("model-typed").press("Enter");
      await waitFor(() => row(host, "aiCodingModel") === "gemini-2.5-pro", "the typed model");
      assert.equal(await page.getByTestId("model-button").innerText(), "gemini-2.5-pro");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "composer: an attached file reaches the agent by its path, images paste numbered, /co runs the highlighted command, /compact and /export act",
    async run(s) {
      const where = composerHome(s);
      const dir = join(where.home, "files");
      mkdirSync(dir);
      const attached = join(dir, "a b#c.txt");
      writeFileSync(attached, "attached text\n");
      const { page, errors, route } = await composerPage(s, where, { settings: { aiCodingAgentType: "opencode" } });
      const toasts = await recordToasts(page);
      const promptBox = page.getByTestId("chat-prompt");

      route.answers.push([attached]);
      await page.getByTestId("attach-button").click();
      await page.getByTestId("attachment-chip").filter({ hasText: "a b_c.txt" }).waitFor();
      assert.equal(await promptBox.inputValue(), "[file 1]");
      await promptBox.fill("read [file 1]");
      await promptBox.press("Enter");
      await page.locator(".vk-r-assistant", { hasText: "Summary: the goal was X." }).waitFor({ timeout: 30000 });
      const run = agentCalls(where.log).find((c) => c.name === "opencode" && c.argv.includes("run"));
      // OpenCode gets its prompt on standard input.
      const said = [...(run?.argv ?? []), ...fakeAgentInputs(where.log)];
      assert.ok(run && said.some((a) => a.includes(`read [file ${attached}]`)), JSON.stringify(said));
      assert.equal(await page.getByTestId("attachment-chip").count(), 0, "the chips went with the prompt");

      // Two pasted images; removing the second keeps the first one's token and its file.
      const rgba = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128];
      await page.evaluate((px) => window.__VLKR__.invoke("plugin:clipboard-manager|write_image", { rgba: px, width: 2, height: 2 }), rgba);
      const paste = () =>
        promptBox.evaluate((el) => {
          const dt = new DataTransfer();
          const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
          dt.items.add(new File([png], "pasted.png", { type: "image/png" }));
          el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
        });
      await paste();
      await page.locator('[data-testid=image-chip][data-n="1"]').waitFor();
      await paste();
      await page.locator('[data-testid=image-chip][data-n="2"]').waitFor();
      assert.equal(await promptBox.inputValue(), "[image 1] [image 2]");
      await page.locator('[data-testid=image-chip][data-n="2"] button').click();
      assert.equal(await promptBox.inputValue(), "[image 1]");
      assert.equal(route.count("save_clipboard_image_local"), 2);
      const firstPath = await page.locator('[data-testid=image-chip][data-n="1"]').getAttribute("title");
      const png = pngPixels(firstPath);
      assert.deepEqual({ width: png.width, height: png.height, rgba: png.rgba }, { width: 2, height: 2, rgba });
      await promptBox.fill("");

      // "/co": /compact and /cost; the highlight moves and Enter runs it, the word goes.
      await promptBox.fill("/co");
      const menu = page.getByTestId("slash-menu");
      assert.deepEqual(await menu.locator(".vk-composer-cmd").allInnerTexts(), ["/compact", "/cost"]);
      await promptBox.press("ArrowDown");
      await promptBox.press("Enter");
      assert.equal(await promptBox.inputValue(), "");
      assert.equal(await menu.count(), 0);
      await waitFor(async () => (await toasts()).some((x) => x.startsWith("Nothing to compact") || / tokens$/.test(x) || x.startsWith("Cost · $")), "the cost toast");
      assert.equal(route.count("cli_compact_session"), 0, "the highlighted row ran, not the first");

      // /compact on a local OpenCode session compacts natively.
      await promptBox.fill("/compact");
      await promptBox.press("Enter");
      await waitFor(() => route.count("cli_compact_session") === 1, "the native compaction");
      const [call] = route.of("cli_compact_session");
      assert.deepEqual(call.args, { agent: "opencode", path: where.repo, sessionId: "ses_c" });

      // /export writes "## role" blocks to the path the save dialog gives.
      const out = join(where.home, "out.md");
      route.answers.push(out);
      await promptBox.fill("/export");
      await promptBox.press("Enter");
      await waitFor(() => existsSync(out), "the exported file");
      const text = readFileSync(out, "utf8");
      assert.ok(text.startsWith("## user\n\nread [file 1]"), text);
      assert.ok(text.includes("## assistant\n\nSummary: the goal was X."), text);
      const [asked] = route.asked.filter((a) => a.cmd === "plugin:dialog|save");
      assert.deepEqual(asked.args.filters, [{ name: "Markdown", extensions: ["md"] }]);
      assert.equal(asked.args.defaultPath, "session.md");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "composer: dictation sends one strict base64 clip with mime and lang and appends the answer; a refused microphone shows the hint",
    async run(s) {
      const where = composerHome(s);
      const fake = { args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"], permissions: ["microphone"] };
      const { page, errors, route } = await composerPage(s, where, { device: fake, settings: { aiCodingAgentType: "opencode" } });
      route.answerWith("speech_transcribe", "heard words");
      const promptBox = page.getByTestId("chat-prompt");
      await promptBox.fill("note:");
      await page.getByTestId("mic-button").click();
      await page.locator('[data-testid=mic-button][aria-pressed="true"]').waitFor();
      await page.waitForTimeout(3500);
      await page.getByTestId("mic-button").click();
      await waitFor(() => route.count("speech_transcribe") === 1, "the transcription");
      const { args } = route.of("speech_transcribe")[0];
      assert.deepEqual(Object.keys(args), ["args"]);
      assert.deepEqual(Object.keys(args.args).sort(), ["audioBase64", "lang", "mime"]);
      assert.match(args.args.mime, /^audio\/webm/);
      assert.equal(args.args.lang, await page.evaluate(() => navigator.language || "tr-TR"));
      const b64 = args.args.audioBase64;
      assert.match(b64, /^[A-Za-z0-9+/]+={0,2}$/, "padding only at the end");
      assert.ok(Buffer.from(b64, "base64").length > 32 * 1024, `a clip over 32 KiB (${b64.length})`);
      await waitFor(async () => (await promptBox.inputValue()) === "note: heard words", "the answer after a blank");

      // Without the fake prompt's consent the microphone is refused: the hint is shown.
      const refused = await s.launchBrowser({ args: ["--use-fake-device-for-media-stream"] });
      const other = await refused.newPage();
      await other.goto(page.url());
      await waitForInterface(other);
      await other.locator("[data-testid=chat-prompt]:enabled").waitFor({ timeout: 20000 });
      const toasts = await recordToasts(other);
      await other.getByTestId("mic-button").click();
      await waitFor(async () => (await toasts()).some((x) => x.includes("Dictation failed: Allow the microphone")), "the microphone hint");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "composer: on an SSH repository an attached file lands at a random 0600 path on the host, which the host's agent gets; /compact summarizes there and seeds 300 ms later",
    async run(s) {
      const sshd = await startSshd(s);
      const base = join(sshd.home, "repos");
      const hosted = join(base, "hosted");
      execFileSync("git", ["init", "-q", "-b", "main", hosted]);
      // The stand-in as the account's opencode, with its scenario and log given by a wrapper.
      standInsOnHost(sshd, ["opencode"], () => "scenario.jsonl");
      writeFileSync(join(sshd.home, "scenario.jsonl"), `${answerTurn("Read it on the host.")}\n`);
      execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });

      const where = composerHome(s);
      const attached = join(where.home, "a b#c.txt");
      writeFileSync(attached, "bytes for the host\n");
      const host = await s.startHost({ env: { HOME: where.home } });
      const context = await s.launchBrowser();
      await context.clock.install();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const route = await routeCommands(page);
      await page.goto(host.url("/"));
      await waitForInterface(page);
      const id = await saveFixtureConnection(page, sshd, { auth: "key", defaultPath: base });
      const target = JSON.stringify({ kind: "sshRepo", label: "hosted", id, path: hosted });
      await saveSettings(page, { wsTarget: target, aiCodingRepo: `ssh:${id}:${hosted}`, aiCodingAgentType: "opencode", viewMode: "agentic" });
      await page.reload();
      await waitForInterface(page);
      const promptBox = page.locator("[data-testid=chat-prompt]:enabled");
      await promptBox.waitFor({ timeout: 20000 });

      route.answers.push([attached]);
      await page.getByTestId("attach-button").click();
      await page.getByTestId("attachment-chip").filter({ hasText: "a b_c.txt" }).waitFor({ timeout: 20000 });
      const [upload] = route.of("sftp_upload");
      assert.equal(upload.args.localPath, attached);
      assert.equal(upload.args.mode, 0o600);
      const remote = upload.args.remotePath;
      assert.match(remote, /^\/tmp\/velkor_\d+_[0-9a-f]{16}_a b_c\.txt$/);
      s.defer(() => rmSync(remote, { force: true }));
      assert.equal(readFileSync(remote, "utf8"), "bytes for the host\n");
      assert.equal(statSync(remote).mode & 0o777, 0o600);

      await promptBox.fill("read [file 1]");
      await promptBox.press("Enter");
      await page.locator(".vk-r-assistant", { hasText: "Read it on the host." }).waitFor({ timeout: 30000 });
      const calls = agentCalls(join(sshd.home, "agent.log"));
      const said = [...calls.flatMap((c) => c.argv), ...fakeAgentInputs(join(sshd.home, "agent.log"))];
      assert.ok(said.some((a) => a.includes(`read [file ${remote}]`)), JSON.stringify(said));

      // /compact on the host runs the summarizing turn in the session; the new conversation's
      // seed, with the summary the host's agent gave, goes 300 ms after it on the page's clock.
      writeFileSync(join(sshd.home, "scenario.jsonl"), `${answerTurn("Summary: the host goal.")}\n`);
      const toasts = await recordToasts(page);
      const turns = () => route.of("cli_continue_session_ssh").map((c) => c.args);
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      await promptBox.fill("/compact");
      await promptBox.press("Enter");
      await waitFor(() => turns().length === 2, "the summarizing turn");
      // The host's turn named its session, so the summary is asked of that session, the prompt
      // alone: the host's agent holds the conversation.
      assert.equal(turns()[1].sessionId, "ses_c");
      assert.match(turns()[1].message, /^\[compact\] Summarize this conversation[^\n]*$/);
      await waitFor(async () => (await toasts()).includes("Compacted into a new session"), "the compaction's end", 30000);
      await page.waitForTimeout(400);
      await page.clock.runFor(299);
      await page.waitForTimeout(400);
      assert.equal(turns().length, 2, "no seed before 300 ms");
      await page.clock.runFor(1);
      await waitFor(() => turns().length === 3, "the seed");
      assert.equal(turns()[2].message, "Context from the previous session — continue from here:\n\nSummary: the host goal.");
      assert.equal(turns()[2].sessionId, undefined, "the seed starts a new session");
      assert.equal(route.count("cli_compact_session"), 0, "no native compaction on a host");
      await page.clock.resume();
      await page.locator(".vk-r-user", { hasText: "Summary: the host goal." }).waitFor();
      assert.deepEqual(errors, []);
    },
  },

  // -- Antigravity's chips, the welcome's suggestions, the chat header and "More controls"
  {
    name: "composer: Antigravity's auto-approve toggle and badge and its project menu reach the turn, the keyboard staying on the chip used",
    async run(s) {
      const where = composerHome(s);
      mkdirSync(join(where.home, ".gemini"), { recursive: true });
      const beta = join(where.home, "beta");
      writeFileSync(join(where.home, ".gemini/projects.json"), JSON.stringify({ projects: { [where.repo]: "Alpha", [beta]: "Beta" } }));
      const { page, errors, route } = await composerPage(s, where, {
        settings: { aiCodingAgentType: "antigravity", agentChatVisibility: JSON.stringify({ antigravity: true, claude: true }) },
      });
      const chip = page.getByTestId("agy-project-chip");
      await waitFor(async () => (await chip.innerText()) === "Auto (Alpha)", "the project matched to the repository");
      assert.equal(await chip.getAttribute("title"), "Antigravity Project: Auto (Alpha)");

      await chip.click();
      const menu = page.getByRole("menu", { name: "Antigravity Project" });
      const rows = await menu.getByRole("menuitemradio").evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent)));
      assert.deepEqual(rows, [["✓ Auto-Match (Alpha)", "Matched from workspace path"], ["Alpha", where.repo], ["Beta", beta], ["CLI Project (Default)"]]);
      assert.equal(await focused(page), "✓ Auto-Match (Alpha)Matched from workspace path", "the keyboard is in the menu");
      await menu.getByRole("menuitemradio", { name: /^Beta/ }).click();
      assert.equal(await menu.count(), 0);
      assert.equal(await chip.innerText(), "Beta");
      assert.equal(await focused(page, "data-testid"), "agy-project-chip");
      await page.keyboard.press("Enter");
      await menu.waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await menu.count(), 0);
      assert.equal(await focused(page, "data-testid"), "agy-project-chip");

      // The toggle turns the session's auto-approval on; the badge says so and turns it off.
      const toggle = page.getByTestId("auto-approve-toggle");
      const badge = page.getByTestId("auto-approve-badge");
      assert.equal(await toggle.getAttribute("title"), "Auto-approve tools: OFF");
      assert.equal(await badge.count(), 0);
      await toggle.click();
      await badge.waitFor();
      assert.equal(await toggle.getAttribute("aria-pressed"), "true");
      assert.equal(await toggle.getAttribute("title"), "Auto-approve tools: ON (--dangerously-skip-permissions)");
      assert.equal(await badge.innerText(), "Auto-Approve");
      await chip.click();
      await page.screenshot({ path: join(screenshots(s), "composer-antigravity.png") });
      await page.keyboard.press("Escape");
      assert.equal(await badge.getAttribute("title"), "Auto-approve tools enabled for this session (--dangerously-skip-permissions)");
      await badge.click();
      await waitFor(async () => (await badge.count()) === 0, "the badge gone");
      assert.equal(await toggle.getAttribute("aria-pressed"), "false");
      assert.equal(await focused(page, "data-testid"), "auto-approve-toggle", "the keyboard on the toggle, not lost with the badge");

      // On again from the keyboard before the first prompt: the flag waits for the conversation
      // that prompt starts, and the turn gets it with the chosen project's name.
      await page.keyboard.press("Enter");
      await badge.waitFor();
      const kept = await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith("agy:auto-approve:")));
      assert.equal(kept.length, 1, JSON.stringify(kept));
      assert.match(kept[0][0], /^agy:auto-approve:task:/);
      assert.equal(kept[0][1], "true");
      const promptBox = page.getByTestId("chat-prompt");
      await promptBox.fill("check the project");
      await promptBox.press("Enter");
      await waitFor(() => route.count("cli_continue_session") === 1, "the turn");
      const [turn] = route.of("cli_continue_session");
      assert.equal(turn.args.agent, "antigravity");
      assert.equal(turn.args.autoApprove, true);
      assert.equal(turn.args.project, "Beta");
      await page.getByTestId("header-title").filter({ hasText: "check the project" }).waitFor();
      assert.equal(await page.getByTestId("header-agent-chip").innerText(), "Antigravity");
      assert.equal(await badge.count(), 1, "the conversation keeps its flag");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "composer: a suggestion card fills the prompt and takes it back, the header's chips, More controls at a narrow width, in Arabic and the light theme",
    async run(s) {
      const where = composerHome(s);
      const providers = JSON.stringify([{ provider: "acme", models: [{ id: "m-low" }, { id: "m-high" }] }]);
      const { page, errors, host } = await composerPage(s, where, {
        settings: {
          localAiProviders: providers,
          aiCodingAgentType: "claude",
          aiCodingProvider: "acme",
          aiCodingModel: "m",
          aiCodingVariant: "low",
          agentChatVisibility: JSON.stringify({ claude: true, opencode: true }),
        },
      });
      const promptBox = page.getByTestId("chat-prompt");
      const cards = page.getByTestId("suggestions");
      await cards.waitFor();
      assert.equal(await cards.getAttribute("aria-label"), "Suggested prompts");
      assert.deepEqual(await cards.locator(".vk-suggestion-title").allInnerTexts(), ["Explain this codebase", "Fix a bug", "Write tests", "Review my changes"]);
      const card = (id) => cards.locator(`[data-suggestion=${id}]`);
      const fixPrompt = await card("fix").locator(".vk-suggestion-prompt").textContent();
      await card("fix").click();
      assert.equal(await promptBox.inputValue(), fixPrompt);
      assert.equal(await card("fix").getAttribute("aria-pressed"), "true");
      assert.equal(await focused(page, "data-testid"), "chat-prompt");
      await card("fix").click();
      assert.equal(await promptBox.inputValue(), "", "the marked card takes its prompt back");
      assert.equal(await card("fix").getAttribute("aria-pressed"), "false");
      // Typing after a card's prompt makes the text the user's: no mark, the cards step back.
      const testsPrompt = await card("tests").locator(".vk-suggestion-prompt").textContent();
      await card("tests").click();
      await page.keyboard.type(" now");
      assert.equal(await promptBox.inputValue(), `${testsPrompt} now`);
      assert.equal(await card("tests").getAttribute("aria-pressed"), "false");
      assert.match(await cards.getAttribute("class"), /vk-dimmed/);
      // A dimmed card does not replace what the user typed: the click only gives the field the keyboard.
      await page.getByTestId("header-agent-chip").click();
      assert.equal(await card("fix").getAttribute("aria-disabled"), "true");
      // Still a real click of the pointer: the card only says it is not for now.
      await card("fix").click({ force: true });
      assert.equal(await promptBox.inputValue(), `${testsPrompt} now`);
      assert.equal(await focused(page, "data-testid"), "chat-prompt");
      await promptBox.fill("");
      assert.doesNotMatch(await cards.getAttribute("class"), /vk-dimmed/);

      // The header: the agent, and the chosen model while the window is 960 px or wider.
      assert.equal(await page.getByTestId("header-agent-chip").innerText(), "Claude Code");
      await page.getByTestId("header-model-chip").waitFor();
      const modelLabel = await page.getByTestId("model-button").innerText();
      assert.notEqual(modelLabel, "Choose model");
      assert.equal(await page.getByTestId("header-model-chip").innerText(), modelLabel);
      await page.setViewportSize({ width: 900, height: 800 });
      await waitFor(async () => (await page.getByTestId("header-model-chip").count()) === 0, "no model chip below 960 px");

      const ar = JSON.parse(readFileSync(resolve(here, "../../web/src/i18n/locales/ar/agentic.json"), "utf8"));
      const arGit = JSON.parse(readFileSync(resolve(here, "../../web/src/i18n/locales/ar/git.json"), "utf8"));
      const arAi = JSON.parse(readFileSync(resolve(here, "../../web/src/i18n/locales/ar/ai.json"), "utf8"));
      for (const [language, theme] of [
        ["en", "dark"],
        ["ar", "light"],
      ]) {
        if (language === "ar") {
          await page.evaluate(async () => {
            await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: "light" });
            await window.__VLKR__.invoke("save_setting", { key: "language", value: "ar" });
          });
          await page.reload();
          await waitForInterface(page);
          await page.waitForFunction(() => document.documentElement.dir === "rtl" && document.documentElement.dataset.themeType === "light");
          await promptBox.and(page.locator(":enabled")).waitFor({ timeout: 20000 });
        }
        const tr = language === "ar" ? { more: ar.moreControls, repo: arGit.repo, agent: arAi.selectAgent, plan: ar.plan, hint: ar.sugHint } : { more: "More controls", repo: "Repository", agent: "Select Agent", plan: "Plan", hint: "Suggested prompts" };
        await page.setViewportSize({ width: 330, height: 700 });
        // A drawer left open by the wider window is closed, as the user would.
        if (await page.getByTestId("agent-drawer-backdrop").count()) await page.keyboard.press("Escape");
        await waitFor(async () => (await page.getByTestId("agent-chip").count()) === 0, "the agent chip steps aside");
        await page.locator(".vk-chat-controls.vk-compact").waitFor();
        assert.equal(await page.locator(".vk-chat-mode").count(), 0, "the mode lives in More controls");
        assert.equal(await cards.getAttribute("aria-label"), tr.hint);

        const more = page.getByTestId("more-controls");
        await more.click();
        const menu = page.getByRole("menu", { name: tr.more });
        await menu.waitFor();
        assert.deepEqual(await menu.locator(".vk-composer-menu-head").allInnerTexts(), [tr.repo, tr.agent, language === "ar" ? ar.reasoningEffort : "Reasoning effort"]);
        assert.ok(await menu.evaluate((m) => m.contains(document.activeElement)), "the keyboard is in the menu");
        const box = await menu.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 330, `the menu inside the window: ${JSON.stringify(box)}`);
        await page.screenshot({ path: join(screenshots(s), `composer-more-${theme}-${language}.png`) });
        // Up and Down walk the entries, wrapping at the ends.
        const entry = () => page.evaluate(() => document.activeElement?.textContent);
        const first = await entry();
        await page.keyboard.press("ArrowUp");
        assert.equal(await entry(), "High");
        await page.keyboard.press("ArrowDown");
        assert.equal(await entry(), first);
        await page.keyboard.press("Escape");
        assert.equal(await menu.count(), 0);
        assert.equal(await focused(page, "data-testid"), "more-controls");
        await page.keyboard.press("Enter");
        await menu.getByRole("menuitemradio", { name: tr.plan }).click();
        assert.equal(await menu.count(), 0);
        assert.equal(await focused(page, "data-testid"), "more-controls");
        assert.equal(await promptBox.getAttribute("placeholder"), language === "ar" ? ar.analyzePlaceholder : "Analyze code, plan changes (no file modifications)...");
        if (theme === "light") {
          // Readable on the light theme: the cards' titles are dark on the light page.
          const rgb = await cards.locator(".vk-suggestion-title").first().evaluate((el) => getComputedStyle(el).color.match(/\d+/g).slice(0, 3).map(Number));
          assert.ok(rgb.reduce((a, b) => a + b, 0) / 3 < 110, `dark text: ${rgb}`);
        }
        await more.click();
        await menu.getByRole("menuitemradio", { name: language === "ar" ? ar.build : "Build" }).click();
      }
      // Chosen from More controls, the agent is saved as from its chip.
      await page.getByTestId("more-controls").click();
      await page.getByRole("menu", { name: ar.moreControls }).getByRole("menuitemradio", { name: "OpenCode" }).click();
      await waitFor(() => row(host, "aiCodingAgentType") === "opencode", "the agent saved");
      assert.deepEqual(errors, []);
    },
  },
  // -- end Antigravity's chips, suggestions, header and "More controls"
];
