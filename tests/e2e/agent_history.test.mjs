// The chat's session history in a real browser against the test host: the sessions a Claude
// repository keeps in the temp HOME (or in the sshd fixture account's home, for a repository on
// the host) reach the sidebar (an empty first answer asked again), a long transcript opens
// trimmed and pages older turns on scrolling up without moving the view, and a conversation
// running here opens without reading the store; an OpenCode session's children on Playwright's
// clock (rail, running chip, polling), and Antigravity's quota asked once a minute for the
// header, the composer and a hover. The stand-in agent (tests/fixtures/agents/bin/fake-agent)
// plays the agents.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { recordToasts, prompt } from "./agents.mjs";
import { FAKE_AGENT, claudeTranscript, historyBrowser, historyHome, historyPage } from "./claude_history.mjs";
import { saveSettings, tempDir, waitForInterface } from "./harness.mjs";
import { opencodeStore } from "./opencode_store.mjs";
import { waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const CLAUDE_STREAM = resolve(here, "../fixtures/agent-streams/claude.jsonl");

const sidebarRow = (page, id) => page.getByTestId("agent-sidebar").locator(`[data-session-id="${id}"]`);

// Scrolls the open transcript of a 1,000-record session (350 shown; record i says "<prefix> i")
// to the top until its older page is asked for (the list first shows what it holds, then asks
// for more); that one page comes, what was at the top stays in view, and no second page is asked
// for.
async function olderPageInPlace(page, route, command, sessionId, prefix = "long") {
  const calls = () => route.of(command).filter((c) => c.args.sessionId === sessionId);
  const list = page.getByTestId("chat-message-list");
  // The page is held until what was at the view's top is read: the list draws only what is
  // near the view.
  route.hold(command);
  // A scroll that asked for the page is the last: another while it comes would move the view.
  for (let i = 0; i < 20 && calls().length < 2; i++) {
    await list.evaluate((el) => (el.scrollTop = 0));
    for (let k = 0; k < 10 && calls().length < 2; k++) await page.waitForTimeout(100);
  }
  await waitFor(() => calls().length === 2, "the older page");
  const firstText = await list.evaluate((el) => {
    const top = el.getBoundingClientRect().top;
    return [...el.querySelectorAll(".vk-r-item")].find((x) => x.getBoundingClientRect().bottom > top)?.textContent ?? "";
  });
  route.unhold(command);
  const olderCall = calls()[1];
  await route.heldAnswer(olderCall);
  route.release(olderCall);
  // The page's newest user turn is drawn just above what the view kept.
  await page.locator(".vk-r-user", { hasText: new RegExp(`^${prefix} 649$`) }).first().waitFor({ state: "attached", timeout: 20000 });
  // Still there once the drawn page has settled, not only at the first frame.
  await page.waitForTimeout(300);
  const kept = await list.evaluate((el, text) => {
    const frame = el.getBoundingClientRect();
    const item = [...el.querySelectorAll(".vk-r-item")].find((x) => x.textContent === text);
    const box = item?.getBoundingClientRect();
    return { scrollTop: el.scrollTop, inView: !!box && box.bottom > frame.top && box.top < frame.bottom };
  }, firstText);
  assert.ok(kept.scrollTop > 0 && kept.inView, `the view stayed put: ${JSON.stringify(kept)} (${firstText})`);
  assert.equal(calls().length, 2, "one page per scroll");
}


const sessionRow = (id, parent, dir, title, updatedMs) =>
  `INSERT INTO session VALUES ('${id}', NULL, ${parent ? `'${parent}'` : "NULL"}, '${id}', '${dir}', '${title}', '1.4.2', NULL, NULL, ${parent ? "'explore'" : "'build'"}, ${updatedMs - 1000}, ${updatedMs}, NULL);`;

// Makes the page's visibility `state` as a hidden tab's or a shown one's would be.
const setVisibility = (page, state) =>
  page.evaluate((hidden) => {
    if (hidden) Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    else delete document.visibilityState;
    document.dispatchEvent(new Event("visibilitychange"));
  }, state === "hidden");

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
      writeFileSync(join(where.store, "other-1000.jsonl"), claudeTranscript(1000, "other"));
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

      await olderPageInPlace(page, route, "cli_read_session", "long-1000");
      assert.deepEqual(reads()[1], { agent: "claude", path: where.repo, sessionId: "long-1000", skipNewest: 350 });

      // A second conversation of the same length pages its own older turns too.
      await sidebarRow(page, "cli:other-1000").click();
      await page.locator(".vk-r-assistant", { hasText: "other 1000" }).waitFor();
      await olderPageInPlace(page, route, "cli_read_session", "other-1000", "other");
      assert.deepEqual(
        reads().filter((r) => r.sessionId === "other-1000"),
        [0, 350].map((skipNewest) => ({ agent: "claude", path: where.repo, sessionId: "other-1000", skipNewest })),
      );
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "history: an SSH repository's Claude sessions on the host reach the sidebar, a long one opens trimmed and pages older turns in place",
    async run(s) {
      const sshd = await startSshd(s);
      const base = join(sshd.home, "repos");
      const hosted = join(base, "hosted");
      execFileSync("git", ["init", "-q", "-b", "main", hosted]);
      const store = join(sshd.home, ".claude/projects", hosted.replaceAll("/", "-"));
      mkdirSync(store, { recursive: true });
      writeFileSync(join(store, "long-1000.jsonl"), claudeTranscript(1000, "long"));
      writeFileSync(join(store, "other-1000.jsonl"), claudeTranscript(1000, "other"));
      execFileSync("chown", ["-R", `${sshd.user}:`, sshd.home], { timeout: 10000 });

      const home = tempDir("velkor-e2e-history-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const { page, errors, route } = await historyBrowser(s, home);
      const id = await saveFixtureConnection(page, sshd, { defaultPath: base });
      const target = JSON.stringify({ kind: "sshRepo", label: "hosted", id, path: hosted });
      await saveSettings(page, { wsTarget: target, aiCodingRepo: `ssh:${id}:${hosted}`, aiCodingAgentType: "claude", viewMode: "agentic" });
      await page.reload();
      await waitForInterface(page);
      await sidebarRow(page, "cli:long-1000").waitFor({ timeout: 30000 });
      const listed = route.of("cli_list_sessions_ssh").at(-1).args;
      assert.deepEqual([listed.agent, listed.path, listed.host, listed.port, listed.username], ["claude", hosted, "127.0.0.1", sshd.port, sshd.user]);
      assert.equal(route.count("cli_list_sessions"), 0, "nothing of the host is asked of the local store");

      const toasts = await recordToasts(page);
      await sidebarRow(page, "cli:long-1000").click();
      await waitFor(async () => (await toasts()).includes("Loaded 350 messages (older turns trimmed)"), "the trimmed toast", 30000);
      const reads = () => route.of("cli_read_session_ssh").map(({ args }) => ({ agent: args.agent, path: args.path, sessionId: args.sessionId, skipNewest: args.skipNewest, host: args.host }));
      const asked = (skipNewest) => ({ agent: "claude", path: hosted, sessionId: "long-1000", skipNewest, host: "127.0.0.1" });
      assert.deepEqual(reads(), [asked(0)]);
      assert.equal(route.count("cli_read_session"), 0);
      await page.locator(".vk-r-assistant", { hasText: "long 1000" }).waitFor();
      await olderPageInPlace(page, route, "cli_read_session_ssh", "long-1000");
      assert.deepEqual(reads()[1], asked(350));

      // A second conversation of the same length pages its own older turns too.
      await sidebarRow(page, "cli:other-1000").click();
      await page.locator(".vk-r-assistant", { hasText: "other 1000" }).waitFor({ timeout: 30000 });
      await olderPageInPlace(page, route, "cli_read_session_ssh", "other-1000", "other");
      assert.deepEqual(
        reads().filter((r) => r.sessionId === "other-1000"),
        [0, 350].map((skipNewest) => ({ ...asked(skipNewest), sessionId: "other-1000" })),
      );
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
  {
    name: "history: an OpenCode session's running child stays out of the rail, its chip shows while the parent's turn runs, polls follow the clock and stop while hidden",
    async run(s) {
      const where = historyHome(s);
      symlinkSync(FAKE_AGENT, join(where.home, ".local/bin/opencode"));
      opencodeStore(where.home, sessionRow("ses_par", null, where.repo, "Parent work", Date.now() - 120_000));
      // The parent's turn names its session and keeps running until it is stopped.
      const scenario = join(where.home, "scenario.txt");
      const start = { type: "step_start", timestamp: 1, sessionID: "ses_par", part: { id: "prt_0", sessionID: "ses_par", messageID: "msg_1", type: "step-start" } };
      writeFileSync(scenario, `${JSON.stringify(start)}\n@sleep 60\n`);
      const { page, errors, route } = await historyPage(s, where, { FAKE_SCENARIO: scenario }, { settings: { aiCodingAgentType: "opencode" }, clock: Date.now() });
      await page.reload();
      await waitForInterface(page);
      await sidebarRow(page, "cli:ses_par").waitFor({ timeout: 15000 });

      // From here the page's time moves only when the test says.
      const now = (await page.evaluate(() => Date.now())) + 1000;
      await page.clock.pauseAt(now);
      opencodeStore(
        where.home,
        sessionRow("ses_kid", "ses_par", where.repo, "Look around (@explore subagent)", now - 50_000) + sessionRow("ses_done", "ses_par", where.repo, "Earlier look", now - 300_000),
      );
      const polls = () => route.count("cli_list_child_sessions");
      const rail = page.getByTestId("history-children-rail");
      const chip = page.getByTestId("history-running-child");
      await sidebarRow(page, "cli:ses_par").click();
      await waitFor(() => polls() === 1, "the first child list");
      assert.deepEqual(route.of("cli_list_child_sessions")[0].args, { parentId: "ses_par" });
      await rail.getByText("Earlier look").waitFor();
      assert.equal(await rail.getByText("Look around").count(), 0, "a child updated 50 s ago is running, not railed");
      assert.equal(await chip.count(), 0, "no chip without the parent's turn");

      // Every 2 s while a child counts as running. A round's next timer is set once its answer
      // is in, so the clock moves on only after a pause for that.
      const settle = () => page.waitForTimeout(800);
      await settle();
      await page.clock.runFor(1900);
      await settle();
      assert.equal(polls(), 1, "not before 2 s");
      await page.clock.runFor(100);
      await waitFor(() => polls() === 2, "the poll at 2 s");

      // The parent's turn shows the running child's chip, until the turn is stopped.
      await prompt(page, "go on");
      await waitFor(() => route.count("cli_continue_session") === 1, "the parent's turn");
      assert.equal(route.of("cli_continue_session")[0].args.sessionId, "ses_par");
      await chip.getByText("Look around").waitFor();
      assert.ok(!(await chip.innerText()).includes("subagent)"), "the mention is left out of the title");
      await page.keyboard.press("Escape");
      await waitFor(() => route.count("cli_stop_session") === 1, "the stop");
      await chip.waitFor({ state: "detached" });

      // Once the child is past 90 s nothing runs: it is railed and the list is asked every 10 s.
      await settle();
      await page.clock.runFor(45_000);
      await rail.getByText("Look around").waitFor();
      await settle();
      // The 10 s round's phase is unknown here: the clock moves in half seconds until a poll
      // goes out, which then lies at most 0.5 s back.
      const phased = polls();
      for (let i = 0; i < 24 && polls() === phased; i++) {
        await page.clock.runFor(500);
        await page.waitForTimeout(150);
      }
      await waitFor(() => polls() === phased + 1, "a poll of the 10 s round");
      await settle();
      const before = polls();
      await page.clock.runFor(9_400);
      await settle();
      assert.equal(polls(), before, "not before 10 s");
      await page.clock.runFor(600);
      await waitFor(() => polls() === before + 1, "the poll at 10 s");

      // A hidden page asks nothing; shown again it asks at once.
      await settle();
      await setVisibility(page, "hidden");
      await page.clock.runFor(35_000);
      await settle();
      assert.equal(polls(), before + 1, "no poll while hidden");
      await setVisibility(page, "visible");
      await waitFor(() => polls() === before + 2, "the poll when shown again");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "history: Antigravity's quota is asked once for the header, the composer and a hover within the minute",
    async run(s) {
      const where = historyHome(s);
      symlinkSync(FAKE_AGENT, join(where.home, ".local/bin/agy"));
      const usage = join(where.home, "usage.json");
      const reset = new Date(Date.now() + 2 * 3600_000 + 120_000).toISOString();
      const group = { name: "Gemini Pro", buckets: [{ id: "g5", name: "5h", window: "5h", remaining_fraction: 0.42, reset_time: reset }] };
      writeFileSync(usage, `${JSON.stringify({ command: { data: { groups: [group] } } })}\n`);
      const log = join(where.home, "agent.log");
      const { page, errors, route } = await historyPage(s, where, { FAKE_SCENARIO: usage, FAKE_LOG: log }, { settings: { aiCodingAgentType: "antigravity", agentChatVisibility: JSON.stringify({ antigravity: true }) } });
      await page.reload();
      await waitForInterface(page);
      const badge = page.getByTestId("quota-badge");
      await badge.waitFor({ timeout: 20000 });
      assert.equal(await badge.innerText(), "42%");
      assert.match(await badge.getAttribute("title"), /^Gemini Pro: 5h: 42% \(Resets in 2h \d+m\)$/);
      const gauge = page.getByTestId("context-gauge");
      const tip = gauge.getByRole("tooltip");
      // The composer's row can still be taking its final form (chips loading, the compact form
      // measured) when the pointer first arrives; a user would simply point again.
      await waitFor(async () => {
        await page.mouse.move(0, 0);
        await gauge.hover();
        return tip.getByText("Quota & Limits").isVisible();
      }, "the gauge's quota on hover");
      await tip.getByText("42%").waitFor();
      await page.mouse.move(0, 0);
      await gauge.hover();
      await page.waitForTimeout(500);
      assert.equal(route.count("cli_engine_quota"), 1, "one quota call for the minute");
      assert.deepEqual(route.of("cli_engine_quota")[0].args, { agent: "antigravity" });
      const usageRuns = readFileSync(log, "utf8").split("\0").filter((f) => f === "/usage");
      assert.equal(usageRuns.length, 1, "agy asked once");
      assert.deepEqual(errors, []);
    },
  },
];
