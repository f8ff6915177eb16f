// The control panel's scheduled tasks, its cron jobs and their dashboard as the user meets them,
// against the fake panel of tests/support through `http_request` only.
import assert from "node:assert/strict";
import { join } from "node:path";

import { screenshots, waitForInterface } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { panelPage } from "./panel_page.mjs";
import { waitFor } from "./routing.mjs";

const sent = async (panel, method, prefix) => (await panel.log()).filter((e) => e.method === method && e.path.startsWith(prefix));

export const tests = [
  {
    name: "Scheduled tasks: Run needs a cron job, Create needs a template or a prompt, a refusal keeps the dialog, and a system template saves as the user's own",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        tasks: [
          { id: 1, title: "No job yet", isActive: true, agentType: "opencode", cronExpression: "0 1 * * 4", conversationIds: ["a", "b"], lastRunAt: null },
          { id: 2, title: "Nightly <b>fix</b>", isActive: false, agentType: "claude", cronExpression: "0 3 * * *", conversationIds: [], lastRunAt: null, cronJobId: "cj-9" },
        ],
        templates: [
          { id: 5, title: "Bug sweep", description: "d", systemPrompt: "Find bugs", defaultAgentType: "claude", isSystem: true },
          { id: 6, title: "Mine", description: "", systemPrompt: "x", defaultAgentType: "opencode", isSystem: false },
        ],
        conversations: { 2: [{ id: 11, title: "First run", createdAt: "2026-01-02T03:04:05Z" }] },
        providers: [
          { provider: "openai", models: [{ id: "gpt-4o" }] },
          { provider: "empty", models: [] },
        ],
        repos: [{ name: "app", path: "/srv/app" }],
      });
      const { page, errors } = await panelPage(s, panel.plain, { leftPanelVisible: "true" });
      await page.locator('[data-testid=activity-bar] [data-panel="scheduled-tasks"]').click();
      const view = page.locator("[data-panel-content=scheduled-tasks]").getByTestId("scheduled-tasks-panel");
      await view.locator("[data-task='2']").waitFor();
      // Text from the panel stays text.
      assert.equal(await view.locator("[data-task='2'] .vk-sched-title").innerText(), "Nightly <b>fix</b>");
      assert.match(await view.locator("[data-task='1']").innerText(), /Active · opencode · 0 1 \* \* 4\n2 runs · Last: Never/);
      assert.match(await view.locator("[data-task='2']").innerText(), /Paused · claude/);

      await panel.clearLog();
      await view.locator("[data-task='1'] [data-action=run]").click();
      await page.waitForTimeout(400);
      assert.deepEqual(await sent(panel, "POST", "/api/v2/CronJob/"), [], "Run without a cron job sends nothing");
      await view.locator("[data-task='2'] [data-action=run]").click();
      await waitFor(async () => (await sent(panel, "POST", "/api/v2/CronJob/")).length === 1, "the run");
      assert.equal((await sent(panel, "POST", "/api/v2/CronJob/"))[0].path, "/api/v2/CronJob/cj-9/execute?triggeredBy=Tarnix");

      // The conversation list opens below its task, one task at a time.
      await view.locator("[data-task='2'] .vk-sched-text").click();
      await view.getByTestId("task-conversations").getByText("First run").waitFor();
      await view.locator("[data-task='1'] .vk-sched-text").click();
      await view.getByTestId("task-conversations").getByText("No conversations yet").waitFor();
      assert.equal(await view.getByTestId("task-conversations").count(), 1);

      // New task.
      await view.getByRole("button", { name: "Add Task" }).click();
      const dialog = page.getByTestId("new-task-dialog");
      await dialog.locator("input[name=title]").fill("Six-hourly sweep");
      await dialog.locator("input[name=useTemplate]").check();
      await panel.clearLog();
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.locator("input[name=useTemplate]").uncheck();
      await dialog.getByRole("button", { name: "Create" }).click();
      await page.waitForTimeout(400);
      assert.deepEqual(await sent(panel, "POST", "/api/v2/AIScheduledTask/Create"), [], "no template chosen, or no prompt: nothing is sent");
      assert.equal(await dialog.getByRole("button", { name: "Model" }).isDisabled(), true, "no model before a provider");
      await dialog.getByRole("button", { name: "Provider" }).click();
      assert.deepEqual(await dialog.locator("[data-pick=provider] [role=option]").allInnerTexts(), ["OpenAI"]);
      await dialog.getByRole("option", { name: "OpenAI" }).click();
      await dialog.getByRole("button", { name: "Model" }).click();
      await dialog.getByRole("option", { name: "GPT4o" }).click();
      await dialog.getByRole("button", { name: "Repository" }).click();
      // A press outside closes an open list.
      await dialog.locator("input[name=title]").click();
      assert.equal(await dialog.locator("[role=listbox]").count(), 0);
      await dialog.getByRole("button", { name: "Every 6h" }).click();
      assert.equal(await dialog.locator("input[name=cronExpression]").inputValue(), "0 */6 * * *");
      await dialog.locator("textarea[name=prompt]").fill("Sweep the tracker");

      await panel.routes([{ method: "POST", path: "/api/v2/AIScheduledTask/Create", status: 200, body: { isSuccess: false, message: "Quota reached" }, delay_ms: 700 }]);
      await dialog.getByRole("button", { name: "Create" }).click();
      const creating = dialog.getByRole("button", { name: "Creating..." });
      await creating.waitFor();
      assert.equal(await creating.isDisabled(), true, "one create at a time");
      await dialog.getByRole("alert").getByText("Quota reached").waitFor();
      assert.equal(await dialog.locator("textarea[name=prompt]").inputValue(), "Sweep the tracker", "what was typed stays");
      assert.equal(await dialog.getByRole("button", { name: "Create" }).isEnabled(), true);

      await panel.routes([]);
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.waitFor({ state: "detached" });
      await view.getByText("Six-hourly sweep").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Add Task", "the keyboard goes back to the button that opened the dialog");
      const created = (await panel.state()).createdTasks;
      assert.deepEqual(created.at(-1), {
        title: "Six-hourly sweep",
        customPrompt: "Sweep the tracker",
        agentType: "opencode",
        providerId: "openai",
        modelId: "gpt-4o",
        repositoryPath: "",
        cronExpression: "0 */6 * * *",
        isActive: true,
      });

      // Templates: a system template has no Delete, and saves as the user's own.
      await view.getByRole("button", { name: "Templates" }).click();
      await view.locator("[data-template='5']").waitFor();
      assert.equal(await view.locator("[data-template='5'] [data-action=delete]").count(), 0);
      assert.equal(await view.locator("[data-template='6'] [data-action=delete]").count(), 1);
      assert.match(await view.locator("[data-template='5']").innerText(), /System · claude/);
      await view.locator("[data-template='5'] [data-action=edit]").click();
      const tpl = page.getByTestId("template-dialog");
      assert.equal(await tpl.locator("textarea[name=systemPrompt]").inputValue(), "Find bugs");
      await panel.routes([{ method: "PUT", path: "/api/v2/AIScheduledTaskTemplate/Update", status: 200, body: { isSuccess: false, message: "System templates are read-only" } }]);
      await tpl.getByRole("button", { name: "Update" }).click();
      await tpl.getByRole("alert").getByText("System templates are read-only").waitFor();
      await panel.routes([]);
      await tpl.getByRole("button", { name: "Update" }).click();
      await tpl.waitFor({ state: "detached" });
      const saved = (await panel.state()).savedTemplates.at(-1);
      assert.deepEqual(saved, { op: "update", id: "5", body: { title: "Bug sweep", description: "d", systemPrompt: "Find bugs", defaultAgentType: "claude", isSystem: false } });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Scheduled reports hide system jobs and resume a paused one; the dashboard counts the panel's jobs; the agent dialog holds the tasks",
    async run(s) {
      const panel = await startFakePanel(s);
      const cronJobs = [
        { id: 1, name: "Daily digest", status: "Paused", jobType: "Report", cronExpression: "0 6 * * *", isSystemJob: false, successCount: 3, executionCount: 4, lastRunTime: null },
        { id: 2, name: "System cleanup", status: "Running", jobType: "System", cronExpression: "*/5 * * * *", isSystemJob: true, successCount: 9, executionCount: 9 },
        { id: 3, name: "Weekly", status: "Active", jobType: "Report", cronExpression: "0 2 * * 1", isSystemJob: false },
        { id: 4, name: "Broken", status: "Failed", jobType: "AI", cronExpression: "0 0 * * *", isSystemJob: false },
        { id: 5, name: "Other", status: "Running", jobType: "AI", cronExpression: "0 0 * * *", isSystemJob: false },
      ];
      await panel.state({ cronJobs });
      const { page, errors } = await panelPage(s, panel.plain, { leftPanelVisible: "true" });
      // The dashboard loads once, when it is mounted with the page: it is read before the resume
      // below changes what the panel answers.
      await page.locator('[data-testid=activity-bar] [data-panel="ai-services-dashboard"]').click();
      const dash = page.locator("[data-panel-content=ai-services-dashboard]").getByTestId("ai-services-dashboard");
      const tile = (id) => dash.locator(`[data-tile=${id}] .vk-sched-tile-value`).innerText();
      await dash.locator("[data-tile=total]").waitFor();
      const count = (status) => String(cronJobs.filter((j) => j.status === status).length);
      assert.deepEqual(
        [await tile("total"), await tile("active"), await tile("running"), await tile("failed"), await tile("job-types")],
        [String(cronJobs.length), count("Active"), count("Running"), count("Failed"), String(new Set(cronJobs.map((j) => j.jobType)).size)],
      );

      await page.locator('[data-testid=activity-bar] [data-panel="scheduled-reports"]').click();
      const reports = page.locator("[data-panel-content=scheduled-reports]").getByTestId("scheduled-reports-panel");
      await reports.locator("[data-job='1']").waitFor();
      assert.equal(await reports.locator(".vk-panel-title").textContent(), "Scheduled Reports");
      assert.deepEqual(await reports.locator("[data-job]").evaluateAll((els) => els.map((e) => e.getAttribute("data-job"))), ["1", "3", "4", "5"]);
      assert.match(await reports.locator("[data-job='1']").innerText(), /Paused · Report · 0 6 \* \* \*\n3\/4 ok · Last: Never/);
      assert.equal(await reports.locator("[data-job='1'] [data-action=toggle]").getAttribute("title"), "Resume");
      assert.equal(await reports.locator("[data-job='3'] [data-action=toggle]").getAttribute("title"), "Pause");
      await panel.clearLog();
      await reports.locator("[data-job='1'] [data-action=toggle]").click();
      await reports.locator("[data-job='1'] [data-action=toggle][title=Pause]").waitFor();
      assert.deepEqual((await sent(panel, "POST", "/api/v2/CronJob/")).map((e) => e.path), ["/api/v2/CronJob/1/resume"]);
      assert.match((await sent(panel, "GET", "/api/v2/CronJob/GetAll"))[0].path, /includeSystemJobs=false&page=1&pageSize=50$/);

      // Arabic in a narrow window and the light theme: the panel's texts are translated, the cron
      // text still reads left to right, and the row's buttons stay inside the drawer.
      await page.evaluate(async () => {
        await window.__VLKR__.invoke("save_setting", { key: "language", value: "ar" });
        await window.__VLKR__.invoke("save_setting", { key: "themeType", value: "light" });
      });
      await page.setViewportSize({ width: 640, height: 720 });
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.locator('[data-testid=activity-bar] [data-panel="scheduled-reports"]').click();
      const rtl = page.locator("[data-panel-content=scheduled-reports]").getByTestId("scheduled-reports-panel");
      await rtl.locator("[data-job='1']").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
      assert.equal(await rtl.locator(".vk-panel-title").textContent(), "التقارير المجدولة");
      assert.equal(await rtl.locator("[data-job='1'] bdi[dir=ltr]").evaluate((e) => getComputedStyle(e).direction), "ltr");
      const drawer = await page.getByTestId("left-panel").boundingBox();
      for (const b of await rtl.locator("[data-job] [data-action]").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()))) {
        assert.ok(b.left >= drawer.x - 1 && b.right <= drawer.x + drawer.width + 1, `a button at ${b.left}..${b.right} leaves the drawer`);
      }
      const shots = screenshots(s);
      await page.screenshot({ path: join(shots, "scheduled-reports-ar-light-narrow.png") });
      await page.evaluate(async () => {
        await window.__VLKR__.invoke("save_setting", { key: "language", value: "en" });
        await window.__VLKR__.invoke("save_setting", { key: "themeType", value: "dark" });
      });
      await page.setViewportSize({ width: 1280, height: 800 });

      // Agent mode: the dialog holds the same panel, 780 wide with a body 420 high.
      await panel.state({ tasks: [{ id: 8, title: "From agent mode", isActive: true, agentType: "copilot", cronExpression: "0 1 * * 4", conversationIds: [] }] });
      await page.evaluate(async () => {
        await window.__VLKR__.invoke("save_setting", { key: "viewMode", value: "agentic" });
        await window.__VLKR__.invoke("save_setting", { key: "agenticNavMoreOpen", value: "true" });
      });
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-dialog=scheduled-tasks]").click();
      const agentDialog = page.getByTestId("agent-dialog-scheduled-tasks");
      await agentDialog.getByText("From agent mode").waitFor();
      assert.equal(await agentDialog.evaluate((e) => e.style.width), "780px");
      assert.equal(await agentDialog.locator(".vk-agent-dialog-panel").evaluate((e) => Math.round(e.getBoundingClientRect().height)), 420);
      await page.keyboard.press("Escape");
      await agentDialog.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
];
