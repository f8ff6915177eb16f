// The chat's message list over a long transcript as a user reads it: it opens at the newest
// message with only a screenful or so drawn, a jump anywhere shows the messages there in order,
// a narrower window (every message re-wrapped) leaves the message being read where it was, the
// rail goes to a turn far from what is drawn, and the round button brings the newest back.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { claudeTranscript, historyHome, historyPage } from "./claude_history.mjs";
import { waitForInterface } from "./harness.mjs";
import { waitFor } from "./routing.mjs";

// Answers of three sizes, so measured heights differ from one another and from the estimate.
const answer = (i) => (i % 3 === 0 ? `list ${i} ${"lorem ipsum dolor sit amet ".repeat(20)}\n\n- one\n- two\n- three` : i % 3 === 1 ? "" : " short");
const said = (i, user) => (user ? `turn ${i}` : `answer ${i}${answer(i)}`);

// The record numbers of the messages drawn, in order, and of those in the list's view.
const drawnState = (list) =>
  list.evaluate((el) => {
    const frame = el.getBoundingClientRect();
    const items = [...el.querySelectorAll(".vk-r-item")].map((x) => {
      const box = x.getBoundingClientRect();
      return { n: Number(/(?:turn|answer) (\d+)/.exec(x.textContent)?.[1] ?? -1), top: box.top - frame.top, inView: box.bottom > frame.top && box.top < frame.bottom };
    });
    return { items, atBottom: el.scrollHeight - el.scrollTop - el.clientHeight < 2, scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
  });

const consecutive = (ns) => ns.every((n, i) => i === 0 || n === ns[i - 1] + 1);

export const tests = [
  {
    name: "message list: a long transcript opens at its newest with a screenful drawn, jumps and re-wraps keep the view, the rail and the round button go far",
    async run(s) {
      const where = historyHome(s);
      mkdirSync(where.store, { recursive: true });
      writeFileSync(join(where.store, "long.jsonl"), claudeTranscript(300, said));
      const { page, errors, route } = await historyPage(s, where);
      await page.reload();
      await waitForInterface(page);
      const row = page.getByTestId("agent-sidebar").locator('[data-session-id="cli:long"]');
      await row.waitFor({ timeout: 15000 });
      // The start may settle the repository after the first list (and list again), which closes
      // a session opened meanwhile: the session is opened once the start has settled.
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      let lists = -1;
      let quietSince = Date.now();
      await waitFor(() => {
        const n = route.count("cli_list_sessions");
        if (n !== lists) [lists, quietSince] = [n, Date.now()];
        return Date.now() - quietSince >= 500;
      }, "the start's session lists");
      await row.click();
      const list = page.getByTestId("chat-message-list");
      await list.locator(".vk-r-item", { hasText: "answer 300" }).waitFor();

      // Opened at the newest, stuck to the bottom, with far fewer elements than the 200
      // messages the list shows.
      let state = await drawnState(list);
      assert.ok(state.atBottom, "opened at the bottom");
      assert.ok(state.items.find((i) => i.n === 300)?.inView, "the newest message is in view");
      assert.ok(state.items.length < 60, `drawn: ${state.items.length}`);
      assert.ok(consecutive(state.items.map((i) => i.n)), JSON.stringify(state.items.map((i) => i.n)));

      // A jump to the middle (a drag of the scroll bar) shows messages there, in order, with
      // none missing from the view.
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      await waitFor(async () => {
        state = await drawnState(list);
        const seen = state.items.filter((i) => i.inView).map((i) => i.n);
        return seen.length > 0 && consecutive(seen) && seen[0] > 101 && seen.at(-1) < 300 && !state.atBottom;
      }, "messages drawn in the middle");
      assert.ok(consecutive(state.items.map((i) => i.n)), JSON.stringify(state.items.map((i) => i.n)));

      // A narrower window re-wraps every message: the one being read keeps its place.
      await page.waitForTimeout(200);
      state = await drawnState(list);
      const read = state.items.find((i) => i.inView && i.top >= 0);
      // (Narrow, the sidebar is a drawer over the chat; wide again, it is beside it.)
      for (const width of [760, 1280]) {
        await page.setViewportSize({ width, height: 800 });
        await waitFor(async () => {
          const now = (await drawnState(list)).items.find((i) => i.n === read.n);
          return now && Math.abs(now.top - read.top) <= 2;
        }, `message ${read.n} kept at ${read.top} px, ${width} px wide`, 5000);
      }

      // The rail's first turn is far above what is drawn: the view goes there, its top 20 px
      // below the list's top.
      await page.locator(".vk-r-rail-dot").first().dispatchEvent("click");
      await waitFor(async () => {
        const first = (await drawnState(list)).items.find((i) => i.n === 101);
        return first && first.inView && Math.abs(first.top - 20) <= 2;
      }, "the first turn at the top", 5000);

      // The round button brings the newest message back and the list sticks to it again.
      await page.getByRole("button", { name: "Scroll to bottom" }).click();
      await waitFor(async () => {
        state = await drawnState(list);
        return state.atBottom && state.items.find((i) => i.n === 300)?.inView;
      }, "back at the newest", 5000);
      await page.getByRole("button", { name: "Scroll to bottom" }).waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
];
