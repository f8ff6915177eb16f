// The chat's session history in a real browser against the test host: the sessions a Claude
// repository keeps in the temp HOME reach the sidebar (an empty first answer asked again), a long
// transcript opens trimmed and pages older turns on scrolling up without moving the view, and a
// conversation running here opens without reading the store. The stand-in agent
// (tests/fixtures/agents/bin/fake-agent) plays Claude Code.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { recordToasts, prompt } from "./agents.mjs";
import { tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_AGENT = resolve(here, "../fixtures/agents/bin/fake-agent");
const CLAUDE_STREAM = resolve(here, "../fixtures/agent-streams/claude.jsonl");

const line = (o) => `${JSON.stringify(o)}\n`;
// Claude Code's transcript of `n` records, alternating user and assistant, oldest first.
function claudeTranscript(n, tag) {
  let text = "";
  for (let i = 1; i <= n; i++) {
    const user = i % 2 === 1;
    text += line({
      type: user ? "user" : "assistant",
      timestamp: new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString(),
      message: user ? { role: "user", content: `${tag} ${i}` } : { role: "assistant", model: "claude-sonnet-4", content: [{ type: "text", text: `${tag} ${i}` }] },
    });
  }
  return text;
}

// A HOME with the stand-in as claude, one repository, and the workspace that lists it.
function historyHome(s) {
  const home = tempDir("velkor-e2e-history-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(FAKE_AGENT, join(home, ".local/bin/claude"));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  const store = join(home, ".claude/projects", repo.replaceAll("/", "-"));
  return { home, repo, store };
}

async function historyPage(s, { home, repo }, env = {}) {
  const host = await s.startHost({ env: { HOME: home, ...env } });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const route = await routeCommands(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url("/"));
  await waitForInterface(page);
  const file = join(home, "team.code-workspace");
  writeFileSync(file, JSON.stringify({ folders: [{ path: repo }] }));
  const rows = {
    workspaces: JSON.stringify([{ path: file, name: "team", mainDirectory: home, folders: [{ path: repo }] }]),
    aiCodingAgentType: "claude",
    viewMode: "agentic",
  };
  await page.evaluate(async (r) => {
    for (const [key, value] of Object.entries(r)) await window.__VLKR__.invoke("save_setting", { key, value });
  }, rows);
  return { page, errors, route, host };
}

const sidebarRow = (page, id) => page.getByTestId("agent-sidebar").locator(`[data-session-id="${id}"]`);

export const tests = [
  {
    name: "history: a Claude repository's sessions reach the sidebar, a long one opens trimmed and pages older turns in place",
    async run(s) {
      const where = historyHome(s);
      const { page, errors, route } = await historyPage(s, where);
      // The store is empty when the first list is asked for, and filled before the retry.
      route.hold("cli_list_sessions");
      await page.reload();
      await waitForInterface(page);
      const first = await waitFor(() => route.of("cli_list_sessions")[0], "the first session list");
      assert.deepEqual(first.args, { agent: "claude", path: where.repo });
      // The start may ask more than once (the repository is settled meanwhile); all of them
      // answer the empty store.
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.waitForTimeout(300);
      const early = route.of("cli_list_sessions");
      for (const call of early) await route.heldAnswer(call);
      mkdirSync(where.store, { recursive: true });
      writeFileSync(join(where.store, "long-1000.jsonl"), claudeTranscript(1000, "long"));
      writeFileSync(join(where.store, "short-2.jsonl"), claudeTranscript(2, "short"));
      route.unhold("cli_list_sessions");
      const askedAt = Date.now();
      for (const call of early) route.release(call);
      await sidebarRow(page, "cli:long-1000").waitFor({ timeout: 15000 });
      const retry = route.of("cli_list_sessions")[early.length];
      assert.ok(retry, "the empty answer was asked again");
      assert.ok(Date.now() - askedAt >= 400, "the retry waited");

      const toasts = await recordToasts(page);
      await sidebarRow(page, "cli:long-1000").click();
      await waitFor(async () => (await toasts()).includes("Loaded 350 messages (older turns trimmed)"), "the trimmed toast");
      const reads = () => route.of("cli_read_session").map((c) => c.args);
      assert.deepEqual(reads(), [{ agent: "claude", path: where.repo, sessionId: "long-1000", skipNewest: 0 }]);
      await page.locator(".vk-r-assistant", { hasText: "long 1000" }).waitFor();

      // Scrolled to the top (the list first shows what it holds, then asks for more): one
      // older page, and what was at the view's top when it asked stays in view. The page is
      // held until that is read: the list draws only what is near the view.
      const list = page.getByTestId("chat-message-list");
      route.hold("cli_read_session");
      // A scroll that asked for the page is the last: another while it comes would move the view.
      for (let i = 0; i < 20 && reads().length < 2; i++) {
        await list.evaluate((el) => (el.scrollTop = 0));
        for (let k = 0; k < 10 && reads().length < 2; k++) await page.waitForTimeout(100);
      }
      await waitFor(() => reads().length === 2, "the older page");
      assert.deepEqual(reads()[1], { agent: "claude", path: where.repo, sessionId: "long-1000", skipNewest: 350 });
      const firstText = await list.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        return [...el.querySelectorAll(".vk-r-item")].find((x) => x.getBoundingClientRect().bottom > top)?.textContent ?? "";
      });
      route.unhold("cli_read_session");
      const olderCall = route.of("cli_read_session")[1];
      await route.heldAnswer(olderCall);
      route.release(olderCall);
      // The page's newest user turn is drawn just above what the view kept.
      await page.locator(".vk-r-user", { hasText: /^long 649$/ }).first().waitFor({ state: "attached" });
      const kept = await list.evaluate((el, text) => {
        const frame = el.getBoundingClientRect();
        const item = [...el.querySelectorAll(".vk-r-item")].find((x) => x.textContent === text);
        const box = item?.getBoundingClientRect();
        return { scrollTop: el.scrollTop, inView: !!box && box.bottom > frame.top && box.top < frame.bottom };
      }, firstText);
      assert.ok(kept.scrollTop > 0 && kept.inView, `the view stayed put: ${JSON.stringify(kept)} (${firstText})`);
      await page.waitForTimeout(300);
      assert.equal(reads().length, 2, "one page per scroll");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "history: a conversation running here opens without a read of the store",
    async run(s) {
      const where = historyHome(s);
      mkdirSync(where.store, { recursive: true });
      writeFileSync(join(where.store, "old-4.jsonl"), claudeTranscript(4, "old"));
      // The turn names its session at once, then keeps running until it is stopped.
      const initLine = readFileSync(CLAUDE_STREAM, "utf8").split("\n")[0].replace(/"session_id":"[^"]+"/, '"session_id":"live-1"');
      const scenario = join(where.home, "scenario.txt");
      writeFileSync(scenario, `${initLine}\n@sleep 60\n`);
      const { page, errors, route } = await historyPage(s, where, { FAKE_SCENARIO: scenario });
      await page.reload();
      await waitForInterface(page);
      await sidebarRow(page, "cli:old-4").waitFor({ timeout: 15000 });
      await prompt(page, "keep going");
      await waitFor(() => route.count("cli_continue_session") === 1, "the turn");
      await page.getByTestId("agent-sidebar").locator('[data-session-id^="task:"]').first().waitFor();
      const running = await page.getByTestId("agent-sidebar").locator('[data-session-id^="task:"]').first().getAttribute("data-session-id");

      await sidebarRow(page, "cli:old-4").click();
      await page.locator(".vk-r-assistant", { hasText: "old 4" }).waitFor();
      await sidebarRow(page, running).click();
      await page.locator(".vk-r-user", { hasText: "keep going" }).waitFor();
      await page.waitForTimeout(300);
      assert.deepEqual(
        route.of("cli_read_session").map((c) => c.args.sessionId),
        ["old-4"],
        "only the stored session was read",
      );
      await page.keyboard.press("Escape");
      await waitFor(() => route.count("cli_stop_session") === 1, "the stop");
      assert.deepEqual(errors, []);
    },
  },
];
