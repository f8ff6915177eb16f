// Cross-AI runs against the stand-in control panel and model server, and with the stand-in
// agent as a local engine: rounds to approval, failures by kind, a stop while an answer is held,
// a reload mid-run, and what the saved history keeps.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { settingsRow, tempDir } from "./harness.mjs";
import { waitFor } from "./routing.mjs";
import { openLeftPanel, startModels, startPanel, toolPage } from "./tool_fakes.mjs";

const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");
const KEYS = { openai: "sk-openai-secret", anthropic: "sk-ant-secret", mistral: "sk-mistral-secret" };
const PROVIDERS = [
  { provider: "openai", models: [{ id: "gpt-x", name: "GPT X" }] },
  { provider: "anthropic", models: [{ id: "claude-x", name: "Claude X" }] },
  { provider: "mistral", models: [{ id: "mist-1", name: "Mist" }] },
];

async function crossAiPage(s, replies, { settings = {}, env = {} } = {}) {
  const cp = await startPanel(s);
  await cp.setState({ providers: PROVIDERS, keys: KEYS });
  const models = await startModels(s, replies);
  const { page, host, errors } = await toolPage(s, { endpoints: { openai: models.base, anthropic: models.base }, panel: cp.base, settings, env });
  await openLeftPanel(page, "cross-ai");
  const view = page.locator("[data-panel-content=cross-ai]").getByTestId("cross-ai-view");
  await view.waitFor();
  return { page, host, errors, view, models, cp };
}

async function slot(view, which, { provider, cli }) {
  const box = view.locator(`[data-slot="crossai:${which}"]`);
  if (cli) {
    await box.getByLabel("Source").selectOption("cli");
    // Source, then the engine.
    await box.locator("select").nth(1).selectOption(cli);
    return;
  }
  await box.getByLabel("Source").selectOption("cloud");
  // The provider list comes from the control panel a moment after the view opens.
  await waitFor(async () => (await box.getByLabel("Provider").locator(`option[value="${provider}"]`).count()) === 1, `provider ${provider}`);
  await box.getByLabel("Provider").selectOption(provider);
}

async function startRun(view, { worker, reviewer, task = "Write a haiku about CI", rounds = 3, context = null }) {
  await view.getByTestId("cross-ai-setup").waitFor();
  await slot(view, "worker", worker);
  await slot(view, "reviewer", reviewer);
  await view.getByLabel("Task").fill(task);
  await view.getByLabel("Max Rounds").fill(String(rounds));
  if (context) {
    await view.getByLabel("Context").check();
    await view.getByPlaceholder("Paste read-only context (files, git diff)…").fill(context);
  }
  await view.getByRole("button", { name: "Start" }).click();
  return view.getByTestId("cross-ai-run");
}

const runStatus = (card, status) => card.page().waitForFunction(
  ({ status }) => document.querySelector("[data-panel-content=cross-ai] [data-testid=cross-ai-run]")?.getAttribute("data-run-status") === status,
  { status },
);

function walk(value, visit) {
  if (Array.isArray(value)) value.forEach((v) => walk(v, visit));
  else if (value && typeof value === "object") for (const [k, v] of Object.entries(value)) (visit(k, v), walk(v, visit));
}
const SECRET = (k) => /apikey|api_key|api-key|token|authorization|secret|password/i.test(k) || k.toLowerCase() === "key";

