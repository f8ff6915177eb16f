// Fingers on a terminal widget: scrolling, selecting the smart token under a long press,
// synthetic mouse input for programs that read the mouse, a callout menu and a sticky bar for
// the selection. Only touch input reaches it; a mouse keeps the widget's own handling.
import type { IDisposable, Terminal } from "@xterm/xterm";
import {
  ATTACH_POLL_MS,
  ATTACH_TRIES,
  DOUBLE_TAP_MS,
  DOUBLE_TAP_PX,
  DRAG_SLOP_PX,
  EDGE_SCROLL_MS,
  edgeScrollSpeed,
  linePixels,
  LONG_PRESS_MS,
  MAX_WHEEL_PER_MOVE,
  MOUSE_MOVE_MS,
  scrollStep,
  selectionSpan,
  TAP_MAX_MS,
} from "./gestures";
import { type Point, screenCells } from "./touchCells";
import { createSelection, SELECT_MODE_TOGGLE_EVENT } from "./touchSelection";

export { SELECT_MODE_CHANGED_EVENT, SELECT_MODE_TOGGLE_EVENT } from "./touchSelection";

export interface TouchHost {
  term: Terminal;
  container: HTMLElement;
  // The pane's bottom-follow flag: new output scrolls to the bottom only while it is on.
  setFollow(on: boolean): void;
}

export function attachTouchController(host: TouchHost): () => void {
  let stop: (() => void) | null = null;
  let tries = 0;
  let gone = false;
  // The widget's screen is there once the widget has opened in the page.
  const poll = () => {
    if (gone) return;
    const screen = host.term.element?.querySelector<HTMLElement>(".xterm-screen");
    if (screen) stop = startController(host, screen);
    else if (++tries < ATTACH_TRIES) timer = setTimeout(poll, ATTACH_POLL_MS);
  };
  let timer: ReturnType<typeof setTimeout> | null = null;
  poll();
  return () => {
    gone = true;
    if (timer) clearTimeout(timer);
    stop?.();
  };
}

