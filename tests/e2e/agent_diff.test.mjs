// A turn whose edit carries a large unified diff, replayed by the stand-in agent as OpenCode: a
// diff of more than 500 rows is drawn a window at a time, one of 500 whole.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { agentPage, prompt } from "./agents.mjs";
import { tempDir } from "./harness.mjs";
import { execFileSync } from "node:child_process";

const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");

// A diff that adds `n` lines: its hunk header and the lines are n + 1 rows.
const additions = (n) =>
  ["--- a/big.txt", "+++ b/big.txt", `@@ -0,0 +1,${n} @@`, ...Array.from({ length: n }, (_, i) => `+line ${i + 1}`)].join("\n");

// OpenCode's stream of one turn: an edit that changed big.txt, then a short answer.
function turnWithEdit(n) {
  const part = (extra) => ({ sessionID: "ses_d", messageID: "msg_1", ...extra });
  const line = (o) => JSON.stringify(o);
  return [
    line({ type: "step_start", timestamp: 1, sessionID: "ses_d", part: part({ id: "prt_0", type: "step-start" }) }),
    line({
      type: "tool_use",
      timestamp: 2,
      sessionID: "ses_d",
      part: part({
        id: "prt_1",
        type: "tool",
        callID: "call_1",
        tool: "edit",
        state: {
          status: "completed",
          input: { filePath: "big.txt", oldString: "", newString: "…" },
          output: "Edit applied.",
          title: "big.txt",
          metadata: { diff: additions(n) },
          time: { start: 2, end: 3 },
        },
      }),
    }),
    line({ type: "text", timestamp: 4, sessionID: "ses_d", part: part({ id: "prt_2", type: "text", text: "Done.", time: { start: 4, end: 4 } }) }),
    line({ type: "step_finish", timestamp: 5, sessionID: "ses_d", part: part({ id: "prt_3", type: "step-finish", reason: "stop" }) }),
  ].join("\n");
}

async function turnShowingDiff(s, n) {
  const home = tempDir("velkor-e2e-diff-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(FAKE_AGENT, join(home, ".local/bin/opencode"));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  const scenario = join(home, "scenario.jsonl");
  writeFileSync(scenario, `${turnWithEdit(n)}\n`);
  const host = await s.startHost({ env: { HOME: home, FAKE_SCENARIO: scenario } });
  const { page, errors } = await agentPage(s, host, { home, repo }, { height: 900, settings: { aiCodingAgentType: "opencode" } });
  await prompt(page, "Grow the file");
  await page.locator(".vk-r-assistant", { hasText: "Done." }).waitFor({ timeout: 30000 });
  const edit = page.locator(".vk-r-tool[data-tool^=edit]");
  if ((await edit.locator(".vk-r-tool-row").getAttribute("aria-expanded")) !== "true") await edit.locator(".vk-r-tool-row").click();
  await edit.locator("[data-diff-row]").first().waitFor();
  return { page, errors, edit };
}

const drawn = (edit) => edit.locator("[data-diff-row]").allInnerTexts();

export const tests = [
  {
    name: "a diff of 501 rows draws at most 80 and the rows scrolled to",
    async run(s) {
      const { page, errors, edit } = await turnShowingDiff(s, 500);
      const first = await drawn(edit);
      assert.ok(first.length <= 80, `${first.length} rows drawn`);
      assert.ok(first.some((t) => t.includes("line 1")));
      const body = edit.locator("[data-testid=diff-body]");
      await body.evaluate((el) => {
        el.scrollTop = 300 * 17;
      });
      await page.waitForFunction(
        () => [...document.querySelectorAll(".vk-r-tool [data-diff-row]")].some((r) => /line 300\b/.test(r.textContent)),
      );
      const later = await drawn(edit);
      assert.ok(later.length <= 80, `${later.length} rows drawn after the scroll`);
      assert.ok(!later.some((t) => /line 10\b/.test(t)));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a diff of 500 rows is drawn whole",
    async run(s) {
      const { errors, edit } = await turnShowingDiff(s, 499);
      const rows = await drawn(edit);
      assert.equal(rows.length, 500);
      assert.ok(rows.at(-1).includes("line 499"));
      assert.deepEqual(errors, []);
    },
  },
];
