// The control panel's projects, to-dos and kanban boards as the user meets them, against the fake
// panel of tests/support through `http_request` only.
import assert from "node:assert/strict";
import { join } from "node:path";

import { startFakePanel } from "./fake_panel.mjs";
import { screenshots } from "./harness.mjs";
import { panelPage } from "./panel_page.mjs";
import { waitFor } from "./routing.mjs";

const sent = async (panel, method, prefix) => (await panel.log()).filter((e) => e.method === method && e.path.startsWith(prefix));
const bodyOf = (entry) => JSON.parse(entry.body);

export const STATE = {
  projects: [
    { id: 1, langValue: { title: "Apollo" }, status: "Active" },
    { id: 2, langValue: { title: "Zeus" }, status: "Active" },
    { id: 3, langValue: { title: "Empty" }, status: "Active" },
  ],
  boards: [
    { id: 11, projectId: 1, langValues: [{ lang: "en", title: "Main" }], type: "Board" },
    { id: 12, projectId: 1, title: "Side", type: "Sprint", cliToolName: "ClaudeCLI" },
    { id: 21, projectId: 2, title: "Other" },
  ],
  todos: [
    { id: 101, title: "Done thing", status: "Completed", priority: "High", projectBoardId: 11, members: [{ username: "ay" }], note: "kept" },
    { id: 102, title: "Open <i>one</i>", status: "Pending", priority: "Low", projectBoardId: 12, members: [] },
    { id: 103, title: "Elsewhere", status: "Pending", projectBoardId: 21, members: [] },
  ],
  columns: [
    { id: 31, projectBoardId: 11, title: "To Do", statusValue: "todo", color: "#3b82f6", orderNo: 0 },
    { id: 32, projectBoardId: 11, title: "Doing", statusValue: "doing", color: "#f59e0b", orderNo: 1 },
  ],
  boardTasks: [
    { id: 41, projectBoardId: 11, title: "Card A", description: "first", status: "todo", priority: "High" },
    { id: 42, projectBoardId: 11, title: "Card B", status: "doing", priority: "Critical" },
  ],
};

async function openProject(page, title) {
  if (!(await page.locator("[data-panel-content=projects]").isVisible())) await page.locator('[data-testid=activity-bar] [data-panel="projects"]').click();
  const list = page.locator("[data-panel-content=projects]").getByTestId("agent-projects");
  await list.getByTestId("project-row").filter({ hasText: title }).click();
  const view = page.getByTestId("view-project-management");
  await view.waitFor();
  return view;
}

// Presses on a card, moves over a column and lets go, as a mouse does.
async function dragCard(page, card, column) {
  const from = await card.boundingBox();
  const to = await column.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + to.height - 12, { steps: 6 });
  await page.mouse.up();
}

