// The control panel's hubs, its conversations in the chat and its terminals, as the user meets
// them: a real SignalR client in the page against the fake panel's hubs (tests/support), the
// page's clock driven by Playwright's.
import assert from "node:assert/strict";
import { join } from "node:path";

import { screenshots, settingsRow, waitForInterface, waitForLine } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { waitFor as waitUntil } from "./routing.mjs";

const KEY = "sk-abc123";

// The hubs' waits are short: polled twice as often as the suite's usual wait.
const waitFor = (test, what, ms = 15000) => waitUntil(test, what, ms, 50);

const quiet = (ms) => new Promise((r) => setTimeout(r, ms));

// The panel's REST answers the chat reads while it loads.
function panelRoutes(extra = []) {
  return [
    ...extra,
    { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
    { method: "GET", path: "/api/v2/AIAgent/GetConversations", body: { isSuccess: true, returnObject: [] } },
  ];
}

// A page on the test host with the panel saved and the chat shown, on Playwright's clock.
async function panelChatPage(s, panel, settings = {}) {
  const host = await s.startHost();
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const console = [];
  page.on("console", (m) => console.push(`${m.type()}: ${m.text()}`));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install();
  await page.goto(host.url());
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, key }) => {
      for (const [k, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key: k, value });
      await window.__VLKR__.invoke("pandrel_api_key_set", { secret: key });
    },
    {
      settings: { panDrelUrl: panel.plain, viewMode: "agentic", aiCodingAgentType: "claude", aiCodingProvider: "p", aiCodingModel: "m", ...settings },
      key: KEY,
    },
  );
  await page.reload();
  await waitForInterface(page);
  return { host, context, page, console, errors };
}

const negotiations = async (panel, hub) => (await panel.log()).filter((e) => e.method === "POST" && e.path.startsWith(`/${hub}/negotiate`));

