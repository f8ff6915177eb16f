// Terminals under fingers on a phone: the key row and the touch controller, in an SSH pane on the
// sshd fixture's account without tmux, so every byte reaches the program as it was sent.
// Gestures go through CDP's Input.dispatchTouchEvent, as a touch screen's would.
import assert from "node:assert/strict";

import { lines } from "./harness.mjs";
import { IPAD, keyRowKey, phoneTerminal, run, waitForText } from "./phone.mjs";
import { waitFor } from "./routing.mjs";

const key = keyRowKey;

// The middle of a cell of the terminal's buffer, in page coordinates.
function cellPoint(page, id, row, col) {
  return page.evaluate(
    ([id, row, col]) => {
      const term = window.__VLKR_TERMINALS__.get(id);
      const r = document.querySelector(`[data-terminal-id="${id}"] .xterm-screen`).getBoundingClientRect();
      return { x: r.left + ((col + 0.5) * r.width) / term.cols, y: r.top + ((row - term.buffer.active.viewportY + 0.5) * r.height) / term.rows };
    },
    [id, row, col],
  );
}

function screenBox(page, id) {
  return page.evaluate((id) => {
    const r = document.querySelector(`[data-terminal-id="${id}"] .xterm-screen`).getBoundingClientRect();
    return { left: r.left, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  }, id);
}

function touch(cdp, type, p) {
  return cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x: p.x, y: p.y }] });
}

function view(page, id) {
  return page.evaluate((id) => {
    const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
    return { viewportY: b.viewportY, baseY: b.baseY };
  }, id);
}

const selection = (page, id) => page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).getSelection(), id);

// The buffer row whose text holds `text` (the last one), and the column where it starts.
async function find(page, id, text) {
  const all = await lines(page, id);
  const row = all.findLastIndex((l) => l.includes(text) && !l.includes("echo"));
  assert.ok(row >= 0, `"${text}" is not on the screen`);
  return { row, col: all[row].indexOf(text) };
}

async function longPress(page, cdp, p, ms = 400) {
  await touch(cdp, "touchStart", p);
  await page.waitForTimeout(ms);
  await touch(cdp, "touchEnd", p);
}

