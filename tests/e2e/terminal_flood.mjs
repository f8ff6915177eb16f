// The 10 MB flood the terminal benchmarks share: the text, a page with one terminal pane at its
// prompt in a HOME holding the text, the flood through the pane timed from Enter until the line
// after the file is parsed, and a second widget of the pane's class fed the same text directly.
// The page is driven through a bare DevTools pipe (cdp_pipe.mjs), not Playwright, whose network
// instrumentation would copy every message of the flood.
import { writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import { tempDir } from "./harness.mjs";
import { barePage } from "./cdp_pipe.mjs";

export const TOTAL = 10 * 1000 * 1000;
export const END = "BENCH-END";

// 10 MB of 79-character lines of printable text, the same every run.
export function payload() {
  const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+!@#$%^&*()[]";
  const lines = [];
  let size = 0;
  for (let i = 0; size < TOTAL; i++) {
    const l = `${String(i).padStart(8, "0")} ${line.slice(0, 70)}\n`;
    lines.push(l);
    size += l.length;
  }
  return lines.join("").slice(0, TOTAL);
}

export async function prepare(session) {
  const home = tempDir("velkor-bench-home-");
  session.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), "PS1='vk$ '\nunset PROMPT_COMMAND\n");
  const text = payload();
  writeFileSync(join(home, "ten.txt"), text);
  const host = await session.startHost({ env: { SHELL: "/bin/bash", HOME: home } });
  // For a comparison, the page may be made to read its socket on its own thread, as it does
  // where something wraps the browser's socket (`VELKOR_BENCH_PAGE_SOCKET=1`).
  const init = process.env.VELKOR_BENCH_PAGE_SOCKET === "1" ? "WebSocket.prototype.send = ((send) => function (d) { return send.call(this, d); })(WebSocket.prototype.send);" : null;
  const page = await barePage(session, host.url("/"), { init });
  const id = await page.waitForFunction(() => {
    const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
    const id = el?.getAttribute("data-terminal-id");
    return id && typeof window.__VLKR__ === "object" && window.__VLKR_TERMINALS__?.has(id) ? id : null;
  });
  await page.waitForFunction((id) => {
    const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
    return b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ");
  }, id);
  return { home, text, page, id };
}

// `cat` of the text in the pane. `around.start()` runs right before Enter and `around.stop()`
// right after the end is seen (a profiler, a heap sampler); answers the time and the longest gap
// between two frames.
export async function floodPane({ home, page, id }, around = {}) {
  // The end is seen when the widget has parsed the line that follows the file. Frames are
  // counted meanwhile, with the longest gap between two of them.
  await page.evaluate(
    ([id, END]) => {
      const t = window.__VLKR_TERMINALS__.get(id);
      const frames = { last: 0, longest: 0, running: true, renders: 0 };
      window.__benchFrames = frames;
      const drawn = t.onRender(() => frames.running && frames.renders++);
      const tick = (now) => {
        if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
        frames.last = now;
        if (frames.running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.__benchDone = new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          const b = t.buffer.active;
          for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++) {
            if (b.getLine(y)?.translateToString(true) === END) {
              sub.dispose();
              drawn.dispose();
              frames.running = false;
              resolve(performance.now());
            }
          }
        });
      });
    },
    [id, END],
  );
  await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).focus(), id);
  await page.type(`cat ${join(home, "ten.txt")}; echo ${END}`);
  await around.start?.();
  const start = await page.evaluate(() => {
    window.__benchFrames.longest = 0;
    window.__benchFrames.renders = 0;
    return performance.now();
  });
  await page.pressEnter();
  const end = await page.evaluate(() => window.__benchDone);
  const { longest: longestFrameMs, renders } = await page.evaluate(() => window.__benchFrames);
  const stopped = await around.stop?.();
  return { ms: end - start, longestFrameMs, renders, stopped };
}

// The same `cat` through the core and the bridge into a bare listener of the page, with no widget
// and nothing else to do: what the page's socket alone takes to bring the output in, the least
// the pane can take. `around` as for floodPane, its start right before the input is sent.
export async function floodBridge({ home, page }, around = {}) {
  await page.evaluate(async () => {
    const bridge = window.__VLKR__;
    const id = `bench-${Date.now()}`;
    await bridge.invoke("pty_start", { id, shell: "/bin/bash", cols: 150, rows: 40 });
    window.__bridgeFlood = { id };
  });
  await new Promise((r) => setTimeout(r, 1000));
  await around.start?.();
  const ms = await page.evaluate(async ([file, END]) => {
    const bridge = window.__VLKR__;
    const { id } = window.__bridgeFlood;
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    let tail = "";
    // In the form the panes take it.
    const unlisten = await bridge.listen("pty-output", (e) => {
      if (e.payload?.session_id !== id) return;
      tail = (tail + e.payload.data).slice(-64);
      if (tail.includes(`\n${END}\r\n`)) finish(performance.now());
    }, { bytes: "data" });
    const start = performance.now();
    await bridge.invoke("pty_input", { id, data: `cat ${file}; echo ${END}\r` });
    const end = await finished;
    unlisten();
    return end - start;
  }, [join(home, "ten.txt"), END]);
  const stopped = await around.stop?.();
  return { ms, stopped };
}

