import { describe, expect, it } from "vitest";
import { attachCursorBlink, BLINK_HALF_MS, BLINK_OFF_CLASS } from "./cursorBlink";

// A pane element, a clock moved by hand and the widget's draws fired by hand.
function pane(blinking = true) {
  const element = document.createElement("div");
  const cursor = document.createElement("span");
  cursor.className = blinking ? "xterm-cursor xterm-cursor-blink" : "xterm-cursor";
  element.appendChild(cursor);
  let now = 0;
  let timers: { at: number; fn: () => void }[] = [];
  const renders = new Set<() => void>();
  const detach = attachCursorBlink({
    element,
    onRender: (fn) => {
      renders.add(fn);
      return { dispose: () => renders.delete(fn) };
    },
    now: () => now,
    schedule: (fn, ms) => {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
  });
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      timers = timers.filter((t) => t !== next);
      now = next.at;
      next.fn();
    }
    now = end;
  };
  const hidden = () => element.classList.contains(BLINK_OFF_CLASS);
  const draw = () => renders.forEach((fn) => fn());
  return { element, cursor, advance, hidden, draw, detach, timers: () => timers.length, renders };
}

describe("the pane's cursor blink", () => {
  it("hides and shows the cursor every half of the widget's one-second blink", () => {
    const p = pane();
    const seen: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      p.advance(BLINK_HALF_MS);
      seen.push(p.hidden());
    }
    expect(seen).toEqual([true, false, true, false]);
  });

  it("shows the cursor at a draw and keeps it shown for a whole half from there", () => {
    const p = pane();
    p.advance(BLINK_HALF_MS);
    expect(p.hidden()).toBe(true);
    p.draw();
    expect(p.hidden()).toBe(false);
    // Typing keeps drawing: the cursor never goes while the draws come closer than a half.
    for (let i = 0; i < 10; i++) {
      p.advance(BLINK_HALF_MS - 100);
      expect(p.hidden()).toBe(false);
      p.draw();
    }
    p.advance(BLINK_HALF_MS);
    expect(p.hidden()).toBe(true);
  });

  it("changes nothing where no cursor blinks (blink off, no focus), and starts once one does", () => {
    const p = pane(false);
    p.advance(5 * BLINK_HALF_MS);
    expect(p.hidden()).toBe(false);
    p.cursor.classList.add("xterm-cursor-blink");
    p.advance(BLINK_HALF_MS);
    expect(p.hidden()).toBe(true);
  });

  it("leaves the cursor shown, no timer and no listener once detached", () => {
    const p = pane();
    p.advance(BLINK_HALF_MS);
    expect(p.hidden()).toBe(true);
    p.detach();
    expect(p.hidden()).toBe(false);
    expect(p.timers()).toBe(0);
    expect(p.renders.size).toBe(0);
  });
});
