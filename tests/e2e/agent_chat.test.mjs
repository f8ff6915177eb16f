// The agent chat's composer with the stand-in agent as OpenCode: the buttons in the theme's
// colours and type, the shortcut labels of this machine, and where the keyboard goes when a turn
// ends by itself or is stopped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { agentPage } from "./agents.mjs";
import { screenshots, tempDir, waitForInterface } from "./harness.mjs";
import { waitFor } from "./routing.mjs";

const FAKE_AGENT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agents/bin/fake-agent");

// OpenCode's stream of one turn answering `text`, `pause` seconds after it starts.
function turn(text, pause) {
  const part = (extra) => ({ sessionID: "ses_c", messageID: "msg_1", ...extra });
  const line = (o) => JSON.stringify(o);
  return [
    line({ type: "step_start", timestamp: 1, sessionID: "ses_c", part: part({ id: "prt_0", type: "step-start" }) }),
    `@sleep ${pause}`,
    line({ type: "text", timestamp: 2, sessionID: "ses_c", part: part({ id: "prt_1", type: "text", text, time: { start: 2, end: 2 } }) }),
    line({ type: "step_finish", timestamp: 3, sessionID: "ses_c", part: part({ id: "prt_2", type: "step-finish", reason: "stop" }) }),
  ].join("\n");
}

async function chatPage(s) {
  const home = tempDir("velkor-e2e-chat-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, ".local/bin"), { recursive: true });
  symlinkSync(FAKE_AGENT, join(home, ".local/bin/opencode"));
  const repo = join(home, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  // The first turn answers after a moment; the next one, which continues its session, hangs.
  writeFileSync(join(home, "first.jsonl"), `${turn("First answer.", 1)}\n`);
  writeFileSync(join(home, "next.jsonl"), `${turn("Never shown.", 600)}\n`);
  const host = await s.startHost({ env: { HOME: home, FAKE_SCENARIO: join(home, "first.jsonl"), FAKE_SESSION_SCENARIO: join(home, "next.jsonl") } });
  const { page, errors } = await agentPage(s, host, { home, repo }, { settings: { aiCodingAgentType: "opencode" } });
  await page.locator("[data-testid=chat-prompt]:enabled").waitFor();
  return { page, errors };
}

// What makes a button look like the page's own and not the engine's default one.
const looks = (locator) =>
  locator.evaluate(async (el) => {
    // Stop and Send are one button that changes its colours: what it settles on counts.
    await Promise.all(el.getAnimations().map((a) => a.finished));
    const c = getComputedStyle(el);
    const root = getComputedStyle(document.documentElement);
    const v = (name) => {
      const probe = document.createElement("span");
      probe.style.color = `var(${name})`;
      document.body.appendChild(probe);
      const out = getComputedStyle(probe).color;
      probe.remove();
      return out;
    };
    return {
      font: c.fontFamily === getComputedStyle(document.body).fontFamily,
      size: c.fontSize,
      color: c.color,
      background: c.backgroundColor,
      radius: c.borderTopLeftRadius,
      foreground: v("--foreground"),
      muted: v("--muted-foreground"),
      accent: v("--accent"),
      accentForeground: v("--accent-foreground"),
      error: v("--error"),
      scheme: root.colorScheme,
    };
  });

export const tests = [
  {
    name: "agent chat: Build, Send, Stop and Copy wear the theme in dark and light, shortcuts read Ctrl on Linux, the prompt gets the keyboard back after a turn and after Stop",
    async run(s) {
      const { page, errors } = await chatPage(s);
      const promptBox = page.getByTestId("chat-prompt");
      const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
      const mode = page.locator(".vk-chat-mode");
      const send = page.locator(".vk-chat-send");

      // This machine's keyboard has Ctrl, not ⌘.
      const sidebar = page.getByTestId("agent-sidebar");
      assert.equal(await sidebar.locator(".vk-agent-key-hint").textContent(), "Ctrl+N");
      assert.match(await sidebar.locator("[data-session-search]").getAttribute("title"), /\(Ctrl\+P\)$/);
      assert.equal(await page.locator("body").evaluate((b) => b.textContent.includes("⌘")), false);

      // A turn sent with the mouse: Send gives way to Stop, and at the end the prompt has the keys.
      await promptBox.fill("Say something");
      await send.click();
      const stop = page.locator(".vk-chat-stop");
      await stop.waitFor();
      const stopLooks = await looks(stop);
      assert.ok(stopLooks.font, "Stop in the page's type");
      assert.equal(stopLooks.color, stopLooks.error);
      await page.locator(".vk-r-assistant", { hasText: "First answer." }).waitFor({ timeout: 30000 });
      await stop.waitFor({ state: "detached" });
      await waitFor(() => hasFocus(promptBox), "the prompt's focus after the turn");

      const copy = page.locator(".vk-r-assistant-foot .vk-r-copy");
      const copyLooks = await looks(copy);
      assert.ok(copyLooks.font, "Copy in the page's type");
      assert.equal(copyLooks.size, "12px");
      assert.equal(copyLooks.color, copyLooks.muted);

      // Stopped with the mouse: the prompt has the keys again, and what was typed meanwhile stays.
      await promptBox.fill("Hang on");
      await promptBox.press("Enter");
      await stop.waitFor();
      await promptBox.fill("next idea");
      await stop.click();
      await stop.waitFor({ state: "detached", timeout: 20000 });
      await waitFor(() => hasFocus(promptBox), "the prompt's focus after Stop");
      assert.equal(await promptBox.inputValue(), "next idea");

      // Both themes: Build and Send take the theme's colours and the page's type.
      for (const theme of ["dark", "light"]) {
        if (theme === "light") {
          await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "themeMode", value: "light" }));
          await page.reload();
          await waitForInterface(page);
          await page.waitForFunction(() => document.documentElement.dataset.themeType === "light");
          await page.locator("[data-testid=layout][data-ready=true]").waitFor();
          // Agent mode is kept over a reload; the key brings it only where it was not.
          await page.getByTestId("chat-view").waitFor({ state: "visible", timeout: 3000 }).catch(() => page.keyboard.press("Control+Shift+Period"));
          await promptBox.waitFor();
          await promptBox.fill("draft");
        }
        const m = await looks(mode);
        assert.ok(m.font, `${theme}: Build in the page's type`);
        assert.equal(m.color, m.foreground, `${theme}: Build's text`);
        assert.notEqual(m.radius, "0px", `${theme}: Build's corners`);
        assert.equal(m.scheme, theme, `${theme}: the page's colour scheme`);
        const sd = await looks(send);
        assert.equal(sd.background, sd.accent, `${theme}: Send's ground`);
        assert.equal(sd.color, sd.accentForeground, `${theme}: Send's text`);
        await page.screenshot({ path: join(screenshots(s), `agent-chat-composer-${theme}.png`) });
      }
      assert.deepEqual(errors, []);
    },
  },
];
