// Agent mode's main road with the real Claude Code, offline: this file runs in a network
// namespace of its own (CTest's e2e_agent), where the scripted Messages API is the only model.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { agentEnv, agentHome, agentPage, messagesApi, prompt, recordToasts } from "./agents.mjs";
import { screenshots, tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, waitFor } from "./routing.mjs";

const PLAN_PREFIX = "[PLAN MODE - Do NOT make any file changes. Only provide analysis, suggestions, and plans.]";

// The processes whose command line holds `text`, with their process group.
function processesWith(text) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmd.includes(text)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] !== "Z") out.push({ pid: Number(pid), pgrp: Number(fields[2]) });
    } catch {
      // Gone while it was read.
    }
  }
  return out;
}

function groupAlive(pgrp) {
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === pgrp && fields[0] !== "Z") return true;
    } catch {
      // Gone while it was read.
    }
  }
  return false;
}

const userTexts = (request) =>
  request.messages
    .filter((m) => m.role === "user")
    .flatMap((m) => (typeof m.content === "string" ? [m.content] : m.content.filter((c) => c.type === "text").map((c) => c.text)))
    .join("\n");

// An answer that tries every way outside text could become markup or a live link.
const HOSTILE = [
  'Look: <img src=x onerror="window.__pwned=1"> and <script>window.__pwned=2</script>',
  "",
  "[run it](javascript:window.__pwned=3) [passwd](file:///etc/passwd) [pair](tarnix://pair?code=AB12-CD34-EF56) [site](https://example.test/a)",
  "",
  "| left | right |",
  "|---|---|",
  "| x \\| y | z |",
  "",
  "```html",
  "<b>fenced</b>",
  "```",
].join("\n");

