// The kanban board: a board of 10 columns and 200 tasks chosen, to its last card drawn (page ->
// `http_request` twice -> the fake panel -> page), against the same two GETs by one curl run
// (the sum of their %{time_total}), each the median of 20 tries, in a few rounds.
//
//   node bench_boards.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";

import { Session, bounded } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { panelPage } from "./panel_page.mjs";

const { runs, options } = benchArguments("bench_boards.mjs", 3);
const TRIES = 20;
const COLUMNS = 10;
const TASKS = 200;

function state() {
  const columns = Array.from({ length: COLUMNS }, (_, i) => ({ id: 100 + i, projectBoardId: 1, title: `Column ${i}`, statusValue: `s${i}`, color: "#3b82f6", orderNo: i }));
  const boardTasks = Array.from({ length: TASKS }, (_, i) => ({
    id: 1000 + i,
    projectBoardId: 1,
    title: `Task ${i} with a title of some length`,
    description: "A description that runs over a line or two, as descriptions do on a board of this size.",
    status: `s${i % COLUMNS}`,
    priority: ["Low", "Medium", "High", "Critical"][i % 4],
    dueDate: "2026-05-01T00:00:00Z",
  }));
  return {
    projects: [{ id: 1, langValue: { title: "Bench" }, status: "Active" }],
    boards: [
      { id: 1, projectId: 1, title: "Big" },
      { id: 2, projectId: 1, title: "Small" },
    ],
    todos: [],
    columns,
    boardTasks,
  };
}

async function round(s) {
  const fake = await startFakePanel(s);
  await fake.state(state());
  const { page } = await panelPage(s, fake.plain, { leftPanelVisible: "true", leftPanel: "projects" });
  if (!(await page.locator("[data-panel-content=projects]").isVisible())) await page.locator('[data-testid=activity-bar] [data-panel="projects"]').click();
  await page.getByTestId("project-row").filter({ hasText: "Bench" }).click();
  const view = page.getByTestId("view-project-management");
  await view.getByRole("tab", { name: "Kanban Board" }).click();
  await view.locator(`[data-testid=pm-kanban] [data-task]`).nth(TASKS - 1).waitFor();

  const times = await page.evaluate(
    async ({ tries, tasks }) => {
      const select = () => document.querySelector("select[name=kanbanBoard]");
      const cards = () => document.querySelectorAll("[data-testid=pm-kanban] [data-task]").length;
      const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
      const choose = (value) => {
        setter.call(select(), value);
        select().dispatchEvent(new Event("change", { bubbles: true }));
      };
      const until = (test) =>
        new Promise((resolve) => {
          if (test()) return resolve();
          const obs = new MutationObserver(() => {
            if (test()) {
              obs.disconnect();
              resolve();
            }
          });
          obs.observe(document.body, { subtree: true, childList: true });
        });
      const out = [];
      for (let i = 0; i < tries; i++) {
        choose("2");
        await until(() => cards() === 0 && document.querySelector("[data-testid=pm-kanban] .vk-empty-state"));
        await new Promise((r) => setTimeout(r, 30));
        const t = performance.now();
        choose("1");
        await until(() => cards() === tasks);
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t);
      }
      return out;
    },
    { tries: TRIES, tasks: TASKS },
  );

  const curl = [];
  for (let i = 0; i < TRIES; i++) {
    const out = execFileSync(
      "curl",
      [
        "-s",
        "-H",
        "X-API-Key: sk-abc123",
        "-w",
        "%{time_total}\n",
        "-o",
        "/dev/null",
        `${fake.plain}/api/v2/KanBoardColumn/GetAllWithMainId/1?pageSize=50`,
        "-o",
        "/dev/null",
        `${fake.plain}/api/v2/KanBoardTask/GetAll?page=1&pageSize=200&lang=en&mainId=1`,
      ],
      { encoding: "utf8", timeout: 30000 },
    );
    curl.push(out.trim().split("\n").reduce((a, x) => a + Number(x) * 1000, 0));
  }
  return { board: median(times), curl: median(curl) };
}

const results = [];
for (let i = 0; i < runs; i++) {
  const s = new Session(options);
  try {
    results.push(await bounded(round(s), 180000, `round ${i + 1}`));
  } finally {
    await s.close();
  }
}
const board = median(results.map((r) => r.board));
const curl = median(results.map((r) => r.curl));
console.log(
  `Kanban board of ${COLUMNS} columns and ${TASKS} tasks, chosen to its last card drawn: ${board.toFixed(1)} ms; the same two GETs by curl (sum of %{time_total}) ${curl.toFixed(1)} ms; ratio ${(board / curl).toFixed(2)} (medians of ${TRIES} tries, ${runs} rounds)`,
);
