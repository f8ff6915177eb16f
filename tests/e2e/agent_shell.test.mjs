// Agent mode's frame and session sidebar in a real browser against the test host: the list the
// chat announces ("agentic-sessions") drawn in groups and walked by keyboard, pins, hides and
// folds kept in velkor.db, the sidebar's width, drawer and narrow start, the new-task key, the
// quota badge fed by a stand-in `agy`, and both themes and Arabic at a narrow width.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { contrastOf, saveSettings, screenshots, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, waitFor } from "./routing.mjs";

const MINUTE = 60_000;

// The window events the page's views send each other, recorded from the first script on.
function recordAgentEvents() {
  window.__agentEvents = [];
  for (const name of ["agentic-sessions", "agentic-select-session", "agentic-clear-conversation"]) {
    window.addEventListener(name, (e) => window.__agentEvents.push({ name, detail: e.detail ?? null }));
  }
}

const eventsNamed = (page, name) => page.evaluate((n) => window.__agentEvents.filter((e) => e.name === n).map((e) => e.detail), name);

// The page once the chat has announced its own (empty) list: a list sent before that would be
// replaced by it.
async function chatAnnounced(page) {
  await page.getByTestId("agent-shell").waitFor({ state: "visible" });
  await waitFor(async () => (await eventsNamed(page, "agentic-sessions")).length > 0, "the chat's first session list");
}

// The interface in agent mode at the given width. `settings` are stored before the reload that
// shows agent mode, as the user's earlier choices would be.
async function openAgentMode(s, { width = 1280, height = 800, env = {}, settings = {} } = {}) {
  const host = await s.startHost({ env });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  await page.addInitScript(recordAgentEvents);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(`console: ${m.text()}`);
  });
  await page.setViewportSize({ width, height });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  await saveSettings(page, { viewMode: "agentic", ...settings });
  await reload(page);
  return { host, page, errors };
}

async function reload(page) {
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  await chatAnnounced(page);
}

// Sessions as the chat lists them, each `minutes` old.
function entries(list) {
  const now = Date.now();
  return list.map(([id, title, minutes, agent = "claude"]) => ({
    id,
    title,
    updatedAt: new Date(now - minutes * MINUTE).toISOString(),
    running: false,
    agent,
    cliSessionId: id.slice(4),
    source: "local",
  }));
}

// Listed out of age order on purpose: the sidebar orders by group.
const FIVE = entries([
  ["cli:o1", "Old refactor", 30 * 24 * 60],
  ["cli:t1", "Fix login", 5],
  ["cli:w1", "Write docs", 3 * 24 * 60],
  ["cli:y1", "Review queue", 36 * 60],
  ["cli:t2", "Add tests", 60],
]);

function announce(page, sessions, { activeId = null, agentType = "claude" } = {}) {
  return page.evaluate(
    (detail) => window.dispatchEvent(new CustomEvent("agentic-sessions", { detail })),
    { activeId, sessions, agentType, loading: false },
  );
}

const sidebarOf = (page) => page.getByTestId("agent-sidebar");
const drawnIds = (page) => sidebarOf(page).locator("[data-session-id]").evaluateAll((els) => els.map((e) => e.dataset.sessionId));
const groupKeys = (page) => sidebarOf(page).locator("[data-group]").evaluateAll((els) => els.map((e) => e.dataset.group));
const tabbableIds = (page) =>
  sidebarOf(page).locator('[data-session-id][tabindex="0"]').evaluateAll((els) => els.map((e) => e.dataset.sessionId));
const focusedId = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-session-id") ?? null);
const row = (page, id) => sidebarOf(page).locator(`[data-session-id="${id}"]`);

// The database row once the page's save has landed.
async function rowBecomes(host, key, value) {
  await waitFor(() => settingsRow(host.dbFile, key) === value, `${key} = ${value} (is ${settingsRow(host.dbFile, key)})`, 10000);
}