// A second widget of the pane's class and options over the page, sized as the pane.
export async function directWidget({ text, page, id }) {
  await page.evaluate(
    ([id, text]) => {
      const pane = window.__VLKR_TERMINALS__.get(id);
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;inset:0;z-index:100;background:#000";
      document.body.appendChild(host);
      const keys = ["cursorBlink", "fontSize", "fontFamily", "scrollback", "smoothScrollDuration", "allowProposedApi",
        "drawBoldTextInBrightColors", "minimumContrastRatio", "convertEol", "allowTransparency", "theme"];
      const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
      t.open(host);
      t.resize(pane.cols, pane.rows);
      window.__direct = { t, text };
    },
    [id, text],
  );
}

// The whole text written to the direct widget at once, timed until the widget has parsed it.
export function floodDirect(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const { t, text } = window.__direct;
        const start = performance.now();
        t.write(text, () => resolve(performance.now() - start));
      }),
  );
}

// Clicks the first element matching `selector` whose text is `text` (any, without it), once the
// page shows one.
async function clickWhenShown(page, selector, text = null, event = "click") {
  await page.waitForFunction(
    ([selector, text, event]) => {
      const el = [...document.querySelectorAll(selector)].find((e) => text === null || e.textContent.trim() === text);
      if (!el) return false;
      if (event === "click") el.click();
      else el.dispatchEvent(new MouseEvent(event, { bubbles: true, cancelable: true, button: 2, clientX: 20, clientY: 10 }));
      return true;
    },
    [selector, text, event],
  );
}

