// The session review as the user reaches it: agent mode's content view over the conversation's
// changed files, from the sidebar's "Review", from /review and from a changed-files block under
// an answer ("Open diff", or one of its rows). The stand-in agent plays OpenCode, whose turn
// edits two files of a real repository.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { agentPage, prompt } from "./agents.mjs";
import { screenshots, tempDir, waitForInterface } from "./harness.mjs";
import { waitFor } from "./routing.mjs";

const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");

const diffOf = (file, lines) => [`--- a/${file}`, `+++ b/${file}`, `@@ -1,1 +1,${lines.length} @@`, "-old", ...lines.map((l) => `+${l}`)].join("\n");

// OpenCode's stream of one turn: an edit of each file, then a short answer.
function turnWithEdits(edits) {
  const part = (extra) => ({ sessionID: "ses_r", messageID: "msg_1", ...extra });
  const line = (o) => JSON.stringify(o);
  const tools = edits.map(([file, lines], i) =>
    line({
      type: "tool_use",
      timestamp: 2 + i,
      sessionID: "ses_r",
      part: part({
        id: `prt_t${i}`,
        type: "tool",
        callID: `call_${i}`,
        tool: "edit",
        state: { status: "completed", input: { filePath: file }, output: "Edit applied.", title: file, metadata: { diff: diffOf(file, lines) }, time: { start: 2, end: 3 } },
      }),
    }),
  );
  return [
    line({ type: "step_start", timestamp: 1, sessionID: "ses_r", part: part({ id: "prt_0", type: "step-start" }) }),
    ...tools,
    line({ type: "text", timestamp: 9, sessionID: "ses_r", part: part({ id: "prt_x", type: "text", text: "Both files are done.", time: { start: 9, end: 9 } }) }),
    line({ type: "step_finish", timestamp: 10, sessionID: "ses_r", part: part({ id: "prt_f", type: "step-finish", reason: "stop" }) }),
  ].join("\n");
}