// Opens a row's menu from the keyboard and runs the entry `item`.
async function menuAction(page, id, item) {
  await row(page, id).focus();
  await page.keyboard.press("Shift+F10");
  const menu = sidebarOf(page).getByRole("menu");
  await menu.waitFor();
  await menu.locator(`[data-item=${item}]`).focus();
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
}

// The workspaces setting as the Workspaces panel writes it, with one fresh repository: the
// chat's prompt is open only when it has a repository to run in.
function oneRepoWorkspace(s) {
  const home = tempDir("velkor-e2e-agent-ws-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  const repo = join(home, "alpha");
  mkdirSync(repo);
  execFileSync("git", ["init", "-q", repo], { timeout: 20000 });
  const file = join(home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: repo }] }));
  return JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: [{ path: repo }] }]);
}

// A stand-in `agy` that answers the usage question with a fixed report and logs each call.
function fakeAgy(s, report) {
  const dir = tempDir("velkor-e2e-agy-");
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  const log = join(dir, "calls.log");
  const bin = join(dir, "agy");
  writeFileSync(
    bin,
    `#!/usr/bin/env python3\nimport json, sys\nwith open(${JSON.stringify(log)}, "a") as f:\n    f.write(json.dumps(sys.argv[1:]) + "\\n")\nif sys.argv[1:3] == ["--print", "/usage"]:\n    print(${JSON.stringify(JSON.stringify(report))})\n`,
  );
  chmodSync(bin, 0o755);
  return {
    bin,
    calls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((l) => l).map((l) => JSON.parse(l)) : []),
  };
}