export const tests = [
  {
    name: "a Worker on openai and a Reviewer on anthropic run three rounds to approval, each side with its own headers, and the history keeps no secret",
    async run(s) {
      const replies = [
        { match: "chat", blocks: [{ text: "draft one" }] },
        { match: "chat", blocks: [{ text: "draft two" }] },
        { match: "chat", blocks: [{ text: "draft three" }] },
        { blocks: [{ text: "verdict: revise\nAdd a season word." }] },
        { blocks: [{ text: "Better, but the rhythm is off." }] },
        { blocks: [{ text: "VERDICT: APPROVE\nGood haiku." }] },
      ];
      const { page, host, errors, view, models } = await crossAiPage(s, replies);
      const card = await startRun(view, { worker: { provider: "openai" }, reviewer: { provider: "anthropic" }, context: "CONTEXT-TEXT-4711" });
      await runStatus(card, "completed");
      await card.getByTestId("run-final").getByText("Approved", { exact: true }).waitFor();
      assert.equal(await card.locator("[data-round='2'] [data-no-verdict]").innerText(), "No verdict");
      assert.equal(await card.locator("[data-round='3'] [data-verdict=approve]").innerText(), "Approve");
      assert.equal(await card.locator("[data-round='3'] [data-side=worker] .vk-tool-text").innerText(), "draft three");

      const reqs = models.requests();
      const chat = reqs.filter((r) => r.url === "/v1/chat/completions");
      const messages = reqs.filter((r) => r.url === "/v1/messages");
      assert.equal(chat.length, 3);
      assert.equal(messages.length, 3);
      for (const r of chat) assert.equal(r.headers.authorization, `Bearer ${KEYS.openai}`);
      for (const r of messages) {
        assert.equal(r.headers["x-api-key"], KEYS.anthropic);
        assert.equal(r.headers["anthropic-version"], "2023-06-01");
        assert.equal(r.headers.authorization, undefined);
      }
      const round2 = JSON.parse(chat[1].body);
      assert.equal(round2.max_tokens, 4096);
      assert.equal(JSON.parse(messages[0].body).max_tokens, 4096);
      const lastUser = round2.messages.at(-1);
      assert.equal(lastUser.role, "user");
      assert.ok(lastUser.content.includes("--- Reviewer advice ---\nverdict: revise\nAdd a season word.\n"), lastUser.content);
      assert.ok(round2.messages[0].content.includes("Read-only context (do not modify files):\nCONTEXT-TEXT-4711"));

      const saved = settingsRow(host.dbFile, "crossAIRuns");
      const keys = [];
      walk(JSON.parse(saved), (k) => keys.push(k));
      assert.deepEqual(keys.filter(SECRET), []);
      for (const secret of [...Object.values(KEYS), "panel-key", "CONTEXT-TEXT-4711"]) assert.ok(!saved.includes(secret), secret);
      assert.equal(JSON.parse(saved)[0].contextLabel, "context");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "failures by kind: 429 offers Retry, 401 offers Open settings, and an unknown provider fails as configuration with no request",
    async run(s) {
      const replies = [
        { match: "chat", status: 429 },
        { match: "chat", status: 401 },
      ];
      const { page, errors, view, models, cp } = await crossAiPage(s, replies);
      let card = await startRun(view, { worker: { provider: "openai" }, reviewer: { provider: "anthropic" } });
      await runStatus(card, "error");
      const error = card.getByTestId("run-error");
      assert.equal(await error.getAttribute("data-kind"), "rate_limit");
      await error.getByText("Rate limited (429)").waitFor();
      await error.getByRole("button", { name: "Retry" }).click();
      await card.locator("[data-testid=run-error][data-kind=auth]").waitFor();
      await card.getByTestId("run-error").getByText("Auth failed (401) — check provider key").waitFor();
      await card.getByTestId("run-error").getByRole("button", { name: "Open settings" }).waitFor();
      const before = models.requests().length;

      await view.getByRole("button", { name: "New run" }).click();
      card = await startRun(view, { worker: { provider: "mistral" }, reviewer: { provider: "anthropic" } });
      await card.locator("[data-testid=run-error][data-kind=config]").getByText("No API address for provider mistral").waitFor();
      assert.equal(models.requests().length, before, "nothing sent for an unknown provider");
      assert.ok(!(await cp.log()).some((r) => r.path.includes("provider=mistral")), "its key is not asked for");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Stop during a held answer pauses the run and cancels its round, the late answer changes nothing, and a reload mid-run shows it paused",
    async run(s) {
      const held = join(tempDir("velkor-e2e-hold-"), "release");
      const replies = [
        { match: "chat", blocks: [{ text: "late draft" }], hold: held },
        { match: "chat", blocks: [{ text: "second held" }], hold: `${held}-2` },
      ];
      const { page, host, errors, view, models } = await crossAiPage(s, replies);
      let card = await startRun(view, { worker: { provider: "openai" }, reviewer: { provider: "anthropic" } });
      await waitFor(() => models.requests().length === 1, "the Worker's request");
      await card.getByRole("button", { name: "Stop" }).click();
      await runStatus(card, "paused");
      await card.locator("[data-round='1'][data-round-status=cancelled]").waitFor();
      await card.getByText("Stopped. The provider request may still complete on the provider's side; its result is discarded.").waitFor();
      writeFileSync(held, "");
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(await card.getAttribute("data-run-status"), "paused");
      assert.equal(await card.getByText("late draft").count(), 0);

      await view.getByRole("button", { name: "New run" }).click();
      card = await startRun(view, { worker: { provider: "openai" }, reviewer: { provider: "anthropic" }, task: "Second task" });
      await waitFor(() => models.requests().length === 2, "the second Worker request");
      await runStatus(card, "running");
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "crossAIRuns"))[0]?.status === "running", "the running run saved");
      await page.reload();
      await openLeftPanel(page, "cross-ai");
      const again = page.locator("[data-panel-content=cross-ai] [data-testid=cross-ai-run]");
      await runStatus(again, "paused");
      await again.locator("[data-round='1'][data-round-status=cancelled]").waitFor();
      writeFileSync(`${held}-2`, "");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "an eleventh run leaves ten in the saved history",
    async run(s) {
      const old = Array.from({ length: 10 }, (_, i) => ({ id: `cross-ai-${i + 1}`, agentA: {}, agentB: {}, task: `old ${i}`, cwd: "/", maxRounds: 1, currentRound: 1, status: "completed", rounds: [], messages: [] }));
      const { host, errors, view } = await crossAiPage(s, [], { settings: { crossAIRuns: old } });
      // The newest saved run is shown first.
      await view.getByTestId("cross-ai-run").waitFor();
      await view.getByRole("button", { name: "New run" }).click();
      const card = await startRun(view, { worker: { provider: "mistral" }, reviewer: { provider: "openai" }, task: "the eleventh" });
      await runStatus(card, "error");
      await waitFor(() => JSON.parse(settingsRow(host.dbFile, "crossAIRuns"))[0]?.task === "the eleventh", "the new run saved");
      const saved = JSON.parse(settingsRow(host.dbFile, "crossAIRuns"));
      assert.equal(saved.length, 10);
      assert.ok(!saved.some((r) => r.task === "old 9"), "the oldest went");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a Local CLI Worker runs the stand-in agent as OpenCode in the explorer's folder with the Worker instruction first; a silent one is a provider error",
    async run(s) {
      const home = tempDir("velkor-e2e-crossai-home-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      mkdirSync(join(home, ".local/bin"), { recursive: true });
      symlinkSync(FAKE_AGENT, join(home, ".local/bin/opencode"));
      const root = join(home, "project");
      mkdirSync(root);
      const scenario = join(home, "scenario.jsonl");
      const text = (t) => JSON.stringify({ type: "text", timestamp: 1, sessionID: "ses_x", part: { id: "prt_1", sessionID: "ses_x", messageID: "msg_1", type: "text", text: t, time: { start: 1, end: 1 } } });
      writeFileSync(scenario, `${text("VERDICT: APPROVE\nAll done.")}\n`);
      const log = join(home, "fake.log");
      const { view, errors } = await crossAiPage(s, [], { settings: { lastCwd: root }, env: { HOME: home, FAKE_SCENARIO: scenario, FAKE_LOG: log, PATH: `${home}/.local/bin:${process.env.PATH}` } });
      let card = await startRun(view, { worker: { cli: "opencode" }, reviewer: { cli: "opencode" }, rounds: 1 });
      await runStatus(card, "completed");
      // The log's records: name, folder, argument count, then the arguments.
      const fields = readFileSync(log, "utf8").split("\0");
      const records = [];
      for (let i = 0; i + 2 < fields.length; ) {
        const n = Number(fields[i + 2]);
        records.push({ name: fields[i], cwd: fields[i + 1], args: fields.slice(i + 3, i + 3 + n) });
        i += 3 + n;
      }
      // OpenCode reads its prompt on standard input, which the stand-in keeps beside its log.
      const inputs = existsSync(`${log}.stdin`) ? readFileSync(`${log}.stdin`, "utf8").split("\0").slice(0, -1) : [];
      const runs = records.filter((r) => r.name === "opencode" && r.args.includes("run"));
      const turns = inputs.filter((p) => p.includes("--- Conversation ---"));
      assert.equal(turns.length, 2, JSON.stringify({ records, inputs }));
      assert.equal(runs.length, 2, JSON.stringify(records));
      assert.equal(runs[0].cwd, root);
      const message = turns[0];
      assert.ok(message.startsWith("You are the Worker agent.") && message.includes("--- Conversation ---\nUser:\nWrite a haiku about CI"), message);
      assert.ok(turns[1].startsWith("You are the Reviewer agent."));

      writeFileSync(scenario, "");
      await view.getByRole("button", { name: "New run" }).click();
      card = await startRun(view, { worker: { cli: "opencode" }, reviewer: { cli: "opencode" }, rounds: 1 });
      await card.locator("[data-testid=run-error][data-kind=provider]").getByText("opencode returned no assistant text").waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
