// The terminal view against real bash through the test host: typing, floods of output, the
// clipboard sequence, bracketed paste, split panes and a reload of the page. The widget's
// screen is read through its buffer, never from pixels.
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, tempDir, waitForInterface } from "./harness.mjs";

const PROMPT = "vk$ ";

// A host whose terminals run bash with a known prompt and nothing of the machine's own set-up.
// `settings` are stored before the page first loads.
async function terminalPage(s, settings = {}) {
  const home = tempDir("velkor-e2e-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), `PS1='${PROMPT}'\nunset PROMPT_COMMAND\n`);
  const host = await s.startHost({ env: { SHELL: "/bin/bash", HOME: home } });
  const context = await s.launchBrowser();
  const opened = await openPage(context, host.url("/"));
  await waitForInterface(opened.page);
  if (Object.keys(settings).length > 0) {
    await opened.page.evaluate(async (settings) => {
      for (const [key, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key, value });
    }, settings);
    await opened.page.reload();
    await waitForInterface(opened.page);
  }
  const id = await activeTerminal(opened.page);
  await waitForLine(opened.page, id, (l) => l.startsWith(PROMPT));
  return { host, context, home, ...opened, id };
}

// The id of the active tab's terminal, once its widget exists.
async function activeTerminal(page) {
  const handle = await page.waitForFunction(() => {
    const body = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
    const id = body?.getAttribute("data-terminal-id");
    return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
  });
  return handle.jsonValue();
}

function lines(page, id) {
  return page.evaluate((id) => {
    const buf = window.__VLKR_TERMINALS__.get(id).buffer.active;
    const out = [];
    for (let i = 0; i < buf.length; i++) out.push(buf.getLine(i).translateToString(true));
    return out;
  }, id);
}

async function waitForLine(page, id, test, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const all = await lines(page, id);
    if (all.some(test)) return all;
    if (Date.now() > deadline) throw new Error(`no matching line; screen:\n${all.filter((l) => l).slice(-15).join("\n")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function typeLine(page, id, text) {
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// Splits the active tab to the right with a new local session; answers the new pane's terminal id.
async function splitRight(page) {
  const tab = await page.getAttribute(".vk-tab-active", "data-tab-id");
  const body = `[data-tab-body="${tab}"]`;
  const before = await page.evaluate((body) => [...document.querySelectorAll(`${body} [data-terminal-id]`)].map((e) => e.dataset.terminalId), body);
  await page.click(`.vk-tab[data-tab-id="${tab}"]`, { button: "right" });
  await page.click(".vk-tab-menu >> text=New Pane");
  await page.click(`${body} [data-pane-id="${tab}-main"] .vk-split-right`);
  await page.click(`${body} .vk-pane-chooser >> text=+ New Session`);
  await page.click(".vk-split-bar >> text=Done");
  const handle = await page.waitForFunction(
    ([body, before]) => {
      for (const el of document.querySelectorAll(`${body} [data-terminal-id]`)) {
        const id = el.getAttribute("data-terminal-id");
        if (!before.includes(id) && window.__VLKR_TERMINALS__?.has(id)) return id;
      }
      return null;
    },
    [body, before],
  );
  return handle.jsonValue();
}

export const tests = [
  {
    name: "typed echo hello answers hello in the buffer",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await typeLine(page, id, "echo hello");
      const screen = await waitForLine(page, id, (l) => l === "hello");
      assert.ok(screen.some((l) => l === `${PROMPT}echo hello`));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a megabyte of base64 ends with the prompt at the bottom while frames keep coming",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      // Frames drawn while the flood is written: the page never stalls on it.
      await page.evaluate(() => {
        window.__frames = 0;
        const tick = () => {
          window.__frames++;
          if (!window.__stopFrames) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      await typeLine(page, id, "base64 /dev/urandom | head -c 1000000; echo; echo FLOOD-END");
      await waitForLine(page, id, (l) => l === "FLOOD-END", 60000);
      const framesDuringFlood = await page.evaluate(() => window.__frames);
      await page.waitForFunction((id) => {
        const t = window.__VLKR_TERMINALS__.get(id);
        const buf = t.buffer.active;
        return buf.getLine(buf.baseY + buf.cursorY).translateToString(true) === "vk$ " && buf.viewportY === buf.baseY;
      }, id);
      await page.evaluate(() => (window.__stopFrames = true));
      assert.ok(framesDuringFlood > 10, `only ${framesDuringFlood} frames while 1 MB was written`);
      // Still answering keys afterwards.
      await typeLine(page, id, "echo after-flood");
      await waitForLine(page, id, (l) => l === "after-flood");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "while seq floods one pane, keys typed into the other echo within a frame or two",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      const other = await splitRight(page);
      await waitForLine(page, other, (l) => l.startsWith(PROMPT));
      // Arms a watch for the key `ch`: the time from the key (as the page gets it) until the other
      // pane's widget has parsed its echo, the prompt line then reading `line`.
      const arm = (ch, line) =>
        page.evaluate(
          ([id, ch, line]) => {
            const term = window.__VLKR_TERMINALS__.get(id);
            let pressed = null;
            const onKey = (e) => {
              if (e.key === ch) pressed = performance.now();
            };
            document.addEventListener("keydown", onKey, true);
            window.__echoed = new Promise((resolve) => {
              const sub = term.onWriteParsed(() => {
                const b = term.buffer.active;
                if (pressed === null || b.getLine(b.baseY + b.cursorY).translateToString(true) !== line) return;
                sub.dispose();
                document.removeEventListener("keydown", onKey, true);
                resolve(performance.now() - pressed);
              });
            });
          },
          [other, ch, line],
        );
      // Still flooding: the flooded pane's cursor is not yet back at a prompt.
      const flooding = () =>
        page.evaluate((id) => {
          const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
          return !b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ");
        }, id);
      await typeLine(page, id, "seq 1 3000000");
      await page.waitForFunction((id) => window.__VLKR_TERMINALS__.get(id).buffer.active.baseY > 1000, id);
      await page.click(`[data-terminal-id="${other}"]`);
      const waits = [];
      const all = [];
      const command = "echo typed-while-flooding";
      for (let i = 0; i < command.length; i++) {
        const ch = command[i];
        await arm(ch, PROMPT + command.slice(0, i + 1));
        await page.keyboard.type(ch);
        const ms = await page.evaluate(() => window.__echoed);
        all.push(ms.toFixed(0));
        if (await flooding()) waits.push(ms);
      }
      await page.keyboard.press("Enter");
      assert.ok(waits.length >= 5, `only ${waits.length} keys were typed while the flood lasted (echo after ${all.join(", ")} ms)`);
      assert.ok(Math.max(...waits) < 250, `echo after ${waits.map((ms) => ms.toFixed(0)).join(", ")} ms`);
      await waitForLine(page, other, (l) => l === "typed-while-flooding");
      // The flood itself arrives whole: its last number, then the prompt.
      const screen = await waitForLine(page, id, (l) => l === "3000000", 60000);
      const last = screen.lastIndexOf("3000000");
      assert.equal(screen[last - 1], "2999999");
      assert.equal(screen[last + 1], PROMPT);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "an OSC 52 sequence split across two writes is copied and never shown",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|write_text", { text: "before" }));
      // "aGVsbG8t" + "dmxr" is "hello-vlk" in base64; the pause makes two reads of the terminal.
      await typeLine(page, id, "printf '\\033]52;c;aGVsbG8t'; sleep 0.3; printf 'dmxr\\a'; echo OSC-END");
      await waitForLine(page, id, (l) => l === "OSC-END");
      await page.waitForFunction(
        async () => (await window.__VLKR__.invoke("plugin:clipboard-manager|read_text", {})) === "hello-vlk",
      );
      const screen = (await lines(page, id)).join("\n");
      assert.ok(!screen.includes("dmxr\n") && !/(^|\n)[^\n]*52;c;aGVsbG8tdmxr/.test(screen));
      await page.waitForFunction(() => document.body.textContent.includes("Copied (9 chars)"));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a 40,000-character paste reaches a bracketed-paste program whole, between the markers",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      const dir = tempDir("velkor-e2e-paste-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      const out = join(dir, "pasted.txt");
      const text = Array.from({ length: 40000 }, (_, i) => "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36]).join("");
      await page.evaluate((text) => window.__VLKR__.invoke("plugin:clipboard-manager|write_text", { text }), text);
      // Raw input so the terminal's line editing does not cut the long line; 12 bytes of markers.
      await typeLine(
        page,
        id,
        `stty -icanon -echo; printf '\\033[?2004h'; head -c 40012 | cat -v > ${out}; printf '\\033[?2004l'; stty sane; echo PASTE-DONE`,
      );
      await page.waitForFunction((id) => window.__VLKR_TERMINALS__.get(id).modes.bracketedPasteMode, id);
      await page.keyboard.press("Meta+v");
      await waitForLine(page, id, (l) => l === "PASTE-DONE", 30000);
      assert.equal(readFileSync(out, "utf8"), `^[[200~${text}^[[201~`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "split to nine panes, the tenth is refused, closing the middle one keeps the others' sizes",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      const tab = await page.getAttribute(".vk-tab-active", "data-tab-id");
      const body = `[data-tab-body="${tab}"]`;
      await page.click(`.vk-tab[data-tab-id="${tab}"]`, { button: "right" });
      await page.click(".vk-tab-menu >> text=New Pane");
      for (let n = 2; n <= 9; n++) {
        await page.click(`${body} [data-pane-id="${tab}-main"] .vk-split-right`);
        await page.click(`${body} .vk-pane-chooser >> text=+ New Session`);
        await page.waitForFunction(
          ([body, n]) => document.querySelectorAll(`${body} .vk-pane [data-terminal-id]`).length === n,
          [body, n],
        );
      }
      assert.equal(await page.textContent(".vk-split-bar span"), "9/9");
      assert.equal(await page.locator(`${body} .vk-split-btn`).count(), 0);
      assert.equal(await page.locator(`${body} .vk-split-full`).count(), 9);
      assert.equal(await page.textContent(`.vk-tab[data-tab-id="${tab}"] .vk-tab-panes`), "(9)");
      await page.click(".vk-split-bar >> text=Done");

      // Widen the first pane, then close the fifth of the nine.
      const divider = page.locator(`${body} [data-divider-index="0"]`).first();
      const box = await divider.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
      const widths = () =>
        page.evaluate(
          (body) => [...document.querySelectorAll(`${body} .vk-pane`)].map((p) => [p.dataset.paneId, p.getBoundingClientRect().width]),
          body,
        );
      const before = await widths();
      assert.ok(before[0][1] > before[1][1] * 1.2, `the drag did not widen the first pane: ${JSON.stringify(before)}`);
      const middle = before[4][0];
      await page.click(`${body} [data-pane-id="${middle}"] .vk-pane-close`);
      await page.waitForFunction((body) => document.querySelectorAll(`${body} .vk-pane`).length === 8, body);
      const after = await widths();
      const kept = before.filter(([p]) => p !== middle);
      assert.deepEqual(after.map(([p]) => p), kept.map(([p]) => p));
      // The remaining panes share the freed room in their old proportions.
      for (let i = 1; i < kept.length; i++) {
        const was = kept[i][1] / kept[0][1];
        const now = after[i][1] / after[0][1];
        assert.ok(Math.abs(now - was) < 0.05 * was, `pane ${i}: ratio ${was} became ${now}`);
      }
      assert.equal(await page.textContent(`.vk-tab[data-tab-id="${tab}"] .vk-tab-panes`), "(8)");
      assert.ok(id);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the new-terminal dialog opens a local tab in the folder typed into it",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      const dir = tempDir("velkor-e2e-cwd-");
      s.defer(() => rmSync(dir, { recursive: true, force: true }));
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("open-new-terminal-dialog")));
      const dialog = page.locator('[data-testid="new-terminal-dialog"]');
      await dialog.locator("text=This machine").click();
      await dialog.locator("#vk-new-term-dir").fill(dir);
      await dialog.locator("button.vk-primary").click();
      await dialog.waitFor({ state: "detached" });
      const second = await page.waitForFunction((first) => {
        const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
        const id = el?.getAttribute("data-terminal-id");
        return id && id !== first && window.__VLKR_TERMINALS__?.has(id) ? id : null;
      }, id);
      const next = await second.jsonValue();
      assert.equal(await page.textContent(".vk-tab-active .vk-tab-title"), "Terminal 2");
      await waitForLine(page, next, (l) => l.startsWith(PROMPT));
      await typeLine(page, next, "pwd");
      await waitForLine(page, next, (l) => l === dir);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "text stays selectable with the plain mouse while a program has mouse reporting on",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await typeLine(page, id, "printf 'pick-%s\\n\\033[?1000h' me; cat");
      await waitForLine(page, id, (l) => l === "pick-me");
      await page.waitForFunction((id) => window.__VLKR_TERMINALS__.get(id).modes.mouseTrackingMode !== "none", id);
      // Where the line is on the screen, from the widget's own geometry.
      const at = await page.evaluate((id) => {
        const term = window.__VLKR_TERMINALS__.get(id);
        const buf = term.buffer.active;
        let row = -1;
        for (let i = 0; i < buf.length; i++) if (buf.getLine(i).translateToString(true) === "pick-me") row = i - buf.viewportY;
        const r = document.querySelector(`[data-terminal-id="${id}"] .xterm-screen`).getBoundingClientRect();
        const w = r.width / term.cols;
        const h = r.height / term.rows;
        return { y: r.top + (row + 0.5) * h, x0: r.left + 0.3 * w, x1: r.left + 6.7 * w };
      }, id);
      await page.mouse.move(at.x0, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x1, at.y, { steps: 5 });
      await page.mouse.up();
      const selected = await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).getSelection(), id);
      assert.equal(selected, "pick-me");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a shell that exits says so, counts down and its tab closes",
    async run(s) {
      const { page, id, errors } = await terminalPage(s, { autoCloseTerminalDelay: "2" });
      await typeLine(page, id, "exit 3");
      await waitForLine(page, id, (l) => l === "[Session ended]");
      await page.waitForFunction(() => document.querySelectorAll(".vk-tab").length === 0);
      const last = await page.evaluate(() => document.querySelector(".vk-term-empty")?.textContent ?? "");
      assert.ok(last.includes("New Terminal"));
      // With no server saved, the empty view's button opens a local shell at once.
      await page.click('.vk-term-empty button:has-text("New Terminal")');
      const next = await activeTerminal(page);
      assert.notEqual(next, id);
      await waitForLine(page, next, (l) => l.startsWith(PROMPT));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "after a reload the page re-attaches to its running shell",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await typeLine(page, id, "VLK_MARK=survived-$((40+2))");
      await typeLine(page, id, "echo set-$VLK_MARK");
      await waitForLine(page, id, (l) => l === "set-survived-42");
      await page.reload();
      await waitForInterface(page);
      assert.equal(await activeTerminal(page), id);
      await typeLine(page, id, "echo again-$VLK_MARK");
      await waitForLine(page, id, (l) => l === "again-survived-42");
      assert.equal(await page.locator(".vk-tab").count(), 1);
      assert.deepEqual(errors, []);
    },
  },
];