export const tests = [
  {
    name: "a plan-mode turn writes a file through Write, streams in order and ends idle with a toast",
    async run(s) {
      const where = agentHome(s);
      const api = await messagesApi(s, [
        {
          match: "tools",
          blocks: [
            { thinking: "The user wants a notes file." },
            { tool_use: { name: "Write", input: { file_path: join(where.repo, "notes.md"), content: "# Notes\n" } } },
          ],
        },
        { match: "tool_result", blocks: [{ text: "I wrote notes.md with a heading.", chunks: 6 }] },
      ]);
      const host = await s.startHost({ env: agentEnv(where.home, api) });
      const { page, errors } = await agentPage(s, host, where);
      const toasts = await recordToasts(page);

      await page.locator(".vk-chat-mode").click();
      assert.equal((await page.locator(".vk-chat-mode").innerText()).trim(), "Plan");
      const ask = "Please create a notes file with a heading for the whole team to use every day";
      await prompt(page, ask);

      // The bubble shows what was sent, prefix included, and the sidebar names the turn by the
      // first 60 characters of it, blanks collapsed.
      const bubble = page.locator(".vk-r-user").first();
      await bubble.waitFor();
      assert.ok((await bubble.innerText()).includes(`${PLAN_PREFIX}\n\n${ask}`), await bubble.innerText());
      const row = page.locator("[data-session-id]").first();
      await row.locator(".vk-agent-spinner").waitFor();
      const sent = `${PLAN_PREFIX} ${ask}`;
      assert.equal((await row.locator(".vk-agent-row-title").innerText()).trim(), `${[...sent].slice(0, 60).join("")}…`);

      // Reasoning, the Write call, then the answer, in the order they came.
      const answer = page.locator(".vk-r-assistant", { hasText: "I wrote notes.md with a heading." });
      await answer.waitFor({ timeout: 60000 });
      const order = await page.$$eval(".vk-r-item", (els) =>
        els.map((e) => {
          const kind = e.querySelector(".vk-r-reasoning") ? "reasoning" : e.querySelector(".vk-r-tool") ? "tool" : e.querySelector(".vk-r-user") ? "user" : "text";
          return `${kind}:${e.querySelector(".vk-r-tool")?.dataset.tool ?? ""}:${e.textContent}`;
        }),
      );
      const at = (test) => order.findIndex(test);
      const thinking = at((o) => o.startsWith("reasoning:"));
      const write = at((o) => o.startsWith("tool:write"));
      const text = at((o) => o.startsWith("text:") && o.includes("I wrote notes.md"));
      assert.ok(thinking > 0 && write > thinking && text > write, order.join("\n"));

      // The Write row is open on what it did, and the turn's changed files list the new file.
      const writeRow = page.locator(".vk-r-tool[data-tool^=write] .vk-r-tool-row");
      assert.equal(await writeRow.getAttribute("aria-expanded"), "true");
      const changed = page.locator(".vk-r-card, .vk-r-changed", { hasText: "Changed files" }).last();
      assert.match(await changed.innerText(), /notes\.md/);

      await row.locator(".vk-agent-idle").waitFor({ timeout: 20000 });
      assert.equal(readFileSync(join(where.repo, "notes.md"), "utf8"), "# Notes\n");
      await waitFor(async () => (await toasts()).includes("Claude Code replied"), "the reply toast");

      const shots = screenshots(s);
      await page.screenshot({ path: join(shots, "agent-plan-turn.png") });

      // The model was asked with the prefix too.
      const first = api.requests()[0];
      assert.ok(userTexts(first).includes(`${PLAN_PREFIX}\n\n${ask}`), userTexts(first));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a reopened session shows the tool call it made, as the turn showed it live",
    async run(s) {
      const where = agentHome(s);
      const api = await messagesApi(s, [
        { match: "tools", blocks: [{ tool_use: { name: "Write", input: { file_path: join(where.repo, "notes.md"), content: "# Notes\n" } } }] },
        { match: "tool_result", blocks: [{ text: "I wrote notes.md." }] },
      ]);
      const host = await s.startHost({ env: agentEnv(where.home, api) });
      const { page, errors } = await agentPage(s, host, where);
      const footer = page.getByTestId("composer-footer");
      const toolRow = () => page.locator(".vk-r-tool[data-tool^=write]");
      await prompt(page, "make the notes");
      await page.locator(".vk-r-assistant", { hasText: "I wrote notes.md." }).waitFor({ timeout: 60000 });
      await waitFor(async () => (await footer.innerText()).startsWith("1 msgs · 1 tools"), "the live turn's count");
      const live = await toolRow().locator(".vk-r-tool-row").innerText();

      await page.reload();
      await waitForInterface(page);
      const row = page.getByTestId("agent-sidebar").locator('[data-session-id^="cli:"]').first();
      await row.waitFor({ timeout: 20000 });
      await row.click();
      await page.locator(".vk-r-assistant", { hasText: "I wrote notes.md." }).waitFor({ timeout: 20000 });
      await page.locator(".vk-r-user", { hasText: "make the notes" }).waitFor();
      await toolRow().waitFor();
      assert.equal(await toolRow().count(), 1);
      assert.equal(await toolRow().locator(".vk-r-tool-row").innerText(), live);
      assert.ok((await footer.innerText()).startsWith("1 msgs · 1 tools"), await footer.innerText());
      // The call comes between the prompt and the answer, and its result is on it.
      const order = await page.$$eval(".vk-r-item", (els) => els.map((e) => (e.querySelector(".vk-r-tool") ? "tool" : e.querySelector(".vk-r-user") ? "user" : "text")));
      assert.deepEqual(order, ["user", "tool", "text"]);
      const tool = toolRow();
      if ((await tool.locator(".vk-r-tool-row").getAttribute("aria-expanded")) !== "true") await tool.locator(".vk-r-tool-row").click();
      await tool.getByText(/File created successfully|notes\.md/).first().waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a real Write and Edit are reviewed with their own lines and counts: live, under the answer after the turn, and on the reopened session",
    async run(s) {
      const where = agentHome(s);
      const readme = join(where.repo, "README.md");
      const gate = join(tempDir("velkor-e2e-gate-"), "go");
      const api = await messagesApi(s, [
        { match: "tools", blocks: [{ tool_use: { name: "Write", input: { file_path: join(where.repo, "notes.md"), content: "# Notes\nsecond line\n" } } }] },
        // Claude Code edits only a file it has read.
        { match: "tool_result", blocks: [{ tool_use: { name: "Read", input: { file_path: readme } } }] },
        { match: "tool_result", blocks: [{ tool_use: { name: "Edit", input: { file_path: readme, old_string: "# repo", new_string: "# Repo\nmore" } } }] },
        { match: "tool_result", hold: gate, blocks: [{ text: "Both files are done." }] },
      ]);
      const host = await s.startHost({ env: agentEnv(where.home, api) });
      const policy = JSON.stringify({ allowTools: ["Write", "Edit", "Read", "Bash"] });
      const { page, errors } = await agentPage(s, host, where, { settings: { agentToolPolicy: policy } });
      const toasts = await recordToasts(page);
      const sidebar = page.getByTestId("agent-sidebar");
      const review = page.getByTestId("agent-view-review");
      const rail = () => review.locator(".vk-r-review-rail .vk-r-file-row").allInnerTexts();
      const flat = (texts) => texts.map((t) => t.replace(/\s+/g, " ").trim());
      // What git itself counts for the edit: two lines added, one removed.
      const numstat = () => execFileSync("git", ["-C", where.repo, "diff", "--numstat", "--", "README.md"], { encoding: "utf8" }).trim();
      const backToChat = async () => {
        await review.getByRole("button", { name: "Back to chat" }).click();
        await review.waitFor({ state: "detached" });
      };
      // The review over both files: each with its counts, the chosen one's real lines beside.
      const expectReview = async (when) => {
        await review.waitFor();
        let rows = [];
        const counted = async () => {
          rows = flat(await rail());
          return rows.length === 2 && /(^| )notes\.md .*\+2 -0$/.test(rows[0]) && /(^| )README\.md .*\+2 -1$/.test(rows[1]);
        };
        await waitFor(counted, `${when}: both files with git's counts`).catch(() => assert.fail(`${when}: ${rows.join(" | ")}`));
        assert.match(await review.locator(".vk-r-review-title").innerText(), /Session review\s*2\s*\+4\s*-1/);
        const main = review.locator(".vk-r-review-main");
        await waitFor(async () => (await main.innerText()).includes("second line"), `${when}: the new file's lines`);
        assert.ok(!(await main.innerText()).includes("File created successfully"), `${when}: the tool's sentence instead of the diff`);
        await review.locator(".vk-r-review-rail .vk-r-file-row", { hasText: "README.md" }).click();
        await waitFor(async () => (await main.innerText()).includes("more"), `${when}: the edit's lines`);
        const text = await main.innerText();
        assert.ok(text.includes("# Repo") && text.includes("# repo"), `${when}: ${text}`);
        assert.ok(!text.includes("has been updated successfully"), `${when}: ${text}`);
      };

      await prompt(page, "Write the notes and edit the readme");
      // Live: the turn holds before its answer, both edits made.
      await page.locator(".vk-r-tool[data-tool^=edit]").waitFor({ timeout: 60000 });
      await waitFor(() => numstat() === "2\t1\tREADME.md", "the edit on disk");
      await sidebar.locator("[data-view=review]").click();
      await expectReview("live");
      await backToChat();

      // The answer ends the turn; the transcript read after it keeps the block under the answer.
      writeFileSync(gate, "");
      const answer = page.locator(".vk-r-item", { hasText: "Both files are done." });
      await answer.waitFor({ timeout: 60000 });
      await waitFor(async () => (await toasts()).includes("Claude Code replied"), "the reply toast, after the read");
      const block = page.locator(".vk-r-changed");
      await block.waitFor();
      assert.equal(await block.count(), 1);
      assert.match(flat([await block.locator(".vk-r-changed-head").innerText()])[0], /Changed files 2 \+4 -1/);
      assert.ok(await answer.locator(".vk-r-changed").count(), "the block under its answer");
      await page.screenshot({ path: join(screenshots(s), "agent-changed-files-after-turn.png") });
      await block.getByRole("button", { name: "Open diff" }).click();
      await expectReview("after the turn");
      await backToChat();

      // Reopened from the sidebar after a reload: the same block, and a row opens its file.
      await page.reload();
      await waitForInterface(page);
      const row = sidebar.locator('[data-session-id^="cli:"]').first();
      await row.waitFor({ timeout: 20000 });
      await row.click();
      await page.locator(".vk-r-item", { hasText: "Both files are done." }).locator(".vk-r-changed").waitFor({ timeout: 20000 });
      assert.match(flat([await page.locator(".vk-r-changed-head").innerText()])[0], /Changed files 2 \+4 -1/);
      await page.locator(".vk-r-changed .vk-r-file-row", { hasText: "README.md" }).click();
      await review.waitFor();
      assert.equal(await review.locator(".vk-r-file-row[aria-current] .vk-r-file-name").innerText(), "README.md");
      await page.locator(".vk-r-changed").count();
      await backToChat();
      await page.locator(".vk-r-changed").getByRole("button", { name: "Open diff" }).click();
      await expectReview("reopened");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a prompt during a turn is queued and runs next; Escape stops the running turn and its agent",
    async run(s) {
      const where = agentHome(s);
      const gates = tempDir("velkor-e2e-gates-");
      const releaseA = join(gates, "release-a");
      const api = await messagesApi(s, [
        { hold: releaseA, blocks: [{ text: "Answer A." }] },
        { hold: join(gates, "never"), blocks: [{ text: "Answer B." }] },
        { blocks: [{ text: "Answer C." }] },
      ]);
      const host = await s.startHost({ env: agentEnv(where.home, api) });
      const { page, errors } = await agentPage(s, host, where);
      const toasts = await recordToasts(page);

      await prompt(page, "first question alpha");
      await waitFor(() => api.requests().length === 1, "turn A at the model");
      await prompt(page, "second question bravo");
      const queue = page.locator("[data-testid=chat-queue]");
      await queue.waitFor();
      assert.match(await queue.innerText(), /QUEUED 1/);
      // The prompt keeps the keyboard, emptied for the next one.
      const promptBox = page.locator("[data-testid=chat-prompt]");
      assert.ok(await promptBox.evaluate((el) => el === document.activeElement));
      assert.equal(await promptBox.inputValue(), "");

      // A ends; B goes out as a turn of its own that continues A's session.
      writeFileSync(releaseA, "");
      await page.locator(".vk-r-assistant", { hasText: "Answer A." }).waitFor({ timeout: 60000 });
      await waitFor(() => api.requests().length === 2, "turn B at the model", 60000);
      const b = api.requests()[1];
      assert.ok(userTexts(b).includes("first question alpha"), "B carries A's prompt");
      assert.ok(JSON.stringify(b.messages).includes("Answer A."), "B carries A's answer");
      await queue.waitFor({ state: "detached" });
      const agentB = await waitFor(() => processesWith("second question bravo")[0], "B's agent");

      // C waits behind B; Escape stops B, its agent and what it started, and C goes next.
      await prompt(page, "third question charlie");
      await queue.waitFor();
      await page.keyboard.press("Escape");
      await waitFor(async () => (await toasts()).includes("Interrupting…"), "the interrupting toast");
      await page.locator(".vk-r-assistant", { hasText: "Stopped by user." }).waitFor({ timeout: 20000 });
      assert.ok(await promptBox.evaluate((el) => el === document.activeElement), "the stop leaves the keyboard in the prompt");
      await waitFor(async () => (await toasts()).includes("Run interrupted"), "the interrupted toast");
      await waitFor(() => !groupAlive(agentB.pgrp), "B's process group gone", 5000);
      await waitFor(() => api.requests().some((r) => userTexts(r).includes("third question charlie")), "C at the model", 60000);
      await page.locator(".vk-r-assistant", { hasText: "Answer C." }).waitFor({ timeout: 60000 });
      assert.ok(!existsSync(join(gates, "never")));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a hostile answer and tool output stay text, and only an http(s) link opens, outside the page",
    async run(s) {
      const where = agentHome(s);
      const api = await messagesApi(s, [
        { match: "tools", blocks: [{ tool_use: { name: "Bash", input: { command: "printf '<b>x</b>'", description: "Print markup" } } }] },
        { match: "tool_result", blocks: [{ text: HOSTILE, chunks: 7 }] },
      ]);
      const opener = fakePrograms(s, ["xdg-open"]);
      const host = await s.startHost({ env: { ...agentEnv(where.home, api), PATH: opener.path } });
      const { page, errors } = await agentPage(s, host, where);
      const url = page.url();
      await prompt(page, "Show me something");
      const answer = page.locator(".vk-r-assistant", { hasText: "Look:" });
      await answer.waitFor({ timeout: 60000 });
      await page.locator(".vk-agent-idle").first().waitFor({ timeout: 20000 });

      const list = page.locator("[data-testid=chat-message-list]");
      // The markup is shown as the characters it is made of; none of it became an element.
      assert.ok((await answer.innerText()).includes('<img src=x onerror="window.__pwned=1">'));
      assert.ok((await answer.innerText()).includes("<script>window.__pwned=2</script>"));
      assert.equal(await list.locator("img[src=x], script, b").count(), 0);
      const tool = page.locator(".vk-r-tool").first();
      if ((await tool.locator(".vk-r-tool-row").getAttribute("aria-expanded")) === "false") await tool.locator(".vk-r-tool-row").click();
      assert.ok((await tool.innerText()).includes("<b>x</b>"), await tool.innerText());
      // The table keeps its escaped pipe inside a cell; the fence keeps its markup as text.
      assert.ok((await answer.locator("td").allInnerTexts()).includes("x | y"));
      assert.ok((await answer.locator("pre, code").allInnerTexts()).some((t) => t.includes("<b>fenced</b>")));

      // Unsafe addresses are labels only: nothing to follow, nothing opened.
      for (const label of ["run it", "passwd", "pair"]) {
        assert.equal(await answer.getByRole("link", { name: label }).count(), 0, label);
        // A click right on the label's characters, wherever they sit in the paragraph.
        const at = await answer.evaluate((root, text) => {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const i = n.data.indexOf(text);
            if (i < 0) continue;
            const range = document.createRange();
            range.setStart(n, i);
            range.setEnd(n, i + text.length);
            const r = range.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
          }
          return null;
        }, label);
        assert.ok(at, `the label ${label} is shown`);
        await page.mouse.click(at.x, at.y);
      }
      await page.waitForTimeout(300);
      assert.deepEqual(opener.calls(), []);
      assert.equal(page.url(), url);
      // The https address opens in the desktop's handler, exactly as written, and the page stays.
      await answer.getByRole("link", { name: "site" }).click();
      await waitFor(() => opener.calls().length > 0, "the opener");
      assert.deepEqual(opener.calls().map((c) => c.argv), [["https://example.test/a"]]);
      assert.equal(page.url(), url);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      const shots = screenshots(s);
      await page.screenshot({ path: join(shots, "agent-hostile-answer.png") });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "in Arabic on a light page at 700 px, prose follows its own text while code, paths and output read left to right",
    async run(s) {
      const where = agentHome(s);
      const api = await messagesApi(s, [
        { match: "tools", blocks: [{ tool_use: { name: "Write", input: { file_path: join(where.repo, "n.md"), content: "# N\n" } } }] },
        { match: "tool_result", blocks: [{ text: "كتبت الملف **n.md** الآن.\n\nThe English line.\n\n```js\nconst a = 1;\n```" }] },
      ]);
      const host = await s.startHost({ env: agentEnv(where.home, api) });
      const { page, errors } = await agentPage(s, host, where, { width: 700, settings: { language: "ar", themeMode: "light" } });
      await page.waitForFunction(() => document.documentElement.dir === "rtl" && document.documentElement.dataset.themeType === "light");
      await prompt(page, "اكتب ملفاً");
      const answer = page.locator(".vk-r-assistant", { hasText: "The English line." });
      await answer.waitFor({ timeout: 60000 });

      // A row the chat draws again as the turn settles can be read the moment it is replaced,
      // when a detached node has no computed style: read it again until it is in the page.
      const direction = (locator) =>
        waitFor(() => locator.evaluate((el) => (el.isConnected ? getComputedStyle(el).direction : "")), "a drawn direction");
      // Where the paragraph's first character is drawn: at the right edge for Arabic, the left for English.
      const startsAt = (locator) =>
        locator.evaluate((el) => {
          const range = document.createRange();
          const text = el.firstChild?.nodeType === Node.TEXT_NODE ? el.firstChild : el.querySelector("*")?.firstChild ?? el.firstChild;
          range.setStart(text, 0);
          range.setEnd(text, 1);
          const r = range.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return r.left - box.left < box.right - r.right ? "left" : "right";
        });
      assert.equal(await startsAt(answer.locator("p", { hasText: "كتبت" })), "right");
      assert.equal(await startsAt(answer.locator("p", { hasText: "The English line." })), "left");
      assert.equal(await direction(answer.locator("pre").first()), "ltr");
      const tool = page.locator(".vk-r-tool").first();
      assert.equal(await direction(tool.locator(".vk-r-tool-summary")), "ltr");
      assert.ok((await tool.locator(".vk-r-tool-summary").innerText()).startsWith("/"));
      for (const pre of await tool.locator("pre").all()) assert.equal(await direction(pre), "ltr");

      const shots = screenshots(s);
      await page.screenshot({ path: join(shots, "agent-rtl-light-narrow.png") });
      assert.deepEqual(errors, []);
    },
  },
];