export const tests = [
  {
    name: "Hubs: connected with the key as bearer and as access_token; a closed and refused hub retries after 0, 2, 10 and 30 s, then stays down",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "m", name: "M" }] }] });
      await panel.routes(panelRoutes());
      const { page, console } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();

      const log = await panel.log();
      for (const hub of ["taskhub", "terminalhub"]) {
        const negotiate = log.filter((e) => e.method === "POST" && e.path.startsWith(`/${hub}/negotiate`));
        assert.ok(negotiate.length >= 1, `${hub} negotiated`);
        for (const e of negotiate) assert.ok(e.lines.includes(`Authorization: Bearer ${KEY}`), `${hub} negotiate carries the bearer: ${e.lines}`);
        const sockets = log.filter((e) => e.method === "GET" && e.path.startsWith(`/${hub}?`));
        assert.ok(sockets.length >= 1, `${hub} opened its socket`);
        for (const e of sockets) assert.ok(new URL(e.path, panel.plain).searchParams.get("access_token") === KEY, `${hub} socket token: ${e.path}`);
      }
      const hubs = await panel.hubs.log();
      assert.deepEqual([...new Set(hubs.connects.map((c) => c.hub))].sort(), ["task", "terminal"]);
      assert.ok(hubs.connects.every((c) => c.token === KEY));

      // The chat is connected: no hint to connect.
      await assert.rejects(page.getByTestId("panel-connect-hint").waitFor({ timeout: 500 }));

      // Closed by the panel, then refused: the client's own schedule.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await panel.routes(panelRoutes([{ method: "POST", path: "/taskhub/negotiate", status: 503, body: { error: "down" } }]));
      await panel.clearLog();
      await panel.hubs.drop("task");
      let count = 0;
      for (const delay of [0, 2000, 10000, 30000]) {
        if (delay > 100) {
          await page.clock.runFor(delay - 100);
          await quiet(400);
          assert.equal((await negotiations(panel, "taskhub")).length, count, `no retry before ${delay} ms`);
        }
        await page.clock.runFor(delay > 100 ? 100 : 1);
        count += 1;
        await waitFor(async () => (await negotiations(panel, "taskhub")).length === count, `retry ${count} after ${delay} ms`);
      }
      await page.clock.runFor(120000);
      await quiet(500);
      assert.equal((await negotiations(panel, "taskhub")).length, 4, "no fifth retry");
      // Down: the chat asks to connect.
      await page.getByTestId("panel-connect-hint").waitFor();
      assert.ok(!console.some((l) => l.includes(KEY)), `no console line holds the key:\n${console.join("\n")}`);
    },
  },
  {
    name: "Conversations: created, joined, streamed while the answer is held, approved; a new conversation leaves the old one's group",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "m", name: "M" }] }] });
      const conversation = (id) => ({ isSuccess: true, returnObject: { id, title: "Chat with Claude Code", agentType: "claude", providerId: "p", modelId: "m", messages: [] } });
      await panel.routes(
        panelRoutes([
          { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: conversation("c1") },
          { method: "POST", path: "/api/v2/AIAgent/SendMessage", held: true, body: { isSuccess: true, returnObject: { text: "c1 late answer" } } },
          { method: "POST", path: "/api/v2/AIAgent/ApproveToolCall", body: { isSuccess: true } },
        ]),
      );
      const { page, errors } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();
      const prompt = page.locator(".vk-chat-prompt");
      await prompt.fill("hello panel");
      await prompt.press("Enter");

      const sent = await waitFor(async () => (await panel.log()).find((e) => e.path === "/api/v2/AIAgent/SendMessage"), "SendMessage");
      const log = await panel.log();
      const create = log.find((e) => e.path === "/api/v2/AIAgent/CreateConversation");
      assert.deepEqual(JSON.parse(create.body), { agentType: "claude", providerId: "p", modelId: "m", workingDirectory: "/srv/app", title: "Chat with Claude Code" });
      assert.deepEqual(JSON.parse(sent.body), { conversationId: "c1", message: "hello panel", stream: true });
      // The group was joined before the message went.
      const joins = (await panel.hubs.log()).invocations.filter((i) => i.target === "JoinTaskGroup");
      assert.deepEqual(joins.map((i) => i.arguments), [["agent-c1"]]);

      const chunk = (type, data) => [{ type, data: typeof data === "string" ? data : JSON.stringify(data) }];
      const push = (list) => panel.hubs.pushBatch("task", "StreamChunk", list, "agent-c1");
      await push([
        chunk("reasoning", "Weighing the options"),
        chunk("text", "The answer is 42"),
        chunk("tool_start", { callId: "t1", toolName: "bash", description: "list files" }),
        chunk("approval_required", { callId: "a1", toolName: "bash", description: "wants a shell", parameters: { command: "ls" } }),
        chunk("tool_result", { callId: "t1", toolName: "bash", success: false, output: "permission denied" }),
        chunk("text", "Later text <img src=x onerror=window.__pwned=1>"),
        ["not a chunk"],
        chunk("tool_start", "{broken"),
      ]);
      await push(Array.from({ length: 2001 }, (_, i) => chunk("cli_output", `line ${i}`)));

      const messages = page.getByTestId("chat-messages");
      await messages.getByText("Weighing the options").waitFor();
      await messages.getByText("The answer is 42").waitFor();
      await messages.getByText("list files").click();
      await messages.getByText("Error: permission denied").waitFor();
      const later = messages.getByText("Later text <img src=x onerror=window.__pwned=1>");
      await later.waitFor();
      assert.equal(await messages.locator("img").count(), 0, "panel text is never markup");
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      // The later text is a message of its own, after the tool.
      const answerBox = await messages.getByText("The answer is 42").evaluate((el) => [...document.querySelectorAll(".vk-r-item")].indexOf(el.closest(".vk-r-item")));
      const laterBox = await later.evaluate((el) => [...document.querySelectorAll(".vk-r-item")].indexOf(el.closest(".vk-r-item")));
      assert.ok(answerBox >= 0 && laterBox > answerBox, `the later text is a message after the answer (${answerBox}, ${laterBox})`);
      await page.getByTestId("panel-cli-count").filter({ hasText: "2000 lines" }).waitFor();

      const card = page.getByTestId("panel-approval");
      await card.getByText("Shell access is required for this operation").waitFor();
      await card.getByRole("button", { name: "Approve" }).click();
      await card.waitFor({ state: "detached" });
      assert.ok(await prompt.evaluate((el) => el === document.activeElement), "the keyboard is back in the prompt");
      const approve = await waitFor(async () => (await panel.log()).find((e) => e.path === "/api/v2/AIAgent/ApproveToolCall"), "ApproveToolCall");
      assert.deepEqual(JSON.parse(approve.body), { conversationId: "c1", callId: "a1", approved: true });

      // Stop: the panel is told, the answer so far stays, the CLI box goes with the generation.
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await waitFor(async () => (await panel.log()).some((e) => e.method === "POST" && e.path === "/api/v2/AIAgent/StopGeneration?conversationId=c1"), "StopGeneration");
      await page.getByTestId("panel-cli-output").waitFor({ state: "detached" });
      await messages.getByText("The answer is 42").waitFor();

      // A new conversation: the next prompt creates one, the old group is left, and neither its
      // late chunks nor its late answer reach the conversation shown.
      await page.getByRole("button", { name: "New Conversation" }).click();
      await panel.routes(
        panelRoutes([
          { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: conversation("c2") },
          { method: "POST", path: "/api/v2/AIAgent/SendMessage", body: { isSuccess: true, returnObject: { text: "second answer" } } },
        ]),
      );
      await prompt.fill("second prompt");
      await prompt.press("Enter");
      await messages.getByText("second answer").waitFor();
      const hubLog = await panel.hubs.log();
      assert.deepEqual(
        hubLog.invocations.filter((i) => i.target.endsWith("TaskGroup")).map((i) => [i.target, ...i.arguments]),
        [["JoinTaskGroup", "agent-c1"], ["LeaveTaskGroup", "agent-c1"], ["JoinTaskGroup", "agent-c2"]],
      );
      assert.equal((await panel.hubs.push("task", "StreamChunk", [{ type: "text", data: "late c1 chunk" }], "agent-c1")).sent, 0);
      await quiet(300);
      assert.equal(await messages.getByText("c1 late answer").count(), 0);
      assert.equal(await messages.getByText("The answer is 42").count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "A prompt while the panel's answer is still generating: the toast says so, the prompt stays in the field and nothing more is sent",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "m", name: "M" }] }] });
      await panel.routes(
        panelRoutes([
          { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: { isSuccess: true, returnObject: { id: "c1", title: "Chat", agentType: "claude", providerId: "p", modelId: "m", messages: [] } } },
          { method: "POST", path: "/api/v2/AIAgent/SendMessage", held: true, body: { isSuccess: true, returnObject: { text: "the held answer" } } },
        ]),
      );
      const { page, errors } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();
      const prompt = page.locator(".vk-chat-prompt");
      await prompt.fill("first question");
      await prompt.press("Enter");
      await waitFor(async () => (await panel.log()).some((e) => e.path === "/api/v2/AIAgent/SendMessage"), "SendMessage");
      await prompt.fill("second question");
      await prompt.press("Enter");
      await page.locator(".vk-toast", { hasText: "The agent is still responding — stop it or wait" }).waitFor();
      assert.equal(await prompt.inputValue(), "second question");
      await quiet(300);
      assert.equal((await panel.log()).filter((e) => e.path === "/api/v2/AIAgent/SendMessage").length, 1);
      // Once the answer is in, the same prompt goes.
      await panel.release();
      await page.getByTestId("chat-messages").getByText("the held answer").waitFor();
      await prompt.press("Enter");
      await waitFor(async () => (await panel.log()).filter((e) => e.path === "/api/v2/AIAgent/SendMessage").length === 2, "the second SendMessage");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Panel terminal: asked for the agent, its socket opened with the key, typed keys echo; a dropped socket backs off, an exited one and a closed tab stay closed",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [] });
      await panel.routes(panelRoutes());
      const { page, console } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app", autoCloseTerminalDelay: "2" });
      await page.getByText("TerminalHub connected").waitFor();

      // The chat's terminal action: a placeholder tab asks the panel for Claude Code.
      await page.getByRole("button", { name: "Open Terminal" }).click();
      const start = await waitFor(async () => (await panel.hubs.log()).invocations.find((i) => i.target === "StartSession"), "StartSession");
      assert.deepEqual(start.arguments, ["ClaudeCodeCLI", "/srv/app", "p", "m", panel.plain, KEY]);
      assert.equal(start.hub, "terminal");
      await page.locator(".vk-tab", { hasText: "Claude Code (Pandrel)" }).waitFor();

      // The panel announces the terminal: the socket, the start frame, the tab.
      await panel.hubs.push("terminal", "TerminalReady", ["/pty/ws?x=1", "/usr/local/bin/claude", "--print  --resume  a", "/srv/app", { TERM: "xterm" }]);
      const first = await waitFor(async () => (await panel.hubs.log()).pty.find((p) => p.frame.type === "start"), "start frame");
      assert.equal(first.query, `x=1&api_key=${encodeURIComponent(KEY)}`);
      assert.deepEqual(first.frame, { type: "start", command: "/usr/local/bin/claude", args: "--resume a", cols: 80, rows: 24, cwd: "/srv/app", envVars: { TERM: "xterm" } });
      const tab = page.locator(".vk-tab", { hasText: "claude (app)" });
      await tab.waitFor();
      await page.locator(".vk-tab", { hasText: "Claude Code (Pandrel)" }).waitFor({ state: "detached" });
      const termId = await page.waitForFunction(() => document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id^='signalr-']")?.getAttribute("data-terminal-id")).then((h) => h.jsonValue());
      assert.match(termId, /^signalr-pty-\d+$/);
      await waitForLine(page, termId, (l) => l.includes("Connected (session: pty-"));
      await page.locator(`[data-terminal-id='${termId}'] .xterm-helper-textarea`).focus();
      await page.keyboard.type("echo-me");
      await waitForLine(page, termId, (l) => l.includes("echo-me"));
      const inputs = (await panel.hubs.log()).pty.filter((p) => p.frame.type === "input").map((p) => p.frame.data).join("");
      assert.equal(inputs, "echo-me");

      // Dropped, then refused four times: 1, 2, 4, 8 and 16 s, then a new start.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      await page.clock.runFor(600);
      const socketTries = async () => (await panel.log()).filter((e) => e.method === "GET" && e.path.startsWith("/pty/ws")).length;
      const starts = async () => (await panel.hubs.log()).pty.filter((p) => p.frame.type === "start").length;
      await panel.routes(panelRoutes([{ method: "GET", path: "/pty/ws", status: 503, body: { error: "refused" } }]));
      let tries = await socketTries();
      await panel.hubs.ptyDrop();
      await quiet(300);
      for (const delay of [1000, 2000, 4000, 8000, 16000]) {
        if (delay === 16000) await panel.routes(panelRoutes());
        await page.clock.runFor(delay - 100);
        await quiet(300);
        assert.equal(await socketTries(), tries, `no attempt before ${delay} ms`);
        await page.clock.runFor(100);
        tries += 1;
        await waitFor(async () => (await socketTries()) === tries, `attempt after ${delay} ms`);
        await quiet(200);
      }
      await waitFor(async () => (await starts()) === 2, "a new start after the reconnect");

      // The program exits: the line, the tab closes, nothing starts again.
      await panel.hubs.ptySend({ type: "exited", sessionId: "x", code: 3 });
      await quiet(200);
      await page.clock.runFor(200);
      await waitForLine(page, termId, (l) => l.includes("[ exited with code 3 ]"));
      await page.clock.runFor(3000);
      await tab.waitFor({ state: "detached" });
      await page.clock.runFor(60000);
      await quiet(300);
      assert.equal(await starts(), 2, "no start after the exit");
      assert.equal(await panel.hubs.ptyOpen(), 0);

      // A live terminal whose tab is closed: its socket goes with it.
      await page.clock.resume();
      await panel.hubs.push("terminal", "TerminalReady", ["/pty/ws", "/bin/bash", "", "~", null]);
      const second = page.locator(".vk-tab", { hasText: "bash (~)" });
      await second.waitFor();
      await waitFor(async () => (await panel.hubs.ptyOpen()) === 1, "the second socket open");
      await second.hover();
      await second.getByRole("button", { name: "Close" }).click();
      await waitFor(async () => (await panel.hubs.ptyOpen()) === 0, "the socket closed with its tab");
      await quiet(2500);
      assert.equal(await starts(), 3, "the closed tab's terminal is not started again");
      // The browser's own line for a refused socket names the address it was given; every line of
      // the page's own leaves the key out.
      const own = console.filter((l) => !/^error: WebSocket connection to '.*' failed: /.test(l));
      assert.ok(!own.some((l) => l.includes(KEY)), `no console line holds the key:\n${own.join("\n")}`);
    },
  },
  {
    name: "Hub down: the prompt goes back with the notice, the connect hint opens the AI Agents settings; providers come from the panel's settings and are cached",
    async run(s) {
      const panel = await startFakePanel(s);
      const providers = [{ provider: "p", models: [{ id: "m", name: "M" }] }];
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers });
      await panel.routes(
        panelRoutes([
          { method: "POST", path: "/taskhub/negotiate", status: 503, body: {} },
          { method: "POST", path: "/terminalhub/negotiate", status: 503, body: {} },
        ]),
      );
      const { host, page } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      // The empty CLI proxy list gives way to the panel's settings, which are cached.
      await waitFor(() => settingsRow(host.dbFile, "localAiProviders"), "the cached providers");
      assert.deepEqual(JSON.parse(settingsRow(host.dbFile, "localAiProviders")), providers);

      const hint = page.getByTestId("panel-connect-hint");
      await hint.getByText("Connect AI hub").waitFor();
      await hint.getByText("Add the Pandrel URL and API key in Settings → AI Agents.").waitFor();
      const prompt = page.locator(".vk-chat-prompt");
      await prompt.fill("keep this prompt");
      await prompt.press("Enter");
      await page.getByText("Pandrel AI hub is not connected").waitFor();
      assert.equal(await prompt.inputValue(), "keep this prompt");
      assert.ok(!(await panel.log()).some((e) => e.path.startsWith("/api/v2/AIAgent/")), "nothing was sent to the panel's agents");

      await hint.getByRole("button", { name: "AI Agents" }).click();
      await waitFor(() => settingsRow(host.dbFile, "settingsTab") === "ai-agents", "the AI Agents tab");
    },
  },
  {
    name: "Git box: the panel's changes of the repository, polled every 30 s; AI Commit sends the commit prompt",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        repos: [{ name: "app", path: "/srv/app" }],
        providers: [],
        hubGitStatus: {
          "/srv/app": {
            files: [
              { path: "src/a.ts", status: "M" },
              { path: "notes.txt", status: "??" },
              { path: "src/b.ts", status: "A" },
            ],
            branch: "main",
            ahead: 2,
            behind: 0,
            repo_name: "app",
          },
        },
      });
      await panel.routes(
        panelRoutes([
          { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: { isSuccess: true, returnObject: { id: "g1", agentType: "claude", providerId: "p", modelId: "m" } } },
          { method: "POST", path: "/api/v2/AIAgent/SendMessage", body: { isSuccess: true, returnObject: { text: "committed" } } },
        ]),
      );
      const { page } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();
      const statusCalls = async () => (await panel.log()).filter((e) => e.path === "/api/v2/TerminalHub/git_status");
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      await page.clock.runFor(600);
      await page.getByTestId("agent-header-tools").getByRole("button", { name: "Git Changes" }).click();
      const box = page.getByTestId("panel-git");
      await box.getByTestId("panel-git-changes").filter({ hasText: "Changes (3)" }).waitFor();
      assert.equal((await box.getByTestId("panel-git-branch").innerText()).trim(), "main ↑2");
      const rows = await box.locator(".vk-panel-git-files li").allInnerTexts();
      assert.deepEqual(rows.map((r) => r.replace(/\s+/g, " ").trim()), ["src/a.ts M", "src/b.ts A", "notes.txt New"]);
      const calls = await statusCalls();
      assert.deepEqual(JSON.parse(calls[0].body), { dir: "/srv/app" });

      const before = (await statusCalls()).length;
      await page.clock.runFor(29900);
      await quiet(300);
      assert.equal((await statusCalls()).length, before, "not before 30 s");
      await page.clock.runFor(100);
      await waitFor(async () => (await statusCalls()).length === before + 1, "git_status again after 30 s");
      await page.clock.resume();

      await box.getByRole("button", { name: "AI Commit" }).click();
      await box.waitFor({ state: "detached" });
      const sent = await waitFor(async () => (await panel.log()).find((e) => e.path === "/api/v2/AIAgent/SendMessage"), "the commit prompt");
      assert.equal(
        JSON.parse(sent.body).message,
        [
          "Review the git changes below and create a meaningful commit message, then commit and push all changes to the remote repository.",
          "",
          "Git changes:",
          "  Modified: src/a.ts",
          "  Modified: notes.txt",
          "  Added: src/b.ts",
          "",
          "Branch: main",
          "Repository: app",
          "",
          "Please:",
          "1. Analyze the changes",
          "2. Create a concise, conventional commit message",
          "3. Stage all changed files",
          "4. Commit with the generated message",
          "5. Push to origin/main",
        ].join("\n"),
      );
      await page.getByTestId("chat-messages").getByText("committed").waitFor();
    },
  },
  {
    name: "A changed model: the next prompt creates a conversation with it, the old group is left and its later chunks never show",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "m", name: "M" }, { id: "m2", name: "M2" }] }] });
      let created = 0;
      const routes = () =>
        panelRoutes([
          { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: { isSuccess: true, returnObject: { id: `c${created}`, agentType: "claude", providerId: "p", modelId: created === 1 ? "m" : "m2" } } },
          { method: "POST", path: "/api/v2/AIAgent/SendMessage", body: { isSuccess: true, returnObject: { text: `answer ${created}` } } },
        ]);
      created = 1;
      await panel.routes(routes());
      const { host, page, errors } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await page.getByText("TerminalHub connected").waitFor();
      const prompt = page.locator(".vk-chat-prompt");
      const messages = page.getByTestId("chat-messages");
      await prompt.fill("first");
      await prompt.press("Enter");
      await messages.getByText("answer 1").waitFor();

      // The model picker offers the panel's models; another one is chosen.
      await page.getByTestId("model-button").click();
      await page.getByTestId("model-picker").getByRole("option", { name: "M2" }).click();
      await waitFor(() => settingsRow(host.dbFile, "aiCodingModel") === "m2", "model m2 chosen");
      created = 2;
      await panel.routes(routes());
      await prompt.fill("second");
      await prompt.press("Enter");
      await messages.getByText("answer 2").waitFor();
      const creates = (await panel.log()).filter((e) => e.path === "/api/v2/AIAgent/CreateConversation").map((e) => JSON.parse(e.body).modelId);
      assert.deepEqual(creates, ["m", "m2"]);
      const sends = (await panel.log()).filter((e) => e.path === "/api/v2/AIAgent/SendMessage").map((e) => JSON.parse(e.body).conversationId);
      assert.deepEqual(sends, ["c1", "c2"]);
      const groups = (await panel.hubs.log()).invocations.filter((i) => i.target.endsWith("TaskGroup")).map((i) => [i.target, ...i.arguments]);
      assert.deepEqual(groups, [["JoinTaskGroup", "agent-c1"], ["LeaveTaskGroup", "agent-c1"], ["JoinTaskGroup", "agent-c2"]]);
      // The first conversation's later chunks reach no one; the new one's own do.
      assert.equal((await panel.hubs.push("task", "StreamChunk", [{ type: "text", data: "late c1 chunk" }], "agent-c1")).sent, 0);
      await panel.hubs.push("task", "StreamChunk", [{ type: "text", data: "c2 goes on" }], "agent-c2");
      await messages.getByText("c2 goes on").waitFor();
      assert.equal(await messages.getByText("late c1 chunk").count(), 0);
      assert.equal(await messages.getByText("answer 1").count(), 0, "the first conversation is no longer shown");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Panel down: the model picker offers the providers last cached, not nothing",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [{ provider: "p", models: [{ id: "cached-model" }] }] });
      await panel.routes(panelRoutes());
      const { host, page } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app" });
      await waitFor(() => settingsRow(host.dbFile, "localAiProviders"), "the providers cached");

      // Every request to the panel now goes unanswered; the panel's own list has changed meanwhile.
      await panel.state({ providers: [{ provider: "p", models: [{ id: "never-seen" }] }] });
      await panel.routes(
        ["/api/v2/AICodingChat/GetAvailableRepositories", "/api/v2/AIProvider/GetProvidersSettings", "/api/v2.0/AiCli/GetCliProxyConfig", "/api/v2/AIAgent/GetConversations"]
          .map((path) => ({ method: "GET", path, down: true }))
          .concat(["/taskhub/negotiate", "/terminalhub/negotiate"].map((path) => ({ method: "POST", path, down: true }))),
      );
      await page.reload();
      await waitForInterface(page);
      await page.getByTestId("panel-connect-hint").waitFor();
      await page.getByTestId("model-button").click();
      const picker = page.getByTestId("model-picker");
      // The panel's loading gives up after its retries; the cached list is what it falls back on.
      const cached = picker.getByRole("option", { name: /cached/i });
      await waitFor(async () => {
        await page.clock.runFor(1000);
        return (await cached.count()) === 1;
      }, "the cached providers offered");
      assert.equal(await picker.getByRole("option", { name: /never/i }).count(), 0);
    },
  },
  {
    name: "Sidebar: the panel's conversations are listed; selecting one opens it on a panel repository and follows it; rename and delete reach the panel",
    async run(s) {
      const panel = await startFakePanel(s);
      const now = new Date().toISOString();
      await panel.state({
        repos: [{ name: "app", path: "/srv/app" }],
        providers: [{ provider: "p", models: [{ id: "m", name: "M" }] }],
        agentConversations: [
          {
            id: "c1",
            title: "Fix the login",
            agentType: "claude",
            providerId: "p",
            modelId: "m",
            updatedAt: now,
            messages: [
              { id: "u1", role: "user", content: "why does the login fail", timestamp: 1, status: "completed" },
              { id: "a1", role: "assistant", content: "The token had expired", timestamp: 2, status: "completed" },
            ],
          },
          { id: "c2", title: "Old chat", agentType: "claude", providerId: "p", modelId: "m", updatedAt: now, messages: [] },
        ],
      });
      await panel.routes([
        { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
        { method: "POST", path: "/api/v2/AIAgent/SendMessage", body: { isSuccess: true, returnObject: { text: "Renewed it" } } },
      ]);
      // The chat starts on no panel repository.
      const { page, errors } = await panelChatPage(s, panel, { aiCodingRepo: "" });
      await page.getByText("TerminalHub connected").waitFor();
      const sidebar = page.getByTestId("agent-sidebar");
      const row = (id) => sidebar.locator(`[data-session-id="${id}"]`);
      await row("pdl:c1").filter({ hasText: "Fix the login" }).waitFor();
      await row("pdl:c2").filter({ hasText: "Old chat" }).waitFor();

      // Selected: its messages on the panel repository, its group joined, its stream shown.
      await row("pdl:c1").click();
      const messages = page.getByTestId("chat-messages");
      await messages.getByText("The token had expired").waitFor();
      await row("pdl:c1").and(page.locator('[aria-current="true"]')).waitFor();
      await page.getByTestId("header-title").filter({ hasText: "Fix the login" }).waitFor();
      await waitFor(async () => (await panel.hubs.log()).invocations.some((i) => i.target === "JoinTaskGroup" && i.arguments[0] === "agent-c1"), "the group joined");
      await panel.hubs.push("task", "StreamChunk", [{ type: "text", data: "streamed into c1" }], "agent-c1");
      await messages.getByText("streamed into c1").waitFor();
      // The next prompt goes on with it: no new conversation.
      const prompt = page.locator(".vk-chat-prompt");
      await prompt.fill("and now?");
      await prompt.press("Enter");
      await messages.getByText("Renewed it").waitFor();
      const log = await panel.log();
      assert.ok(!log.some((e) => e.path === "/api/v2/AIAgent/CreateConversation"), "no conversation created");
      assert.deepEqual(JSON.parse(log.find((e) => e.path === "/api/v2/AIAgent/SendMessage").body), { conversationId: "c1", message: "and now?", stream: true });

      // Renamed from its menu (a click would open it) with Enter: the row, the panel, the keyboard
      // back on the row, the conversation shown still the one shown.
      const menuOf = async (id) => {
        await row(id).hover();
        await row(id).locator("xpath=..").getByRole("button", { name: "More controls" }).click();
        return sidebar.getByRole("menu");
      };
      await (await menuOf("pdl:c2")).getByRole("menuitem", { name: "Rename session" }).click();
      const field = sidebar.getByRole("textbox", { name: "Rename session" });
      await field.fill("  Release notes  ");
      await field.press("Enter");
      await row("pdl:c2").filter({ hasText: "Release notes" }).waitFor();
      await waitFor(async () => (await panel.state()).agentConversations.find((c) => c.id === "c2").title === "Release notes", "renamed on the panel");
      await waitFor(() => row("pdl:c2").evaluate((el) => el === document.activeElement), "the row has the keyboard");
      await row("pdl:c1").and(page.locator('[aria-current="true"]')).waitFor();

      // A delete the panel fails: the row comes back with the reason.
      await panel.routes([{ method: "POST", path: "/api/v2/AIAgent/DeleteConversation", status: 500, body: "database locked" }]);
      const remove = async (id) => {
        await (await menuOf(id)).getByRole("menuitem", { name: "Delete" }).click();
        await page.getByRole("button", { name: "Delete", exact: true }).click();
      };
      await remove("pdl:c2");
      await page.getByText("Could not delete the conversation: [500] database locked").waitFor();
      await row("pdl:c2").waitFor();

      // Deleted: gone from the list and the panel; the one shown is cleared.
      await panel.routes([]);
      await remove("pdl:c1");
      await row("pdl:c1").waitFor({ state: "detached" });
      await waitFor(() => row("pdl:c2").evaluate((el) => el === document.activeElement), "the keyboard on the next row");
      await waitFor(async () => !(await panel.state()).agentConversations.some((c) => c.id === "c1"), "deleted on the panel");
      await messages.getByText("The token had expired").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Sidebar by keyboard in Arabic at a narrow width: a panel conversation opened with Enter, its menu with Shift+F10, a failed delete said in Arabic",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        repos: [{ name: "app", path: "/srv/app" }],
        providers: [],
        agentConversations: [
          { id: "c1", title: "", agentType: "claude", providerId: "p", modelId: "m", updatedAt: new Date().toISOString(), messages: [{ id: "a1", role: "assistant", content: "answer on the panel", timestamp: 1, status: "completed" }] },
        ],
      });
      await panel.routes([
        { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
        { method: "POST", path: "/api/v2/AIAgent/DeleteConversation", status: 500, body: "busy" },
      ]);
      const { page, errors } = await panelChatPage(s, panel, { aiCodingRepo: "pdl:/srv/app", language: "ar", themeMode: "light" });
      await page.setViewportSize({ width: 700, height: 800 });
      await page.waitForFunction(() => document.documentElement.dir === "rtl");
      await page.getByText("تم الاتصال بـ TerminalHub").waitFor();
      // Narrow: the sidebar is a drawer.
      await page.locator(".vk-agent-sidebar-slot.drawer").waitFor();
      const toggle = page.getByTestId("agent-sidebar-toggle");
      const sidebar = page.getByTestId("agent-sidebar");
      const row = sidebar.locator('[data-session-id="pdl:c1"]');
      await row.filter({ hasText: "بلا عنوان" }).waitFor();
      await row.focus();
      await page.keyboard.press("Enter");
      await page.getByTestId("chat-messages").getByText("answer on the panel").waitFor();
      // The drawer closed on the choice, the keyboard on the button that brings it back; there the
      // row is the active one and takes Shift+F10.
      await page.locator(".vk-agent-sidebar-slot.drawer").waitFor({ state: "detached" });
      await waitFor(() => toggle.evaluate((el) => el === document.activeElement), "the keyboard on the sidebar button");
      await page.keyboard.press("Enter");
      await row.and(page.locator('[aria-current="true"]')).waitFor();
      await row.focus();
      await page.keyboard.press("Shift+F10");
      const menu = sidebar.getByRole("menu");
      await menu.waitFor();
      await waitFor(() => menu.getByRole("menuitem").first().evaluate((el) => el === document.activeElement), "the menu has the keyboard");
      await menu.getByRole("menuitem", { name: "حذف" }).focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "حذف", exact: true }).click();
      await page.getByText("تعذّر حذف المحادثة: [500] busy").waitFor();
      await row.waitFor();
      const folder = screenshots(s);
      await page.screenshot({ path: join(folder, "panel-sidebar-light-ar.png") });
      assert.deepEqual(errors, []);
    },
  },
];