function startController({ term, container, setFollow }: TouchHost, screen: HTMLElement): () => void {
  let start: Point & { at: number } = { x: 0, y: 0, at: 0 };
  let last: Point = { x: 0, y: 0 };
  let moved = false;
  let remainder = 0;
  let pressTimer: ReturnType<typeof setTimeout> | null = null;
  let synthetic = false;
  let lastSyntheticMove = 0;
  let lastTap: (Point & { at: number }) | null = null;
  let edgeSpeed = 0;
  let edgeTimer: ReturnType<typeof setInterval> | null = null;
  let lastTouchAt = 0;

  const cells = screenCells(term, screen);
  const { alternate, mouseReporting, atBottom, cellAt, contentLimit, select, clampEnd } = cells;
  const sel = createSelection(term, container, cells);
  const st = sel.state;
  const { selectToken, hideCallout, showCallout, updateBar, setSelectMode } = sel;

  // --- synthetic mouse ------------------------------------------------------------------------
  const mouse = (type: "mousedown" | "mousemove" | "mouseup", p: Point, detail = 1) => {
    screen.dispatchEvent(
      new MouseEvent(type, {
        bubbles: true,
        cancelable: true,
        clientX: p.x,
        clientY: p.y,
        button: 0,
        buttons: type === "mouseup" ? 0 : 1,
        detail,
        view: window,
      }),
    );
  };

  // --- edge scrolling while selecting ---------------------------------------------------------
  const extendTo = (p: Point) => sel.extendTo(cellAt(p));
  const stopEdge = () => {
    if (edgeTimer) clearInterval(edgeTimer);
    edgeTimer = null;
    edgeSpeed = 0;
  };
  const edgeScroll = (p: Point) => {
    const r = screen.getBoundingClientRect();
    edgeSpeed = edgeScrollSpeed(p.y, r.top, r.bottom);
    if (edgeSpeed === 0) return stopEdge();
    if (edgeTimer) return;
    edgeTimer = setInterval(() => {
      if (edgeSpeed === 0) return stopEdge();
      term.scrollLines(edgeSpeed);
      if (edgeSpeed < 0) setFollow(false);
      else if (atBottom()) setFollow(true);
      extendTo(last);
    }, EDGE_SCROLL_MS);
  };

  // --- gestures -------------------------------------------------------------------------------
  const clearPress = () => {
    if (pressTimer) clearTimeout(pressTimer);
    pressTimer = null;
  };

  const longPress = () => {
    pressTimer = null;
    if (moved) return;
    if (mouseReporting()) {
      synthetic = true;
      const double = lastTap && Date.now() - lastTap.at <= DOUBLE_TAP_MS;
      mouse("mousedown", start, double ? 2 : 1);
      return;
    }
    const c = cellAt(start);
    if (c.row > contentLimit() && !alternate()) return;
    if (term.hasSelection() && st.anchor) {
      extendTo(start);
    } else if (!selectToken(c)) return;
    st.selecting = true;
    showCallout(start);
    updateBar();
  };

  // The controller owns the gestures over the widget: the widget's own touch handling never
  // sees them. Its callout and bar take their own touches.
  const own = (e: TouchEvent) => {
    if ((e.target as Element | null)?.closest?.(".terminal-callout-menu, .terminal-sticky-selection-bar")) return false;
    e.stopPropagation();
    return true;
  };

  const onTouchStart = (e: TouchEvent) => {
    if (!own(e) || e.touches.length !== 1) return;
    const touch = e.touches[0];
    lastTouchAt = Date.now();
    start = { x: touch.clientX, y: touch.clientY, at: Date.now() };
    last = { x: start.x, y: start.y };
    moved = false;
    remainder = 0;
    synthetic = false;
    st.selecting = false;
    e.preventDefault();
    if (st.selectMode && mouseReporting()) {
      synthetic = true;
      mouse("mousedown", start);
      return;
    }
    if (st.selectMode) {
      st.anchor = cellAt(start);
      st.selEnd = st.anchor;
      st.selecting = true;
      return;
    }
    clearPress();
    pressTimer = setTimeout(longPress, LONG_PRESS_MS);
  };

  const onTouchMove = (e: TouchEvent) => {
    if (!own(e) || e.touches.length !== 1) return;
    e.preventDefault();
    const touch = e.touches[0];
    const p = { x: touch.clientX, y: touch.clientY };
    if (!moved && Math.abs(p.x - start.x) <= DRAG_SLOP_PX && Math.abs(p.y - start.y) <= DRAG_SLOP_PX) return;
    if (!moved) {
      moved = true;
      clearPress();
    }
    const dy = last.y - p.y;
    last = p;
    if (synthetic) {
      const now = Date.now();
      if (now - lastSyntheticMove >= MOUSE_MOVE_MS) {
        lastSyntheticMove = now;
        mouse("mousemove", p);
      }
      return;
    }
    if (st.selecting) {
      hideCallout();
      extendTo(p);
      edgeScroll(p);
      return;
    }
    const step = scrollStep(remainder, dy, linePixels(term.options.fontSize, term.options.lineHeight));
    remainder = step.remainder;
    if (step.lines === 0) return;
    if (alternate()) {
      const n = Math.min(MAX_WHEEL_PER_MOVE, Math.abs(step.lines));
      for (let i = 0; i < n; i++) {
        screen.dispatchEvent(
          new WheelEvent("wheel", {
            bubbles: true,
            cancelable: true,
            clientX: p.x,
            clientY: p.y,
            deltaY: Math.sign(step.lines) * 100,
            deltaMode: 0,
          }),
        );
      }
      return;
    }
    term.scrollLines(step.lines);
    if (step.lines < 0) setFollow(false);
    else if (atBottom()) setFollow(true);
  };

  const onTap = (p: Point) => {
    const now = Date.now();
    const double =
      lastTap && now - lastTap.at <= DOUBLE_TAP_MS && Math.hypot(p.x - lastTap.x, p.y - lastTap.y) <= DOUBLE_TAP_PX;
    lastTap = { ...p, at: now };
    term.focus();
    if (mouseReporting()) {
      mouse("mousedown", p, double ? 2 : 1);
      mouse("mouseup", p, double ? 2 : 1);
      return;
    }
    const c = cellAt(p);
    if (double) {
      if (selectToken(c)) {
        showCallout(p);
        updateBar();
      }
      return;
    }
    if (term.hasSelection() && st.anchor && st.selEnd) {
      const span = selectionSpan(st.anchor, st.selEnd, term.cols);
      const at = c.row * term.cols + c.col;
      const from = span.row * term.cols + span.col;
      if (at >= from && at < from + span.length) showCallout(p);
      else {
        st.selEnd = clampEnd(c);
        select(st.anchor, st.selEnd);
        updateBar();
      }
      return;
    }
    if (st.anchor && c.row !== st.anchor.row) {
      st.selEnd = clampEnd(c);
      select(st.anchor, st.selEnd);
      updateBar();
      return;
    }
    showCallout(p);
  };

  const onTouchEnd = (e: TouchEvent) => {
    if (!own(e)) return;
    clearPress();
    stopEdge();
    e.preventDefault();
    if (synthetic) {
      synthetic = false;
      mouse("mouseup", last);
      return;
    }
    if (st.selecting) {
      st.selecting = false;
      if (term.hasSelection()) showCallout(last);
      return;
    }
    if (!moved && Date.now() - start.at <= TAP_MAX_MS) onTap(start);
  };

  const onContextMenu = (e: MouseEvent) => {
    if (Date.now() - lastTouchAt > 1000) return;
    e.preventDefault();
    showCallout({ x: e.clientX, y: e.clientY });
  };

  const onToggle = (e: Event) => setSelectMode(!!(e as CustomEvent<{ active?: boolean }>).detail?.active);

  const typed: IDisposable = term.onKey(() => hideCallout());
  const onInput = () => hideCallout();
  const opts = { passive: false, capture: true };
  container.addEventListener("touchstart", onTouchStart, opts);
  container.addEventListener("touchmove", onTouchMove, opts);
  container.addEventListener("touchend", onTouchEnd, opts);
  container.addEventListener("touchcancel", onTouchEnd, opts);
  container.addEventListener("contextmenu", onContextMenu);
  container.addEventListener("input", onInput, true);
  window.addEventListener(SELECT_MODE_TOGGLE_EVENT, onToggle);
  return () => {
    clearPress();
    stopEdge();
    typed.dispose();
    container.removeEventListener("touchstart", onTouchStart, true);
    container.removeEventListener("touchmove", onTouchMove, true);
    container.removeEventListener("touchend", onTouchEnd, true);
    container.removeEventListener("touchcancel", onTouchEnd, true);
    container.removeEventListener("contextmenu", onContextMenu);
    container.removeEventListener("input", onInput, true);
    window.removeEventListener(SELECT_MODE_TOGGLE_EVENT, onToggle);
    sel.dispose();
  };
}