export const tests = [
  {
    name: "Key row on a phone: arrows, F5, Alt and a one-shot Ctrl over the soft keyboard reach cat -v as their bytes; the two-line form takes rows",
    async run(s) {
      const { page, errors, id } = await phoneTerminal(s);
      const bar = page.locator('[data-testid="mobile-key-bar"]');
      await bar.waitFor();

      // The two-line form is taller: the terminal has fewer rows, and the program is told.
      const size = () => page.evaluate((id) => ({ rows: window.__VLKR_TERMINALS__.get(id).rows, cols: window.__VLKR_TERMINALS__.get(id).cols }), id);
      const shows = (line) => waitFor(async () => (await lines(page, id)).some((l) => l.trim() === line), `"${line}" on the screen`);
      const before = await size();
      await run(page, id, "stty size");
      await shows(`${before.rows} ${before.cols}`);
      const compactHeight = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--mobkey-h"));
      await key(page, "form");
      await waitFor(async () => (await size()).rows < before.rows, "fewer rows under the two-line row");
      // The tap's click lands on the key the new form put under the finger; it types nothing.
      await page.waitForTimeout(500);
      assert.ok(!(await lines(page, id)).some((l) => l.includes("^C")), "toggling the form typed nothing");
      const after = await size();
      const twoLineHeight = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--mobkey-h"));
      assert.ok(parseInt(twoLineHeight) > parseInt(compactHeight), `${compactHeight} -> ${twoLineHeight}`);
      await run(page, id, "stty size");
      await shows(`${after.rows} ${after.cols}`);

      await run(page, id, "clear; stty raw -echo; cat -v");
      await page.waitForTimeout(500);
      await key(page, "Left");
      await key(page, "Fn");
      await key(page, "F5");
      await key(page, "Fn");
      await key(page, "Alt");
      await key(page, "Left");
      await key(page, "Ctrl");
      await page.keyboard.insertText("c");
      await page.keyboard.insertText("c");
      await key(page, "Ctrl");
      await page.keyboard.insertText("?");
      // A character without a control code goes out as it is and disarms Ctrl.
      await key(page, "Ctrl");
      await page.keyboard.insertText("1");
      await page.keyboard.insertText("a");
      await waitForText(page, id, "^[[D^[[15~^[^[[D^Cc^?1a");
      assert.equal(await page.locator('[data-key="Ctrl"][aria-pressed="true"]').count(), 0);
      // The keyboard never left the terminal.
      assert.ok(await page.evaluate((id) => document.querySelector(`[data-terminal-id="${id}"]`).contains(document.activeElement), id));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Key row on a tablet: shown under the terminal, and its keys reach the program",
    async run(s) {
      const { page, errors, id } = await phoneTerminal(s, { device: IPAD });
      // A tablet keeps the side panel open as a drawer over the terminal: closed, as a user would.
      const drawer = page.locator('.vk-left-panel button[aria-label="Close"]');
      if (await drawer.isVisible()) await drawer.tap();
      await page.locator('[data-testid="mobile-key-bar"]').waitFor();
      await run(page, id, "clear; stty raw -echo; cat -v");
      await page.waitForTimeout(500);
      await key(page, "Up");
      await key(page, "Home");
      await waitForText(page, id, "^[[A^[[H");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Touch on a phone: a long press selects a printed URL with Copy and Clear, and Copy puts it on the clipboard",
    async run(s) {
      const { page, errors, id, cdp } = await phoneTerminal(s);
      const url = "https://example.com/a/b?q=1&r=2";
      await run(page, id, `clear; echo "see ${url}, then more"`);
      await waitForText(page, id, `see ${url}, then`);
      const at = await find(page, id, url);
      await longPress(page, cdp, await cellPoint(page, id, at.row, at.col + 12));
      assert.equal(await selection(page, id), url);
      const callout = page.locator(".terminal-callout-menu");
      await callout.waitFor();
      const labels = await callout.locator("button").allTextContents();
      assert.ok(labels.includes("Copy") && labels.includes("✕ Clear"), labels.join(" | "));
      await page.locator(".terminal-sticky-selection-bar >> text=1 line").waitFor();
      await callout.locator("button >> text=Copy").tap();
      await page.locator(`.vk-toast >> text=Copied 1 lines (${url.length} chars)`).waitFor();
      const clip = await page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|read_text", {}));
      assert.equal(clip, url);
      assert.equal(await selection(page, id), "");
      assert.equal(await callout.count(), 0);
      // A double tap selects the token under the finger too: here an address with its port.
      await run(page, id, "clear; echo 'ssh to 10.0.0.12:2222 now'");
      await waitForText(page, id, "ssh to 10.0.0.12:2222 now");
      const ip = await find(page, id, "10.0.0.12:2222");
      const p = await cellPoint(page, id, ip.row, ip.col + 3);
      for (let i = 0; i < 2; i++) {
        await touch(cdp, "touchStart", p);
        await touch(cdp, "touchEnd", p);
      }
      await waitFor(async () => (await selection(page, id)) === "10.0.0.12:2222", "the address selected by a double tap");
      await callout.locator("button >> text=✕ Clear").tap();
      await waitFor(async () => (await selection(page, id)) === "", "the selection cleared");
      // Each button takes one press per 300 ms, its own: the bar's ✕ tapped at once after its
      // All still clears.
      for (let i = 0; i < 2; i++) {
        await touch(cdp, "touchStart", p);
        await touch(cdp, "touchEnd", p);
      }
      await waitFor(async () => (await selection(page, id)) === "10.0.0.12:2222", "the address selected again");
      const bar = page.locator(".terminal-sticky-selection-bar");
      const centre = (label) =>
        bar.locator("button", { hasText: new RegExp(`^${label}$`) }).evaluate((e) => {
          const r = e.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        });
      const all = await centre("All");
      await touch(cdp, "touchStart", all);
      await touch(cdp, "touchEnd", all);
      const close = await centre("✕");
      await touch(cdp, "touchStart", close);
      await touch(cdp, "touchEnd", close);
      await waitFor(async () => (await selection(page, id)) === "" && (await bar.count()) === 0, "the selection cleared by the bar's ✕");
      // A long press below the last content row selects nothing.
      const box = await screenBox(page, id);
      await longPress(page, cdp, { x: box.left + 40, y: box.bottom - 5 });
      assert.equal(await selection(page, id), "");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Touch on a phone: with mouse reporting on, a long press is an SGR press at the finger's cell and the lift its release; Select is refused",
    async run(s) {
      const { page, errors, id, cdp } = await phoneTerminal(s);
      await run(page, id, "clear; printf '\\e[?1000;1006h'; stty raw -echo; cat -v");
      await waitFor(() => page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).modes.mouseTrackingMode !== "none", id), "mouse reporting on");
      const b = await view(page, id);
      const row = b.viewportY + 6;
      const col = 11;
      await longPress(page, cdp, await cellPoint(page, id, row, col));
      await waitForText(page, id, `^[[<0;${col + 1};7M^[[<0;${col + 1};7m`);
      assert.equal(await selection(page, id), "");
      await key(page, "form");
      await key(page, "Select");
      await page.locator(".vk-toast >> text=Long-press and drag to select — the app copies the selection itself").waitFor();
      assert.equal(await page.locator('[data-key="Select"][aria-pressed="true"]').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Touch on a phone: a drag up holds the view under new output; a selection dragged below the bottom scrolls 3 lines every 30 ms",
    async run(s) {
      const { page, errors, id, cdp } = await phoneTerminal(s, { clock: true });
      // Output that comes while the view is scrolled up, with nothing typed meanwhile.
      await run(page, id, "seq 1 400; sleep 2; echo later-output");
      await waitForText(page, id, "400");
      const box = await screenBox(page, id);
      const x = box.left + box.width / 2;
      // A finger dragged downwards scrolls the text back.
      const from = { x, y: box.top + 40 };
      await touch(cdp, "touchStart", from);
      for (let dy = 20; dy <= 300; dy += 20) await touch(cdp, "touchMove", { x, y: from.y + dy });
      await touch(cdp, "touchEnd", { x, y: from.y + 300 });
      const up = await view(page, id);
      assert.ok(up.viewportY < up.baseY - 5, JSON.stringify(up));
      // New output while scrolled up leaves the view where the finger put it.
      await waitForText(page, id, "later-output");
      await page.waitForTimeout(300);
      const held = await view(page, id);
      assert.equal(held.viewportY, up.viewportY);

      // A selection made by a long press, then dragged 100 px below the screen, on a paused clock.
      await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
      const start = { x, y: box.top + box.height / 2 };
      await touch(cdp, "touchStart", start);
      await page.clock.runFor(300);
      assert.ok((await selection(page, id)).length > 0, "the long press selected");
      await touch(cdp, "touchMove", { x, y: box.bottom + 100 });
      const v0 = (await view(page, id)).viewportY;
      await page.clock.runFor(30);
      const v1 = (await view(page, id)).viewportY;
      await page.clock.runFor(30);
      const v2 = (await view(page, id)).viewportY;
      assert.deepEqual([v1 - v0, v2 - v1], [3, 3]);
      await touch(cdp, "touchEnd", { x, y: box.bottom + 100 });
      await page.clock.resume();
      const selected = await selection(page, id);
      assert.ok(selected.split("\n").length > 6, selected);
      assert.deepEqual(errors, []);
    },
  },
];
