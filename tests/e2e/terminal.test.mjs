// The terminal view against real bash through the test host: typing, floods of output, the
// clipboard sequence, bracketed paste, split panes and a reload of the page. The widget's
// screen is read through its buffer, never from pixels.
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { activeTerminal, lines, openPage, saveSettings, screenshots, tempDir, waitForInterface, waitForLine } from "./harness.mjs";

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
    await saveSettings(opened.page, settings);
    await opened.page.reload();
    await waitForInterface(opened.page);
  }
  const id = await activeTerminal(opened.page);
  await waitForLine(opened.page, id, (l) => l.startsWith(PROMPT));
  return { host, context, home, ...opened, id };
}

async function typeLine(page, id, text) {
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// The page point at the middle of the first on-screen cell run holding `text`, from the widget's
// own geometry.
function textPoint(page, id, text) {
  return page.evaluate(
    ([id, text]) => {
      const term = window.__VLKR_TERMINALS__.get(id);
      const buf = term.buffer.active;
      const r = document.querySelector(`[data-terminal-id="${id}"] .xterm-screen`).getBoundingClientRect();
      const w = r.width / term.cols;
      const h = r.height / term.rows;
      for (let row = 0; row < term.rows; row++) {
        const col = buf.getLine(buf.viewportY + row)?.translateToString(true).indexOf(text) ?? -1;
        if (col >= 0) return { x: r.left + (col + text.length / 2) * w, y: r.top + (row + 0.5) * h, below: r.top + (term.rows - 0.5) * h };
      }
      return null;
    },
    [id, text],
  );
}

const readClipboard = (page) => page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|read_text", {}));

// The line the cursor is on, as shown.
const cursorLine = (page, id) =>
  page.evaluate((id) => {
    const buf = window.__VLKR_TERMINALS__.get(id).buffer.active;
    return buf.getLine(buf.baseY + buf.cursorY).translateToString(true);
  }, id);

// Types on the keyboard as it is, without clicking anywhere first.
async function typeBlind(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// The terminal shown in the given pane.
const paneTerminal = (page, paneId) => page.getAttribute(`[data-pane-id="${paneId}"] [data-terminal-id]`, "data-terminal-id");

// Splits the active tab: a new session in a pane at the right. Its terminal id, once it shows.
async function splitRight(page) {
  const tab = await page.getAttribute(".vk-tab-active", "data-tab-id");
  const body = `[data-tab-body="${tab}"]`;
  const before = await page.evaluate((body) => [...document.querySelectorAll(`${body} [data-terminal-id]`)].map((e) => e.getAttribute("data-terminal-id")), body);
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
    name: "the fit leaves the whole last column on screen at every window width: a full-width line keeps its last character",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      const failures = [];
      // Wide enough that the left panel stays beside the terminal rather than over it.
      for (const width of [1440, 1393, 1321, 1280, 1207, 1111, 1000]) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForFunction((width) => window.innerWidth === width, width);
        // The fit settles after the last resize; wait until the columns stop changing.
        let cols = -1;
        for (let same = 0; same < 3; ) {
          await page.waitForTimeout(250);
          const now = await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).cols, id);
          same = now === cols ? same + 1 : 0;
          cols = now;
        }
        await typeLine(page, id, "clear; printf '%*s|\\n' $(($(tput cols)-1)) '' | tr ' ' '='");
        await waitForLine(page, id, (l) => l.length === cols && l.endsWith("=|"));
        const drawn = await page.evaluate((id) => {
          const term = window.__VLKR_TERMINALS__.get(id);
          const pane = document.querySelector(`[data-terminal-id="${id}"]`);
          const screen = pane.querySelector(".xterm-screen").getBoundingClientRect();
          const cell = screen.width / term.cols;
          const right = pane.getBoundingClientRect().right;
          const lastRight = screen.left + term.cols * cell;
          const hit = document.elementFromPoint(lastRight - cell / 2, screen.top + cell);
          return { cols: term.cols, lastRight, right, visible: pane.contains(hit) };
        }, id);
        if (!(drawn.lastRight <= drawn.right + 0.01 && drawn.visible)) failures.push({ width, ...drawn });
      }
      await page.screenshot({ path: join(screenshots(s), "terminal-last-column.png") });
      assert.deepEqual(failures, [], "the last column ends inside the pane");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the focused pane's cursor blinks as the setting says, with no animation running, and a key shows it at once",
    async run(s) {
      // The cursor cell's colours, seen every 50 ms for 2.2 s, and the page's running animations.
      const watch = (page, id) =>
        page.evaluate(async (id) => {
          const seen = new Set();
          let animations = 0;
          for (let i = 0; i < 44; i++) {
            const cursor = document.querySelector(`[data-terminal-id="${id}"] .xterm-rows .xterm-cursor`);
            if (cursor) seen.add(getComputedStyle(cursor).backgroundColor);
            animations = Math.max(animations, document.getAnimations().filter((a) => a.playState === "running").length);
            await new Promise((r) => setTimeout(r, 50));
          }
          return { looks: [...seen], animations };
        }, id);
      const cursorColour = (page) =>
        page.evaluate(() => {
          const probe = document.createElement("span");
          probe.style.backgroundColor = "var(--terminal-cursor)";
          document.body.appendChild(probe);
          const colour = getComputedStyle(probe).backgroundColor;
          probe.remove();
          return colour;
        });

      const on = await terminalPage(s);
      await on.page.click(`[data-terminal-id="${on.id}"]`);
      const blinking = await watch(on.page, on.id);
      assert.equal(blinking.animations, 0, "no animation runs while the cursor blinks");
      const colour = await cursorColour(on.page);
      assert.equal(blinking.looks.length, 2, `the cursor shows and hides: ${blinking.looks.join(", ")}`);
      assert.ok(blinking.looks.includes(colour), `one of ${blinking.looks.join(", ")} is the cursor's ${colour}`);
      // A key typed while the cursor is hidden shows it where the echo left it, in the frame that
      // draws the echo.
      await on.page.evaluate(
        ([id, want]) => {
          const t = window.__VLKR_TERMINALS__.get(id);
          window.__afterKey = new Promise((resolve) => {
            const drawn = t.onRender(() => {
              const b = t.buffer.active;
              if (b.getLine(b.baseY + b.cursorY).translateToString(true) !== want) return;
              drawn.dispose();
              const cursor = document.querySelector(`[data-terminal-id="${id}"] .xterm-rows .xterm-cursor`);
              resolve(getComputedStyle(cursor).backgroundColor);
            });
          });
        },
        [on.id, `${PROMPT}x`],
      );
      await on.page.waitForFunction(() => document.querySelector(".vk-cursor-off"));
      await on.page.keyboard.type("x");
      assert.equal(await on.page.evaluate(() => window.__afterKey), colour);
      assert.deepEqual(on.errors, []);

      const off = await terminalPage(s, { cursorBlink: "false" });
      await off.page.click(`[data-terminal-id="${off.id}"]`);
      const steady = await watch(off.page, off.id);
      assert.deepEqual(steady, { looks: [colour], animations: 0 }, "the cursor stays");
      // Nor does the browser's own caret blink in the widget's text area that holds the focus:
      // its timer would have the page draw a frame every 500 ms.
      const caret = await off.page.evaluate(() => {
        const el = document.activeElement;
        return { inWidget: el?.classList.contains("xterm-helper-textarea") ?? false, animation: el ? getComputedStyle(el).caretAnimation : null };
      });
      assert.deepEqual(caret, { inWidget: true, animation: "manual" }, "the focused text area's caret is held still");
      assert.deepEqual(off.errors, []);
    },
  },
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
  {
    name: "in split mode the first pane's close button stays clear of the whole-tab buttons, and the tab counts its panes once",
    async run(s) {
      const { page, errors } = await terminalPage(s);
      const tab = await page.getAttribute(".vk-tab-active", "data-tab-id");
      const body = `[data-tab-body="${tab}"]`;
      await page.click(`.vk-tab[data-tab-id="${tab}"]`, { button: "right" });
      await page.click(".vk-tab-menu >> text=New Pane");
      await page.click(`${body} [data-pane-id="${tab}-main"] .vk-split-right`);
      await page.click(`${body} .vk-pane-chooser >> text=+ New Session`);
      await page.locator(`${body} .vk-divider-around button`).first().waitFor();
      const close = await page.locator(`${body} [data-pane-id="${tab}-main"] .vk-pane-close`).boundingBox();
      for (const button of await page.locator(`${body} .vk-divider-around button`).all()) {
        const b = await button.boundingBox();
        const apart = close.x + close.width <= b.x || b.x + b.width <= close.x || close.y + close.height <= b.y || b.y + b.height <= close.y;
        assert.ok(apart, `"${await button.innerText()}" ${JSON.stringify(b)} covers the pane's × ${JSON.stringify(close)}`);
      }
      const label = await page.locator(`.vk-tab[data-tab-id="${tab}"]`).innerText();
      assert.equal((label.match(/×2|\(2\)/g) ?? []).length, 1, `the tab reads "${label}"`);
      await page.click(".vk-split-bar >> text=Done");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a pane keeps its screen and scrollback through a split, a tab moved into the split and the new pane closed",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await typeLine(page, id, "for i in $(seq 1 50); do echo row-$i; done");
      await waitForLine(page, id, (l) => l === "row-50");
      const first = await page.getAttribute(".vk-tab-active", "data-tab-id");
      // The widget itself is marked, so that a new one made in its place would show.
      await page.evaluate((id) => (window.__VLKR_TERMINALS__.get(id).__kept = true), id);

      await page.click(".vk-tab-plus");
      const second = await page.waitForFunction(
        (first) => {
          const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
          const id = el?.getAttribute("data-terminal-id");
          return id && id !== first && window.__VLKR_TERMINALS__?.has(id) ? id : null;
        },
        id,
      );
      const other = await second.jsonValue();
      await waitForLine(page, other, (l) => l.startsWith(PROMPT));
      await typeLine(page, other, "echo moved-$((6*7))");
      await waitForLine(page, other, (l) => l === "moved-42");

      await page.click(`.vk-tab[data-tab-id="${first}"]`);
      await page.click(`.vk-tab[data-tab-id="${first}"]`, { button: "right" });
      await page.click(".vk-tab-menu >> text=New Pane");
      await page.click(`[data-tab-body="${first}"] [data-pane-id="${first}-main"] .vk-split-right`);
      await page.click(`[data-tab-body="${first}"] .vk-pane-chooser >> text=Terminal 2`);
      await page.click(".vk-split-bar >> text=Done");
      await page.waitForFunction(() => document.querySelectorAll(".vk-tab").length === 1);
      // The moved tab shows its own output in the pane.
      assert.equal(await paneTerminal(page, other), other);
      assert.ok((await lines(page, other)).includes("moved-42"));

      await page.click(`[data-pane-id="${other}"] .vk-pane-close`);
      await page.waitForFunction((first) => document.querySelectorAll(`[data-tab-body="${first}"] .vk-pane`).length === 1, first);
      const screen = await lines(page, id);
      const rows = screen.filter((l) => /^row-\d+$/.test(l));
      assert.deepEqual(rows, Array.from({ length: 50 }, (_, i) => `row-${i + 1}`));
      assert.equal(
        await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).__kept === true && window.__VLKR_TERMINALS__.get(id).buffer.active.baseY > 0, id),
        true,
        "the same widget, with lines in its scrollback",
      );
      // Still typed into and answering.
      await typeLine(page, id, "echo still-here");
      await waitForLine(page, id, (l) => l === "still-here");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Ctrl+C interrupts once the selection is cleared, and copies while one is shown",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|write_text", { text: "before" }));
      await typeLine(page, id, "echo pick-word");
      await waitForLine(page, id, (l) => l === "pick-word");
      const word = await textPoint(page, id, "pick-word");
      const selected = () => page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).hasSelection(), id);

      // Selected, then cleared by a click: Ctrl+C goes to the program.
      await page.mouse.dblclick(word.x, word.y);
      assert.equal(await selected(), true);
      await page.mouse.click(word.x, word.below);
      assert.equal(await selected(), false);
      await typeBlind(page, "sleep 30");
      await page.waitForTimeout(300);
      await page.keyboard.press("Control+c");
      await page.waitForFunction((id) => {
        const buf = window.__VLKR_TERMINALS__.get(id).buffer.active;
        return buf.getLine(buf.baseY + buf.cursorY).translateToString(true) === "vk$ " && buf.getLine(buf.baseY + buf.cursorY - 1).translateToString(true).endsWith("^C");
      }, id, { timeout: 3000 });
      assert.equal(await readClipboard(page), "before");

      // With a selection shown, Ctrl+C copies it and the program runs on.
      await typeBlind(page, "sleep 30");
      await page.waitForTimeout(300);
      await page.mouse.dblclick(word.x, word.y);
      await page.keyboard.press("Control+c");
      await page.waitForFunction(async () => (await window.__VLKR__.invoke("plugin:clipboard-manager|read_text", {})) === "pick-word");
      await page.waitForTimeout(500);
      assert.equal(await cursorLine(page, id), "", "sleep still runs");
      // Once the selection is gone the next Ctrl+C interrupts it.
      await page.mouse.click(word.x, word.below);
      await page.keyboard.press("Control+c");
      await page.waitForFunction((id) => {
        const buf = window.__VLKR_TERMINALS__.get(id).buffer.active;
        return buf.getLine(buf.baseY + buf.cursorY).translateToString(true) === "vk$ ";
      }, id, { timeout: 3000 });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the keyboard goes to the terminal each action shows: +, the palette, the new-terminal dialog, a split and a closed pane",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await page.click(".vk-tab-plus");
      await page.waitForFunction(() => document.querySelectorAll(".vk-tab").length === 2);
      const next = await page.waitForFunction((first) => {
        const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
        const id = el?.getAttribute("data-terminal-id");
        return id && id !== first && window.__VLKR_TERMINALS__?.has(id) ? id : null;
      }, id);
      const second = await next.jsonValue();
      await waitForLine(page, second, (l) => l.startsWith(PROMPT));
      await typeBlind(page, "echo focus-ok");
      await waitForLine(page, second, (l) => l === "focus-ok");
      assert.equal(await page.locator(".vk-tab").count(), 2, "Enter and Space opened no further tab");

      // The page's shortcuts work from inside the terminal, and closing what they open hands the
      // keys back.
      await page.keyboard.press("Control+Shift+P");
      await page.getByTestId("command-palette").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("command-palette").waitFor({ state: "detached" });
      await typeBlind(page, "echo palette-ok");
      await waitForLine(page, second, (l) => l === "palette-ok");
      await page.keyboard.press("Control+Shift+Backquote");
      await page.getByTestId("new-terminal-dialog").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("new-terminal-dialog").waitFor({ state: "detached" });
      await page.keyboard.press("Control+=");
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--app-font-size") === "15px");
      await typeBlind(page, "echo dialog-ok");
      await waitForLine(page, second, (l) => l === "dialog-ok");
      assert.ok((await lines(page, second)).includes(`${PROMPT}echo dialog-ok`), "the shortcuts sent nothing to the shell");

      // A split keeps the keys in the pane that was split; a new session takes them; closing it
      // hands them to the pane that takes its room.
      const tab = await page.getAttribute(".vk-tab-active", "data-tab-id");
      await page.click(`.vk-tab[data-tab-id="${tab}"]`, { button: "right" });
      await page.click(".vk-tab-menu >> text=New Pane");
      await page.click(`[data-tab-body="${tab}"] [data-pane-id="${tab}-main"] .vk-split-right`);
      await typeBlind(page, "echo split-ok");
      await waitForLine(page, second, (l) => l === "split-ok");
      await page.click(`[data-tab-body="${tab}"] .vk-pane-chooser >> text=+ New Session`);
      const fresh = await page.waitForFunction(
        ([tab, second]) => {
          const el = [...document.querySelectorAll(`[data-tab-body="${tab}"] [data-terminal-id]`)].find((e) => e.getAttribute("data-terminal-id") !== second);
          const id = el?.getAttribute("data-terminal-id");
          return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
        },
        [tab, second],
      );
      const session = await fresh.jsonValue();
      await waitForLine(page, session, (l) => l.startsWith(PROMPT));
      await typeBlind(page, "echo session-ok");
      await waitForLine(page, session, (l) => l === "session-ok");
      assert.equal(await page.textContent(`[data-pane-id="${session}"] .vk-pane-label`), "Terminal 3", "the default label of a new tab");
      await page.click(".vk-split-bar >> text=Done");
      await page.click(`[data-pane-id="${session}"] .vk-pane-close`);
      await typeBlind(page, "echo closed-ok");
      await waitForLine(page, second, (l) => l === "closed-ok");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "in a light theme the tab bar, the pane frame and the terminal take the theme's colours",
    async run(s) {
      const { page, errors } = await terminalPage(s, { themeMode: "light" });
      const colours = await page.evaluate(() => {
        const probe = (name) => {
          const d = document.createElement("div");
          d.style.color = `var(${name})`;
          document.body.append(d);
          const c = getComputedStyle(d).color;
          d.remove();
          return c;
        };
        const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
        const found = new Set();
        for (const el of document.querySelectorAll(".terminal-view, .terminal-view *")) {
          const st = getComputedStyle(el);
          const tag = (c) => `${c} ${el.tagName}.${el.className}`;
          found.add(tag(st.backgroundColor));
          for (const side of ["Top", "Left", "Bottom"]) if (st[`border${side}Style`] !== "none") found.add(tag(st[`border${side}Color`]));
        }
        // The scroll bar's one-pixel ruler: whatever it draws is drawn in the terminal's background.
        const ruler = document.querySelector(".xterm-decoration-overview-ruler");
        const px = ruler.getContext("2d").getImageData(0, 0, ruler.width, ruler.height).data;
        const rulerColours = new Set();
        for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0) rulerColours.add(`rgb(${px[i]}, ${px[i + 1]}, ${px[i + 2]})`);
        return {
          sidebar: probe("--sidebar"),
          terminal: probe("--terminal-background"),
          border: probe("--border"),
          tabBar: bg(".vk-tabbar"),
          activeTab: bg(".vk-tab-active"),
          frame: bg(".vk-term-pane"),
          viewport: bg(".vk-term-pane .xterm-viewport"),
          scroller: bg(".vk-term-pane .xterm-scrollable-element"),
          paneBorder: getComputedStyle(document.querySelector(".vk-pane")).borderTopColor,
          found: [...found],
          ruler: [...rulerColours],
        };
      });
      assert.equal(colours.terminal, "rgb(255, 255, 255)", "Pure White");
      assert.equal(colours.tabBar, colours.sidebar);
      assert.equal(colours.activeTab, colours.terminal);
      for (const key of ["frame", "viewport", "scroller"]) assert.equal(colours[key], colours.terminal, key);
      assert.equal(colours.paneBorder, colours.border);
      for (const dark of ["rgb(30, 30, 30)", "rgb(37, 37, 38)", "rgb(45, 45, 48)", "rgb(0, 0, 0)"]) {
        const where = colours.found.filter((c) => c.startsWith(`${dark} `));
        assert.deepEqual(where, [], `${dark} in the terminal view`);
      }
      assert.ok(colours.ruler.every((c) => c === colours.terminal), `ruler drawn in ${colours.ruler}`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the chosen font is a loaded face in the terminal, Chinese has CJK glyphs, and the cursor follows its setting",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await page.keyboard.press("Control+,");
      await page.locator("select[name=fontFamily]").selectOption({ label: "Fira Code" });
      await page.locator("input[name=cursorBlink]").uncheck();
      await page.locator("[data-testid=activity-bar] [data-view=terminal]").click();
      await page.waitForFunction((id) => /Fira Code/.test(window.__VLKR_TERMINALS__.get(id).options.fontFamily), id);
      assert.equal(await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).options.cursorBlink, id), false);
      await typeLine(page, id, "echo 中文-ok");
      await waitForLine(page, id, (l) => l.startsWith("中文-ok"));
      const font = await page.evaluate(async (id) => {
        const term = window.__VLKR_TERMINALS__.get(id);
        const size = term.options.fontSize;
        const faces = await document.fonts.load(`${size}px ${term.options.fontFamily}`, "a");
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = `${size}px ${term.options.fontFamily}`;
        // A missing glyph is drawn as the same box for both characters, at the width of a Latin
        // cell; a real one is a full em wide and each looks different.
        const ink = (ch) => {
          const c = document.createElement("canvas");
          c.width = c.height = size * 2;
          const g = c.getContext("2d");
          g.font = ctx.font;
          g.fillText(ch, 0, size * 1.5);
          return [...g.getImageData(0, 0, c.width, c.height).data].join();
        };
        return {
          faces: faces.map((f) => [f.family, f.status]),
          sources: performance.getEntriesByType("resource").map((r) => r.name).filter((n) => n.includes(".woff")),
          rows: getComputedStyle(document.querySelector(`[data-terminal-id="${id}"] .xterm-rows`)).fontFamily,
          em: ctx.measureText("中").width / size,
          latin: ctx.measureText("M").width / size,
          distinct: ink("中") !== ink("文"),
        };
      }, id);
      assert.deepEqual(font.faces, [["Fira Code", "loaded"]]);
      const origin = new URL(page.url()).origin;
      assert.ok(font.sources.length > 0 && font.sources.every((u) => u.startsWith(`${origin}/assets/`) && u.endsWith(".woff2")), font.sources.join());
      assert.match(font.rows, /Fira Code/);
      assert.ok(font.em > 0.9 && font.em < 1.1, `中 is ${font.em} em wide (Latin ${font.latin})`);
      assert.ok(font.distinct, "中 and 文 look alike: boxes");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "narrow windows keep every header control on screen and uncovered; the drawer's backdrop gives the keys back to the shell",
    async run(s) {
      const { page, id, errors } = await terminalPage(s);
      await page.setViewportSize({ width: 800, height: 600 });
      await page.locator(".vk-drawer-backdrop").waitFor();
      await page.mouse.click(700, 300);
      await typeBlind(page, "echo drawer-ok");
      await waitForLine(page, id, (l) => l === "drawer-ok");

      for (const width of [390, 360]) {
        await page.setViewportSize({ width, height: 740 });
        await page.locator(".vk-drawer-backdrop").waitFor({ state: "detached" });
        await page.waitForFunction((width) => window.innerWidth === width, width);
        const trouble = await page.evaluate(() => {
          const out = [];
          for (const b of document.querySelectorAll("[data-testid=header] button")) {
            const r = b.getBoundingClientRect();
            const inside = r.left >= 0 && r.right <= window.innerWidth && r.top >= 0 && r.bottom <= window.innerHeight;
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            if (r.width === 0 || !inside || !b.contains(hit)) out.push(`${b.textContent} at ${Math.round(r.left)}..${Math.round(r.right)}`);
          }
          return out;
        });
        assert.deepEqual(trouble, [], `at ${width} px`);
      }
      // The settings view fits a narrow window too.
      await page.keyboard.press("Control+,");
      await page.getByTestId("settings-view").waitFor();
      const overflow = await page.evaluate(() =>
        [...document.querySelectorAll("[data-testid=settings-view] *")]
          .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
          .map((e) => e.outerHTML.slice(0, 60)),
      );
      assert.deepEqual(overflow, []);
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
      // A frame or two of a page busy drawing the flood. Output queued in front of the page (what
      // this guards against) made every echo wait 0.6-1 s; a loaded machine delays some echoes
      // now and then, so the median tells the two apart, with room.
      const sorted = [...waits].sort((a, b) => a - b);
      const shown = waits.map((ms) => ms.toFixed(0)).join(", ");
      assert.ok(sorted[sorted.length >> 1] < 300, `median echo over 300 ms: ${shown}`);
      await waitForLine(page, other, (l) => l === "typed-while-flooding");
      // The flood itself arrives whole: its last number, then the prompt.
      const screen = await waitForLine(page, id, (l) => l === "3000000", 60000);
      const last = screen.lastIndexOf("3000000");
      assert.equal(screen[last - 1], "2999999");
      assert.equal(screen[last + 1], PROMPT);
      assert.deepEqual(errors, []);
    },
  },
];