async function reviewPage(s, pageOptions = {}) {
  const home = tempDir("velkor-e2e-review-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(FAKE_AGENT, join(home, ".local/bin/opencode"));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  const scenario = join(home, "scenario.jsonl");
  writeFileSync(
    scenario,
    `${turnWithEdits([
      ["src/alpha.txt", ["alpha one", "alpha two"]],
      ["docs/beta.md", ["beta one"]],
    ])}\n`,
  );
  const host = await s.startHost({ env: { HOME: home, FAKE_SCENARIO: scenario } });
  const { page, errors } = await agentPage(s, host, { home, repo }, { ...pageOptions, settings: { aiCodingAgentType: "opencode", ...(pageOptions.settings ?? {}) } });
  await page.locator("[data-testid=chat-prompt]:enabled").waitFor();
  return { page, errors };
}

const review = (page) => page.getByTestId("agent-view-review");
const railFiles = (page) => review(page).locator(".vk-r-review-rail .vk-r-file-row .vk-r-file-name").allInnerTexts();
const chosenFile = (page) => review(page).locator(".vk-r-review-rail .vk-r-file-row[aria-current] .vk-r-file-name").innerText();
const diffText = (page) => review(page).locator(".vk-r-review-main").innerText();

async function backToChat(page) {
  await review(page).getByRole("button", { name: "Back to chat" }).click();
  await review(page).waitFor({ state: "detached" });
  await page.getByTestId("chat-view").waitFor();
}

export const tests = [
  {
    name: "review: empty before a turn, then the conversation's files from the sidebar, /review, Open diff and a file's row",
    async run(s) {
      const { page, errors } = await reviewPage(s);
      const sidebar = page.getByTestId("agent-sidebar");

      // Nothing changed yet: the review says so and its Close goes back to the chat.
      await sidebar.locator("[data-view=review]").click();
      await review(page).getByText("No changes to review").waitFor();
      await review(page).getByText("Files edited by the agent will show up here.").waitFor();
      await waitFor(() => review(page).getByRole("button", { name: "Close" }).evaluate((el) => el === document.activeElement), "the keyboard on Close");
      await page.keyboard.press("Enter");
      await review(page).waitFor({ state: "detached" });

      await prompt(page, "Edit both files");
      await page.locator(".vk-r-assistant", { hasText: "Both files are done." }).waitFor({ timeout: 30000 });
      const block = page.locator(".vk-r-changed").last();
      await block.waitFor();
      assert.match(await block.innerText(), /Changed files\s*2/);

      // "Open diff": the review at the first file, both files in its rail, its diff beside.
      await block.getByRole("button", { name: "Open diff" }).click();
      await review(page).waitFor();
      // The keyboard goes to the chosen file's row: the button used is hidden under the view.
      await waitFor(() => review(page).locator(".vk-r-file-row[aria-current]").evaluate((el) => el === document.activeElement), "the keyboard on alpha's row");
      assert.match(await review(page).locator(".vk-r-review-title").innerText(), /Session review\s*2\s*\+3\s*-2/);
      assert.deepEqual(await railFiles(page), ["alpha.txt", "beta.md"]);
      assert.equal(await chosenFile(page), "alpha.txt");
      await waitFor(async () => (await diffText(page)).includes("alpha two"), "alpha's diff");
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
      await page.screenshot({ path: join(screenshots(s), "agent-review-wide.png") });
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      assert.equal(await chosenFile(page), "beta.md", "Tab and Enter choose the next file");
      // The filter narrows the rail and says when nothing matches.
      const filter = review(page).getByRole("textbox", { name: "Filter files" });
      await filter.fill("BETA");
      assert.deepEqual(await railFiles(page), ["beta.md"]);
      await filter.fill("zzz");
      await review(page).getByText("No files match “zzz”.").waitFor();
      await backToChat(page);

      // A row of the block opens the review at that file.
      await block.locator(".vk-r-file-row", { hasText: "beta.md" }).click();
      await review(page).waitFor();
      assert.equal(await chosenFile(page), "beta.md");
      await waitFor(async () => (await diffText(page)).includes("beta one"), "beta's diff");
      assert.ok(!(await diffText(page)).includes("alpha two"));
      await backToChat(page);

      // The sidebar's Review and /review show the same files, from the first.
      await sidebar.locator("[data-view=review]").click();
      assert.deepEqual(await railFiles(page), ["alpha.txt", "beta.md"]);
      assert.equal(await chosenFile(page), "alpha.txt");
      await backToChat(page);
      const box = page.locator("[data-testid=chat-prompt]");
      await box.fill("/review");
      await box.press("Enter");
      await review(page).waitFor();
      assert.deepEqual(await railFiles(page), ["alpha.txt", "beta.md"]);
      assert.equal(await box.inputValue(), "");

      // A new conversation has changed nothing.
      await backToChat(page);
      await page.keyboard.press("Control+n");
      await sidebar.locator("[data-view=review]").click();
      await review(page).getByText("No changes to review").waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "review in light, dark and Arabic at a narrow width: the rail above the diff, nothing spills",
    async run(s) {
      const { page, errors } = await reviewPage(s, { width: 390, height: 844 });
      const shots = screenshots(s);
      const seen = {};
      for (const [theme, language] of [
        ["dark", "en"],
        ["light", "en"],
        ["light", "ar"],
      ]) {
        await page.evaluate(async ([t, l]) => {
          await window.__VLKR__.invoke("save_setting", { key: "themeMode", value: t });
          await window.__VLKR__.invoke("save_setting", { key: "language", value: l });
        }, [theme, language]);
        await page.reload();
        await waitForInterface(page);
        await page.waitForFunction((t) => document.documentElement.dataset.themeType === t, theme);
        await page.locator("[data-testid=chat-prompt]:enabled").waitFor();
        await prompt(page, "Edit both files");
        await page.locator(".vk-r-assistant", { hasText: "Both files are done." }).waitFor({ timeout: 30000 });
        const box = page.locator("[data-testid=chat-prompt]");
        await box.fill("/review");
        await box.press("Enter");
        await review(page).locator(".vk-r-review-main .vk-diff-path, .vk-r-review-main [data-diff-row]").first().waitFor();
        const key = `${theme}/${language}`;
        seen[key] = await review(page).evaluate((el) => {
          const rail = el.querySelector(".vk-r-review-rail").getBoundingClientRect();
          const main = el.querySelector(".vk-r-review-main").getBoundingClientRect();
          const view = el.getBoundingClientRect();
          return {
            direction: getComputedStyle(el).direction,
            fits: document.documentElement.scrollWidth <= window.innerWidth,
            stacked: main.top >= rail.bottom - 1,
            wide: main.width >= view.width - 40,
          };
        });
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
        await page.screenshot({ path: join(shots, `agent-review-${theme}-${language}.png`) });
      }
      assert.deepEqual(seen, {
        "dark/en": { direction: "ltr", fits: true, stacked: true, wide: true },
        "light/en": { direction: "ltr", fits: true, stacked: true, wide: true },
        "light/ar": { direction: "rtl", fits: true, stacked: true, wide: true },
      });
      assert.deepEqual(errors, []);
    },
  },
];