export const tests = [
  {
    name: "the announced list is drawn in group order and walked by arrows, Home, End, Enter and Shift+F10 with one row tabbable; Ctrl+P goes to the search",
    async run(s) {
      const { host, page, errors } = await openAgentMode(s);
      await announce(page, FIVE);
      await waitFor(async () => (await drawnIds(page)).length === 5, "five rows");
      assert.deepEqual(await drawnIds(page), ["cli:t1", "cli:t2", "cli:y1", "cli:w1", "cli:o1"]);
      assert.deepEqual(await groupKeys(page), ["today", "yesterday", "thisWeek", "older"]);
      assert.deepEqual(await tabbableIds(page), ["cli:t1"]);

      // Tab from the search meets exactly one row on its way through the sidebar.
      await sidebarOf(page).locator("[data-session-search]").focus();
      const rowsMet = [];
      for (let i = 0; i < 10; i++) {
        await page.keyboard.press("Tab");
        const id = await focusedId(page);
        if (id) rowsMet.push(id);
      }
      assert.deepEqual(rowsMet, ["cli:t1"]);

      await row(page, "cli:t1").focus();
      const walk = [
        ["ArrowDown", "cli:t2"],
        ["ArrowDown", "cli:y1"],
        ["ArrowDown", "cli:w1"],
        ["ArrowDown", "cli:o1"],
        ["ArrowDown", "cli:o1"],
        ["ArrowUp", "cli:w1"],
        ["Home", "cli:t1"],
        ["ArrowUp", "cli:t1"],
        ["End", "cli:o1"],
      ];
      for (const [key, expected] of walk) {
        await page.keyboard.press(key);
        assert.equal(await focusedId(page), expected, `after ${key}`);
        assert.deepEqual(await tabbableIds(page), [expected], `one tabbable row after ${key}`);
      }

      await page.keyboard.press("Enter");
      await waitFor(async () => (await eventsNamed(page, "agentic-select-session")).length === 1, "the selection");
      assert.deepEqual(await eventsNamed(page, "agentic-select-session"), [{ id: "cli:o1", agent: "claude" }]);
      // The chat opened that session and announced its own list; the test's list comes back.
      await waitFor(async () => (await eventsNamed(page, "agentic-sessions")).some((d) => d.activeId === "cli:o1"), "the chat's list after opening");
      await announce(page, FIVE);

      // The row menu: pin and hide (no rename or delete for an agent's own session); Escape
      // gives the keyboard back to the row.
      await row(page, "cli:w1").focus();
      await page.keyboard.press("Shift+F10");
      const menu = sidebarOf(page).getByRole("menu");
      await menu.waitFor();
      assert.deepEqual(await menu.locator("[role=menuitem]").evaluateAll((els) => els.map((e) => e.dataset.item)), ["pin", "hide"]);
      assert.equal(await menu.locator("[role=menuitem]").first().evaluate((el) => el === document.activeElement), true);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal(await focusedId(page), "cli:w1");

      // A pin moves the row to the top group; the keyboard follows it and walks the new order.
      await menuAction(page, "cli:w1", "pin");
      await waitFor(async () => (await groupKeys(page))[0] === "pinned", "the pinned group");
      assert.deepEqual(await drawnIds(page), ["cli:w1", "cli:t1", "cli:t2", "cli:y1", "cli:o1"]);
      await waitFor(async () => (await focusedId(page)) === "cli:w1", "the keyboard on the pinned row");
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedId(page), "cli:t1");
      await rowBecomes(host, "agenticPinnedIds", '["cli:w1"]');

      await page.keyboard.press("Control+p");
      assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-session-search")), true);
      await page.keyboard.type("docs");
      assert.deepEqual(await drawnIds(page), ["cli:w1"]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "pins, hides and folded groups are stored, kept through a list without those sessions and drawn again after a reload",
    async run(s) {
      const { host, page, errors } = await openAgentMode(s);
      await announce(page, FIVE);
      await waitFor(async () => (await drawnIds(page)).length === 5, "five rows");

      await menuAction(page, "cli:y1", "pin");
      await rowBecomes(host, "agenticPinnedIds", '["cli:y1"]');
      await menuAction(page, "cli:w1", "hide");
      await rowBecomes(host, "agenticHiddenIds", '["cli:w1"]');
      await sidebarOf(page).locator("[data-group=older] .vk-agent-group-head").click();
      await rowBecomes(host, "agenticCollapsedGroups", '{"older":true}');
      assert.deepEqual(await groupKeys(page), ["pinned", "today", "older", "hidden"]);
      assert.deepEqual(await drawnIds(page), ["cli:y1", "cli:t1", "cli:t2", "cli:w1"]);

      // Another repository's list: the pinned and hidden sessions are not in it. A later pin
      // and hide add to the stored lists instead of replacing them.
      await announce(page, entries([["cli:n1", "Other repo task", 10], ["cli:n2", "Other repo chore", 20]]));
      await waitFor(async () => (await drawnIds(page)).join() === "cli:n1,cli:n2", "the other list");
      await menuAction(page, "cli:n1", "pin");
      await rowBecomes(host, "agenticPinnedIds", '["cli:n1","cli:y1"]');
      await menuAction(page, "cli:n2", "hide");
      await rowBecomes(host, "agenticHiddenIds", '["cli:n2","cli:w1"]');
      assert.equal(settingsRow(host.dbFile, "agenticCollapsedGroups"), '{"older":true}');

      await reload(page);
      await announce(page, FIVE);
      await waitFor(async () => (await groupKeys(page)).join() === "pinned,today,older,hidden", "the stored groups");
      assert.deepEqual(await drawnIds(page), ["cli:y1", "cli:t1", "cli:t2", "cli:w1"]);
      assert.equal(await sidebarOf(page).locator("[data-group=older] .vk-agent-group-head").getAttribute("aria-expanded"), "false");
      assert.equal(await row(page, "cli:o1").count(), 0, "the folded group draws no rows");

      // Unfolding is stored too, and the keyboard reaches the row again.
      await sidebarOf(page).locator("[data-group=older] .vk-agent-group-head").click();
      await rowBecomes(host, "agenticCollapsedGroups", "{}");
      await row(page, "cli:t2").focus();
      await page.keyboard.press("End");
      assert.equal(await focusedId(page), "cli:w1");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focusedId(page), "cli:o1");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a drag of the sidebar's edge stops at 320 px at 1,000 px wide; at 500 px the sidebar is a drawer that its backdrop, Escape or a choice closes",
    async run(s) {
      const { host, page, errors } = await openAgentMode(s, { width: 1000 });
      const slot = page.locator(".vk-agent-sidebar-slot");
      assert.equal(await slot.evaluate((el) => el.classList.contains("drawer")), false);
      const handle = page.getByTestId("agent-sidebar-resize");
      const h = await handle.boundingBox();
      // The width inside the slot's border, which is what the user drags.
      const slotWidth = () => slot.evaluate((el) => el.clientWidth);
      const startWidth = await slotWidth();
      await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
      await page.mouse.down();
      const widths = [];
      for (const dx of [50, 150, 300, 500]) {
        await page.mouse.move(h.x + h.width / 2 + dx, h.y + h.height / 2);
        widths.push(await slotWidth());
      }
      await page.mouse.up();
      assert.equal(startWidth, 240);
      assert.deepEqual(widths, [290, 320, 320, 320]);
      assert.equal(await slotWidth(), 320);
      await rowBecomes(host, "agenticSidebarWidth", "320");

      await page.setViewportSize({ width: 500, height: 800 });
      await page.locator(".vk-agent-sidebar-slot.drawer").waitFor();
      assert.equal(await handle.count(), 0, "a drawer has no resize handle");
      const box = await slot.boundingBox();
      assert.equal(box.x, (await page.getByTestId("agent-shell").boundingBox()).x, "at the shell's start edge");
      assert.ok(box.width <= 500 / 2, `the drawer leaves the chat in sight (${box.width} px)`);
      // The drawer goes by its backdrop, by Escape and by choosing an entry; each time the
      // keyboard lands on the chat header's button that brings it back.
      const toggle = page.getByTestId("agent-sidebar-toggle");
      const toggleFocused = () => waitFor(() => toggle.evaluate((el) => el === document.activeElement), "the focus on the sidebar button");
      await page.getByTestId("agent-drawer-backdrop").click({ position: { x: 450, y: 400 } });
      await slot.waitFor({ state: "detached" });
      await toggleFocused();

      await page.keyboard.press("Enter");
      await slot.waitFor();
      await page.keyboard.press("Escape");
      await slot.waitFor({ state: "detached" });
      await toggleFocused();

      // Escape in a row's menu closes the menu only.
      await announce(page, FIVE);
      await toggle.click();
      await row(page, "cli:y1").focus();
      await page.keyboard.press("Shift+F10");
      await sidebarOf(page).getByRole("menu").waitFor();
      await page.keyboard.press("Escape");
      await sidebarOf(page).getByRole("menu").waitFor({ state: "detached" });
      assert.equal(await slot.count(), 1, "the drawer stays");
      assert.equal(await focusedId(page), "cli:y1");
      await page.keyboard.press("Enter");
      await slot.waitFor({ state: "detached" });
      await toggleFocused();
      assert.deepEqual(await eventsNamed(page, "agentic-select-session"), [{ id: "cli:y1", agent: "claude" }]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a stored visible sidebar starts hidden at 700 px wide and the header's toggle brings it",
    async run(s) {
      const { page, errors } = await openAgentMode(s, { width: 700, settings: { agenticSidebarVisible: "true" } });
      const toggle = page.getByTestId("agent-sidebar-toggle");
      await toggle.waitFor();
      assert.equal(await sidebarOf(page).count(), 0);
      await toggle.click();
      await page.locator(".vk-agent-sidebar-slot.drawer").waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Ctrl+N in the prompt leaves the draft alone; outside text fields it starts a new task",
    async run(s) {
      const { page, errors } = await openAgentMode(s, { settings: { workspaces: oneRepoWorkspace(s) } });
      await page.locator("[data-testid=chat-prompt]:enabled").waitFor();
      // Typing fields: the prompt and the sidebar's search keep the key for themselves.
      for (const [field, draft] of [
        [page.getByTestId("chat-prompt"), "half a thought"],
        [sidebarOf(page).locator("[data-session-search]"), "zz"],
      ]) {
        await field.click();
        await page.keyboard.type(draft);
        await page.keyboard.press("Control+n");
        await page.waitForTimeout(300);
        assert.deepEqual(await eventsNamed(page, "agentic-clear-conversation"), [], draft);
        assert.equal(await field.inputValue(), draft);
        assert.equal(await field.evaluate((el) => el === document.activeElement), true, draft);
      }
      await sidebarOf(page).locator("[data-session-search]").fill("");

      // From a content view, outside any field: back to the chat with a new conversation.
      await sidebarOf(page).locator("[data-view=projects]").click();
      await page.getByTestId("chat-view").waitFor({ state: "hidden" });
      await page.keyboard.press("Control+n");
      await waitFor(async () => (await eventsNamed(page, "agentic-clear-conversation")).length === 1, "a new task");
      await page.getByTestId("chat-view").waitFor({ state: "visible" });
      await page.waitForTimeout(300);
      assert.equal((await eventsNamed(page, "agentic-clear-conversation")).length, 1, "one new task per key");

      // In a narrow window the new task also puts the drawer away.
      await page.setViewportSize({ width: 900, height: 800 });
      const drawer = page.locator(".vk-agent-sidebar-slot.drawer");
      await drawer.waitFor();
      await sidebarOf(page).locator("[data-view=projects]").focus();
      await page.keyboard.press("Control+n");
      await drawer.waitFor({ state: "detached" });
      assert.equal((await eventsNamed(page, "agentic-clear-conversation")).length, 2);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the quota badge from agy's usage report shows with no conversation and not for a Claude one",
    async run(s) {
      const reset = new Date(Date.now() + 2 * 3600_000 + 30 * MINUTE).toISOString();
      const agy = fakeAgy(s, {
        command: {
          data: {
            groups: [
              { name: "Claude models", buckets: [{ id: "c5", name: "5h", window: "5h", remaining_fraction: 0.1 }] },
              {
                name: "Gemini Pro",
                buckets: [
                  { id: "g5", name: "5h", window: "5h", remaining_fraction: 0.42, reset_time: reset },
                  { id: "gw", name: "weekly", window: "weekly", remaining_fraction: 0.9 },
                ],
              },
            ],
          },
        },
      });
      // A stand-in Claude Code that answers nothing: the conversation is made all the same.
      const claude = fakePrograms(s, ["claude"]);
      const { page, errors } = await openAgentMode(s, {
        env: { TARNIX_AGY_BIN: agy.bin, PATH: claude.path },
        settings: { workspaces: oneRepoWorkspace(s), aiCodingAgentType: "claude" },
      });
      const badge = page.getByTestId("quota-badge");
      await badge.waitFor();
      assert.equal(await badge.textContent(), "42%");
      assert.equal(await badge.evaluate((el) => getComputedStyle(el).color), "rgb(245, 158, 11)");
      assert.match(await badge.getAttribute("title"), /^Claude models: 5h: 10%\nGemini Pro: 5h: 42% \(Resets in 2h \d+m\), Weekly: 90%$/);
      assert.deepEqual(agy.calls()[0], ["--print", "/usage", "--output-format", "json", "--print-timeout", "10s"]);

      // A Claude conversation through the prompt: the badge goes while it is the open one.
      const prompt = page.locator("[data-testid=chat-prompt]:enabled");
      await prompt.click();
      await page.keyboard.type("hello");
      await page.keyboard.press("Enter");
      await waitFor(async () => (await eventsNamed(page, "agentic-sessions")).some((d) => d.activeId), "the conversation in the list");
      const listed = (await eventsNamed(page, "agentic-sessions")).findLast((d) => d.activeId);
      assert.equal(listed.sessions.find((e) => e.id === listed.activeId)?.agent, "claude");
      await waitFor(async () => (await drawnIds(page)).includes(listed.activeId), "the conversation's row");
      assert.deepEqual(
        await sidebarOf(page).locator('[data-session-id][aria-current="true"]').evaluateAll((els) => els.map((e) => e.dataset.sessionId)),
        [listed.activeId],
      );
      await badge.waitFor({ state: "detached" });
      await waitFor(() => claude.calls().length > 0, "the agent's start");

      // A new task has no conversation yet: the badge is back.
      await sidebarOf(page).locator("[data-new-task]").click();
      await badge.waitFor();
      assert.equal(await badge.textContent(), "42%");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "light, dark and Arabic at a narrow width: the drawer keeps readable text and Arabic puts it at the other edge",
    async run(s) {
      const { page, errors } = await openAgentMode(s, { width: 900 });
      const folder = screenshots(s);
      const seen = {};
      for (const [theme, language] of [
        ["dark", "en"],
        ["light", "en"],
        ["dark", "ar"],
        ["light", "ar"],
      ]) {
        await page.evaluate(async ([t, l]) => {
          await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: t });
          await window.__VLKR__.invoke("save_setting", { key: "language", value: l });
        }, [theme, language]);
        await reload(page);
        await page.waitForFunction((t) => document.documentElement.dataset.themeType === t, theme);
        await page.waitForFunction((d) => document.documentElement.dir === d, language === "ar" ? "rtl" : "ltr");
        await announce(page, FIVE);
        await page.locator(".vk-agent-sidebar-slot.drawer").waitFor();
        await waitFor(async () => (await drawnIds(page)).length === 5, "five rows");
        const sidebar = sidebarOf(page);
        const box = await page.locator(".vk-agent-sidebar-slot").boundingBox();
        const shell = await page.getByTestId("agent-shell").boundingBox();
        const key = `${theme}/${language}`;
        seen[key] = {
          direction: await sidebar.evaluate((el) => getComputedStyle(el).direction),
          // The edge of the shell the drawer is flush with.
          edge: Math.round(box.x) === Math.round(shell.x) ? "start" : Math.round(box.x + box.width) === Math.round(shell.x + shell.width) ? "end" : "none",
          today: await sidebar.locator("[data-group=today] .vk-agent-group-head span").first().textContent(),
          search: await sidebar.locator("[data-session-search]").getAttribute("placeholder"),
        };
        for (const t of [sidebar.locator(".vk-agent-row-title").first(), sidebar.locator("[data-new-task] span").first()]) {
          const ratio = await t.evaluate(contrastOf);
          assert.ok(ratio >= 4.5, `${key}: contrast ${ratio.toFixed(2)} of "${await t.textContent()}"`);
        }
        // Group labels are the theme's secondary text, set apart from the background.
        const head = sidebar.locator(".vk-agent-group-head").first();
        assert.equal(
          await head.evaluate((el) => getComputedStyle(el).color),
          await page.evaluate(() => {
            const probe = document.createElement("span");
            probe.style.color = "var(--muted-foreground)";
            document.body.append(probe);
            const c = getComputedStyle(probe).color;
            probe.remove();
            return c;
          }),
          `${key}: group label colour`,
        );
        assert.ok((await head.evaluate(contrastOf)) > 2, `${key}: the group label stands out`);
        // Titles stay inside the drawer, cut rather than spilling over the chat.
        const title = await sidebar.locator(".vk-agent-row-title").first().boundingBox();
        assert.ok(title.x >= box.x - 1 && title.x + title.width <= box.x + box.width + 1, `${key}: title inside the drawer`);
        await page.screenshot({ path: join(folder, `agent-shell-${theme}-${language}.png`) });
      }
      assert.deepEqual(seen, {
        "dark/en": { direction: "ltr", edge: "start", today: "Today", search: "Search" },
        "light/en": { direction: "ltr", edge: "start", today: "Today", search: "Search" },
        "dark/ar": { direction: "rtl", edge: "end", today: "اليوم", search: "بحث" },
        "light/ar": { direction: "rtl", edge: "end", today: "اليوم", search: "بحث" },
      });
      assert.deepEqual(errors, []);
    },
  },
];