export const tests = [
  {
    name: "Project boards: the project's own to-dos, the toggle sends the whole record, a refused save keeps the dialog, and a project without boards saves nothing",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state(structuredClone(STATE));
      const { page, errors } = await panelPage(s, panel.plain, { leftPanelVisible: "true" });
      const view = await openProject(page, "Apollo");
      const todos = view.getByTestId("pm-todos");
      // The filter starts on the first board; All Boards shows the project's boards only.
      await todos.locator("[data-todo='101']").waitFor();
      assert.equal(await view.getByTestId("pm-counts").innerText(), "2 board(s) · 2 todos");
      assert.equal(await todos.locator("[data-todo]").count(), 1);
      await todos.locator("select[name=todoFilter]").selectOption({ label: "All Boards" });
      await todos.locator("[data-todo='102']").waitFor();
      assert.deepEqual(await todos.locator("[data-todo]").evaluateAll((els) => els.map((e) => e.dataset.todo)), ["101", "102"]);
      assert.equal(await todos.locator("[data-todo='102'] .vk-pm-todo-title").innerText(), "Open <i>one</i>", "the panel's text stays text");

      // Toggling a completed to-do puts the whole record back as Pending.
      await panel.clearLog();
      await todos.locator("[data-todo='101'] [data-action=toggle]").click();
      await waitFor(async () => (await sent(panel, "PUT", "/api/v2/ToDo/Put/")).length === 1, "the toggle");
      const put = (await sent(panel, "PUT", "/api/v2/ToDo/Put/"))[0];
      assert.equal(put.path, "/api/v2/ToDo/Put/101");
      assert.deepEqual(bodyOf(put), { ...STATE.todos[0], status: "Pending" });
      await todos.locator("[data-todo='101'] [data-action=toggle][aria-label='Mark as completed']").waitFor();

      // A refusal keeps the dialog and what was typed; the next save goes through.
      await todos.getByRole("button", { name: "Add", exact: true }).click();
      const dialog = page.getByTestId("todo-dialog");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "title", "the title field has the keyboard");
      await dialog.locator("input[name=title]").fill("  Ship it  ");
      await dialog.locator("select[name=priority]").selectOption("High");
      await panel.routes([{ method: "POST", path: "/api/v2/ToDo/Post", status: 200, body: { isSuccess: false, message: "Quota" } }]);
      await dialog.getByRole("button", { name: "Create" }).click();
      await waitFor(async () => (await sent(panel, "POST", "/api/v2/ToDo/Post")).length === 1, "the refused post");
      await page.waitForTimeout(300);
      assert.equal(await dialog.isVisible(), true, "the dialog stays open");
      assert.equal(await dialog.locator("input[name=title]").inputValue(), "  Ship it  ");
      await panel.routes([]);
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.waitFor({ state: "detached" });
      await todos.getByText("Ship it").waitFor();
      const posts = await sent(panel, "POST", "/api/v2/ToDo/Post");
      assert.deepEqual(bodyOf(posts.at(-1)), {
        title: "Ship it",
        status: "Pending",
        priority: "High",
        members: [],
        projectBoardId: 11,
        langValues: [{ lang: "en", title: "Ship it" }],
      });

      // A project without boards: the list is empty and a new to-do goes nowhere.
      const empty = await openProject(page, "Empty");
      await empty.getByText("0 board(s) · 0 todos").waitFor();
      await empty.getByText("No tasks for this board").waitFor();
      await panel.clearLog();
      await empty.getByRole("button", { name: "Add", exact: true }).click();
      await page.getByTestId("todo-dialog").locator("input[name=title]").fill("Nowhere");
      await page.getByTestId("todo-dialog").getByRole("button", { name: "Create" }).click();
      await page.waitForTimeout(300);
      assert.deepEqual(await sent(panel, "POST", "/api/v2/ToDo/"), []);
      // A click outside closes it.
      await page.mouse.click(5, 400);
      await page.getByTestId("todo-dialog").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Project boards: columns store their status value and edit title and colour only, a dragged card changes only its status, an AI task keeps its payload, bad template JSON sends nothing, the layout persists",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state(structuredClone(STATE));
      const { page, errors } = await panelPage(s, panel.plain, { leftPanelVisible: "true" });
      const view = await openProject(page, "Apollo");
      await view.getByRole("tab", { name: "Kanban Board" }).click();
      const kanban = view.getByTestId("pm-kanban");
      await kanban.locator("[data-task='41']").waitFor();
      assert.equal(await kanban.locator("select[name=kanbanBoard]").inputValue(), "11");
      assert.deepEqual(await kanban.locator("[data-column] [data-testid=column-count]").allInnerTexts(), ["1", "1"]);

      // A new column: "In Review" is stored as in-review.
      await panel.clearLog();
      await kanban.getByRole("button", { name: "Add Column" }).click();
      const col = page.getByTestId("column-dialog");
      assert.equal(await col.getByRole("button", { name: "Create" }).isDisabled(), true);
      await col.locator("input[name=title]").fill("Review");
      await col.locator("input[name=statusValue]").fill("In Review");
      await col.getByRole("button", { name: "Create" }).click();
      await col.waitFor({ state: "detached" });
      await kanban.locator("[data-status-value=in-review]").waitFor();
      assert.deepEqual(bodyOf((await sent(panel, "POST", "/api/v2/KanBoardColumn/Post"))[0]), { title: "Review", statusValue: "in-review", color: "#3b82f6", projectBoardId: 11 });
      // An edit sends the title and colour only.
      await kanban.getByRole("button", { name: "Edit Column: Doing" }).click();
      await page.getByTestId("column-dialog").locator("input[name=title]").fill("Busy");
      await page.getByTestId("column-dialog").getByRole("button", { name: "Update" }).click();
      await page.getByTestId("column-dialog").waitFor({ state: "detached" });
      const colPut = (await sent(panel, "PUT", "/api/v2/KanBoardColumn/Put/"))[0];
      assert.equal(colPut.path, "/api/v2/KanBoardColumn/Put/32");
      assert.deepEqual(bodyOf(colPut), { title: "Busy", color: "#f59e0b" });

      // Drag and drop: onto its own column nothing, onto another only the status.
      await panel.clearLog();
      await dragCard(page, kanban.locator("[data-task='42']"), kanban.locator("[data-status-value=doing]"));
      await page.waitForTimeout(300);
      assert.deepEqual(await sent(panel, "PUT", "/api/v2/KanBoardTask/"), [], "its own column: nothing");
      await page.getByTestId("board-task-dialog").waitFor({ state: "detached", timeout: 1000 }).catch(() => {});
      if (await page.getByTestId("board-task-dialog").isVisible()) await page.keyboard.press("Escape");
      await dragCard(page, kanban.locator("[data-task='41']"), kanban.locator("[data-status-value=doing]"));
      await waitFor(async () => (await sent(panel, "PUT", "/api/v2/KanBoardTask/")).length === 1, "the drop");
      const drop = (await sent(panel, "PUT", "/api/v2/KanBoardTask/"))[0];
      assert.equal(drop.path, "/api/v2/KanBoardTask/Put/41");
      assert.equal(drop.body, JSON.stringify({ status: "doing" }));
      await kanban.locator("[data-status-value=doing] [data-task='41']").waitFor();
      assert.equal(await page.getByTestId("board-task-dialog").count(), 0, "a drag opens no dialog");

      // An AI-assisted task on a board without a CLI tool.
      await panel.clearLog();
      await kanban.getByRole("button", { name: "Add Task" }).first().click();
      const task = page.getByTestId("board-task-dialog");
      await task.locator("input[name=title]").fill("Fix A&B #1?");
      await task.locator("select[name=priority]").selectOption("Critical");
      await task.locator("input[name=aiAssisted]").check();
      await panel.routes([{ method: "POST", path: "/api/v2/KanBoardTask/Post", status: 200, body: { isSuccess: false, message: "busy" } }]);
      await task.getByRole("button", { name: "Create" }).click();
      await waitFor(async () => (await sent(panel, "POST", "/api/v2/KanBoardTask/Post")).length === 1, "the refused task");
      await page.waitForTimeout(200);
      assert.equal(await task.isVisible(), true, "a refused task keeps its dialog");
      await panel.routes([]);
      await task.getByRole("button", { name: "Create" }).click();
      await task.waitFor({ state: "detached" });
      const post = (await sent(panel, "POST", "/api/v2/KanBoardTask/Post")).at(-1);
      const query = new URLSearchParams(post.path.split("?")[1]);
      assert.deepEqual([...query.entries()], [
        ["aiEnabled", "true"],
        ["agentType", "OpenCodeCLI"],
        ["aiPayload", "Fix A&B #1?"],
      ]);
      assert.deepEqual(bodyOf(post), { title: "Fix A&B #1?", description: "", priority: "Critical", status: "todo", members: [], projectBoardId: 11 });
      await kanban.getByText("Fix A&B #1?").waitFor();

      // A template whose JSON does not parse is not saved and the editor stays.
      await panel.routes([{ method: "GET", path: "/api/v2/KanBoardTemplate/GetAll", status: 200, body: { isSuccess: true, returnObject: [{ id: 7, title: "Scrum", description: "", items: [{ title: "A" }, { title: "B" }] }] } }]);
      await kanban.getByRole("button", { name: "Templates" }).click();
      const templates = page.getByTestId("templates-dialog");
      await templates.getByRole("button", { name: "New Template" }).click();
      const editor = templates.getByTestId("template-editor");
      assert.deepEqual(JSON.parse(await editor.locator("textarea[name=templateItems]").inputValue()).map((c) => c.statusValue), ["todo", "in-progress", "done"]);
      await editor.locator("input[name=templateTitle]").fill("Broken");
      await editor.locator("textarea[name=templateItems]").fill('[{"title": "A",}]');
      await panel.clearLog();
      await editor.getByRole("button", { name: "Save" }).click();
      await page.waitForTimeout(300);
      assert.deepEqual(await sent(panel, "POST", "/api/v2/KanBoardTemplate/"), []);
      assert.equal(await editor.isVisible(), true);
      await page.keyboard.press("Escape");
      await templates.waitFor({ state: "detached" });

      // The layout switch flips the columns and is kept in the settings.
      const columns = kanban.getByTestId("kanban-columns");
      assert.equal(await columns.getAttribute("data-layout"), "vertical");
      await kanban.getByRole("button", { name: "Horizontal layout" }).click();
      assert.equal(await columns.getAttribute("data-layout"), "horizontal");
      await waitFor(async () => (await page.evaluate(() => window.__VLKR__.invoke("get_setting", { key: "kanbanVertical" }))) === "false", "kanbanVertical saved");
      const widths = await kanban.locator("[data-column]").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.ok(widths.every((w) => w >= 250 && w <= 280), `columns 250..280 px wide: ${widths}`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Project boards: boards are added and managed in dialogs, and the view reads in both themes, in Arabic and in a narrow window",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({ ...structuredClone(STATE), providers: [{ provider: "openai", models: [{ id: "gpt-4o" }] }], repos: [{ name: "app", path: "/srv/app" }] });
      const { page, errors } = await panelPage(s, panel.plain, { leftPanelVisible: "true" });
      let view = await openProject(page, "Zeus");
      await view.getByText("1 board(s) · 1 todos").waitFor();
      await panel.clearLog();
      await view.getByRole("button", { name: "Add Board" }).click();
      const dialog = page.getByTestId("board-dialog");
      await dialog.locator("input[name=title]").fill("Sprint 9");
      await dialog.locator("select[name=type]").selectOption("Sprint");
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.waitFor({ state: "detached" });
      await view.getByText("2 board(s) · 1 todos").waitFor();
      assert.deepEqual(bodyOf((await sent(panel, "POST", "/api/v2/ProjectBoard/Post"))[0]), {
        langValues: [{ lang: "en", title: "Sprint 9" }],
        type: "Sprint",
        agentType: "opencode",
        providerId: "",
        modelId: "",
        repositoryPath: "",
        projectId: 2,
      });
      // Management: edit reads the providers and repositories; delete drops the board.
      await view.getByRole("button", { name: "Kanban Board" }).first().click();
      const manage = page.getByTestId("board-management-dialog");
      await manage.getByText("Board Management (2)").waitFor();
      await manage.locator("[data-board='21']").getByRole("button", { name: "Edit" }).click();
      const edit = page.getByTestId("board-dialog");
      await edit.locator("select[name=providerId] option[value=openai]").waitFor({ state: "attached" });
      await edit.locator("select[name=providerId]").selectOption("openai");
      await edit.locator("select[name=modelId]").selectOption("gpt-4o");
      await edit.locator("select[name=repositoryPath]").selectOption("/srv/app");
      await edit.getByRole("button", { name: "Update" }).click();
      await edit.waitFor({ state: "detached" });
      const boardPut = (await sent(panel, "PUT", "/api/v2/ProjectBoard/Put/"))[0];
      assert.equal(boardPut.path, "/api/v2/ProjectBoard/Put/21");
      assert.deepEqual(bodyOf(boardPut), { langValues: [{ lang: "en", title: "Other" }], type: "Board", agentType: "opencode", providerId: "openai", modelId: "gpt-4o", repositoryPath: "/srv/app" });
      await view.getByRole("button", { name: "Kanban Board" }).first().click();
      await page.getByTestId("board-management-dialog").locator("[data-board='21']").getByRole("button", { name: "Delete" }).click();
      await view.getByText("1 board(s) · 0 todos").waitFor();
      assert.equal((await sent(panel, "DELETE", "/api/v2/ProjectBoard/Delete/21")).length, 1);
      await page.keyboard.press("Escape");

      // Both themes, Arabic, and a narrow window: the kanban columns stay inside the view.
      const folder = screenshots(s);
      for (const [theme, language, width] of [
        ["dark", "en", 1280],
        ["light", "ar", 700],
      ]) {
        await page.evaluate(
          async ([t, l]) => {
            await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: t });
            await window.__VLKR__.invoke("save_setting", { key: "language", value: l });
          },
          [theme, language],
        );
        await page.setViewportSize({ width, height: 800 });
        await page.reload();
        await page.locator("[data-testid=layout][data-ready=true]").waitFor();
        await page.waitForFunction((d) => document.documentElement.dir === d, language === "ar" ? "rtl" : "ltr");
        view = await openProject(page, "Apollo");
        if (width < 960) await page.getByTestId("left-panel").waitFor({ state: "hidden" });
        await view.getByRole("tab").nth(1).click();
        const kanban = view.getByTestId("pm-kanban");
        await kanban.locator("[data-task='41']").waitFor();
        if (language === "ar") {
          await kanban.getByText("أفلت المهام هنا").first().waitFor();
          assert.equal(await kanban.evaluate((el) => getComputedStyle(el).direction), "rtl");
        }
        const viewBox = await view.boundingBox();
        const colBox = await kanban.locator("[data-column]").first().boundingBox();
        assert.ok(colBox.x >= viewBox.x - 1 && colBox.x + colBox.width <= viewBox.x + viewBox.width + 1, `${theme}/${language}: the column stays in the view`);
        await page.screenshot({ path: join(folder, `projects-boards-${theme}-${language}.png`) });
      }
      assert.deepEqual(errors, []);
    },
  },
];