// Splits the pane's tab as a user does (the tab's menu, "New Pane", the split at the right, a new
// session, Done): answers the new pane's terminal id once its shell shows the prompt. The
// keyboard goes back to the first pane.
export async function splitPane({ page, id }) {
  const tab = await page.evaluate(() => document.querySelector(".vk-tab-active")?.getAttribute("data-tab-id"));
  const body = `[data-tab-body="${tab}"]`;
  await clickWhenShown(page, `.vk-tab[data-tab-id="${tab}"]`, null, "contextmenu");
  await clickWhenShown(page, ".vk-tab-menu button", "New Pane");
  await clickWhenShown(page, `${body} [data-pane-id="${tab}-main"] .vk-split-right`);
  await clickWhenShown(page, `${body} .vk-pane-chooser button`, "+ New Session");
  await clickWhenShown(page, ".vk-split-bar button", "Done");
  const other = await page.waitForFunction(
    ([body, id]) => {
      for (const el of document.querySelectorAll(`${body} [data-terminal-id]`)) {
        const other = el.getAttribute("data-terminal-id");
        const t = other !== id && window.__VLKR_TERMINALS__?.get(other);
        if (!t) continue;
        const b = t.buffer.active;
        if (b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ")) return other;
      }
      return null;
    },
    [body, id],
  );
  await page.evaluate((id) => window.__VLKR_TERMINALS__.get(id).focus(), id);
  return other;
}

// Output without end in the terminal `id` (the text again and again), until the page goes.
export function floodForever({ home, page }, id) {
  return page.evaluate(
    ([id, file]) => window.__VLKR__.invoke("pty_input", { id, data: `while :; do cat ${file}; done\r` }),
    [id, join(home, "ten.txt")],
  );
}

// The keystroke echo's reference: a widget of the pane's class and options (its own blink, the
// CSS animation xterm.js ships) laid over the pane, writing back what it is typed the moment it
// is typed, as a page with no core, socket or batcher between would: the floor under the pane's
// echo. Answers a function that removes it and gives the keyboard back to the pane.
export async function echoWidget({ page, id }) {
  await page.evaluate((id) => {
    const pane = window.__VLKR_TERMINALS__.get(id);
    const box = pane.element.getBoundingClientRect();
    const host = document.createElement("div");
    host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:100;background:#000`;
    document.body.appendChild(host);
    const keys = ["cursorBlink", "cursorStyle", "fontSize", "fontFamily", "scrollback", "smoothScrollDuration", "allowProposedApi",
      "drawBoldTextInBrightColors", "minimumContrastRatio", "convertEol", "allowTransparency", "theme"];
    const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
    t.open(host);
    t.resize(pane.cols, pane.rows);
    t.onData((d) => t.write(d));
    t.focus();
    window.__echoRef = t;
    window.__echoRefHost = host;
  }, id);
  return () =>
    page.evaluate((id) => {
      window.__echoRef.dispose();
      window.__echoRefHost.remove();
      window.__VLKR_TERMINALS__.get(id).focus();
    }, id);
}

const KEY_X = { key: "x", code: "KeyX", windowsVirtualKeyCode: 88, nativeVirtualKeyCode: 88 };

// `keys` keystrokes ("x", `gapMs` apart) into the pane's shell at its prompt, each timed from its
// keydown (the event's own time stamp, so a key that waits for the page's thread counts its wait)
// until the widget has drawn its echo: `drawn` to the end of the frame that drew it (a task
// posted from the draw runs once the frame is done), `rendered` to the widget's draw of its rows
// in that frame, `parsed` to the widget's parse of it. The line is cleared every 20 keys, so it
// never wraps, and the next key waits a moment more. The first `warmup` keys are typed and not
// counted: the first keys of a fresh page run the page's code cold (40 to 90 ms), which a user
// pays once.
// With `reference`, the keys go to the echo widget `echoWidget` laid over the pane instead.
export async function echoKeys({ page, id }, { keys = 30, gapMs = 60, warmup = 5, reference = false } = {}) {
  await page.evaluate(([id, reference]) => {
    const t = reference ? window.__echoRef : window.__VLKR_TERMINALS__.get(id);
    const st = { keyAt: 0, parsedAt: 0, want: null, resolve: null };
    window.__echo = st;
    window.addEventListener("keydown", (e) => e.key === "x" && (st.keyAt = e.timeStamp), true);
    const shown = () => {
      const b = t.buffer.active;
      return b.getLine(b.baseY + b.cursorY)?.translateToString(true) === st.want;
    };
    t.onWriteParsed(() => st.want !== null && !st.parsedAt && shown() && (st.parsedAt = performance.now()));
    t.onRender(() => {
      if (st.want === null || !shown()) return;
      st.want = null;
      const rendered = performance.now() - st.keyAt;
      const ch = new MessageChannel();
      ch.port1.onmessage = () => st.resolve({ drawn: performance.now() - st.keyAt, rendered, parsed: st.parsedAt - st.keyAt });
      ch.port2.postMessage(0);
    });
  }, [id, reference]);
  const drawn = [];
  const rendered = [];
  const parsed = [];
  const prompt = "vk$ ";
  // The line is cleared first too: keys typed before are still on it.
  let typed = 20;
  for (let k = 0; k < warmup + keys; k++) {
    if (typed === 20) {
      if (reference) await page.evaluate((prompt) => window.__echoRef.write(`\r\x1b[2K${prompt}`), prompt);
      else await page.evaluate((id) => window.__VLKR__.invoke("pty_input", { id, data: "\x15" }), id);
      await page.waitForFunction(([id, prompt, reference]) => {
        const b = (reference ? window.__echoRef : window.__VLKR_TERMINALS__.get(id)).buffer.active;
        return b.getLine(b.baseY + b.cursorY).translateToString(true) === prompt;
      }, [id, prompt, reference]);
      await new Promise((r) => setTimeout(r, 250));
      typed = 0;
    }
    typed++;
    await page.evaluate((want) => {
      const st = window.__echo;
      st.want = want;
      st.parsedAt = 0;
      st.done = new Promise((r) => (st.resolve = r));
    }, prompt + "x".repeat(typed));
    await page.send("Input.dispatchKeyEvent", { type: "keyDown", ...KEY_X, text: "x", unmodifiedText: "x" });
    await page.send("Input.dispatchKeyEvent", { type: "keyUp", ...KEY_X });
    const r = await page.evaluate(() => Promise.race([window.__echo.done, new Promise((r) => setTimeout(() => r(null), 10000))]));
    if (!r) {
      const line = await page.evaluate(([id, reference]) => {
        const b = (reference ? window.__echoRef : window.__VLKR_TERMINALS__.get(id)).buffer.active;
        return b.getLine(b.baseY + b.cursorY).translateToString(true);
      }, [id, reference]);
      throw new Error(`no echo of key ${k + 1} drawn within 10 s (the line: ${JSON.stringify(line)})`);
    }
    if (k >= warmup) {
      drawn.push(r.drawn);
      rendered.push(r.rendered);
      parsed.push(r.parsed);
    }
    await new Promise((r) => setTimeout(r, gapMs));
  }
  return { drawn, rendered, parsed };
}
