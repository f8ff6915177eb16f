// Fingers on a terminal widget: scrolling, selecting the smart token under a long press,
// synthetic mouse input for programs that read the mouse, a callout menu and a sticky bar for
// the selection. Only touch input reaches it; a mouse keeps the widget's own handling.
import type { IDisposable, Terminal } from "@xterm/xterm";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import { i18n } from "../../i18n";
import { copyWithToast, readClipboardText } from "../../services/clipboard";
import { lastContentRow } from "./contentRow";
import {
  ATTACH_POLL_MS,
  ATTACH_TRIES,
  BUTTON_REPEAT_MS,
  calloutPosition,
  type Cell,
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
  selectionCounts,
  selectionSpan,
  TAP_MAX_MS,
} from "./gestures";
import { smartToken } from "./smartToken";

export const SELECT_MODE_TOGGLE_EVENT = "terminal-toggle-select-mode";
export const SELECT_MODE_CHANGED_EVENT = "terminal-select-mode-changed";

export interface TouchHost {
  term: Terminal;
  container: HTMLElement;
  // The pane's bottom-follow flag: new output scrolls to the bottom only while it is on.
  setFollow(on: boolean): void;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(`touch:${key}`, options ?? {});

function copiedText(text: string): string {
  const { lines, chars } = selectionCounts(text);
  return t("copied", { lines, chars });
}

interface Point {
  x: number;
  y: number;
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
  let selecting = false;
  let anchor: Cell | null = null;
  let selEnd: Cell | null = null;
  let selectMode = false;
  let synthetic = false;
  let lastSyntheticMove = 0;
  let lastTap: (Point & { at: number }) | null = null;
  let edgeSpeed = 0;
  let edgeTimer: ReturnType<typeof setInterval> | null = null;
  let callout: HTMLElement | null = null;
  let bar: HTMLElement | null = null;
  let lastTouchAt = 0;

  const buffer = () => term.buffer.active;
  const alternate = () => buffer().type === "alternate";
  const mouseReporting = () => term.modes.mouseTrackingMode !== "none";
  const atBottom = () => buffer().baseY - buffer().viewportY <= 1;

  const cellAt = (p: Point): Cell => {
    const r = screen.getBoundingClientRect();
    const col = Math.max(0, Math.min(term.cols - 1, Math.floor(((p.x - r.left) / r.width) * term.cols)));
    const row = Math.max(0, Math.min(term.rows - 1, Math.floor(((p.y - r.top) / r.height) * term.rows)));
    return { col, row: row + buffer().viewportY };
  };

  const visibleRows = () => {
    const rows: string[] = [];
    for (let i = 0; i < term.rows; i++)
      rows.push(
        buffer()
          .getLine(buffer().viewportY + i)
          ?.translateToString(true) ?? "",
      );
    return rows;
  };
  const contentLimit = () =>
    lastContentRow({
      rows: visibleRows(),
      firstRow: buffer().viewportY,
      cursorRow: buffer().baseY + buffer().cursorY,
      alternate: alternate(),
    });

  // A line's text with each character's column, for wide characters take two cells.
  const lineCells = (row: number) => {
    const line = buffer().getLine(row);
    let text = "";
    const colOf: number[] = [];
    if (!line) return { text, colOf, indexOf: () => 0 };
    const cell = buffer().getNullCell();
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      if (cell.getWidth() === 0) continue;
      const chars = cell.getChars() || " ";
      for (const ch of chars) {
        text += ch;
        colOf.push(x);
      }
    }
    const indexOf = (col: number) => {
      for (let i = colOf.length - 1; i >= 0; i--) if (colOf[i] <= col) return i;
      return 0;
    };
    return { text, colOf, indexOf };
  };

  const select = (a: Cell, b: Cell) => {
    const s = selectionSpan(a, b, term.cols);
    term.select(s.col, s.row, s.length);
  };

  const clampEnd = (c: Cell): Cell => {
    if (alternate() || !atBottom()) return c;
    const limit = contentLimit();
    if (c.row <= limit) return c;
    const text = lineCells(limit).text.replace(/\s+$/, "");
    return { row: limit, col: Math.max(0, text.length - 1) };
  };

  const selectToken = (c: Cell): boolean => {
    const { text, colOf, indexOf } = lineCells(c.row);
    const index = c.col > (colOf.at(-1) ?? -1) ? text.length : indexOf(c.col);
    const range = smartToken(text, index >= text.replace(/\s+$/, "").length ? text.length : index);
    if (!range) return false;
    const first = { row: c.row, col: colOf[range.start] ?? 0 };
    const end = { row: c.row, col: colOf[range.end - 1] ?? 0 };
    anchor = first;
    selEnd = end;
    select(first, end);
    return true;
  };

  // --- callout and sticky bar ---------------------------------------------------------------
  const button = (label: string, action: () => void) => {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    // One press can arrive as both its touch end and its click: each button acts once per
    // interval. The interval is the button's own, so a tap on another button right after one
    // (Clear after Copy, ✕ after All) is not lost.
    let lastAt = 0;
    const run = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
      const now = Date.now();
      if (now - lastAt < BUTTON_REPEAT_MS) return;
      lastAt = now;
      action();
    };
    b.addEventListener("touchend", run);
    b.addEventListener("click", run);
    // The buttons never take the keyboard from the terminal.
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("touchstart", (e) => e.stopPropagation(), { passive: true });
    return b;
  };

  const hideCallout = () => {
    callout?.remove();
    callout = null;
  };

  const finishSelection = () => {
    term.clearSelection();
    anchor = null;
    selEnd = null;
    selecting = false;
    hideCallout();
    if (selectMode) setSelectMode(false);
    updateBar();
  };

  const copy = (text: string) => {
    if (!text) return;
    void copyWithToast(text, copiedText(text));
    finishSelection();
  };

  const showCallout = (p: Point) => {
    hideCallout();
    const box = container.getBoundingClientRect();
    const menu = document.createElement("div");
    menu.className = "terminal-callout-menu";
    menu.setAttribute("role", "menu");
    const selected = term.hasSelection() ? term.getSelection() : "";
    const scrolledUp = !atBottom();
    if (selected) {
      const { lines } = selectionCounts(selected);
      menu.append(button(lines > 1 ? t("copyLines", { count: lines }) : t("copy"), () => copy(term.getSelection())));
      menu.append(button(t("clear"), finishSelection));
    }
    if (scrolledUp)
      menu.append(button(selected ? t("toBottom") : t("selectToBottom"), () => selectToBottom(!!selected)));
    if (!selected && buffer().viewportY > 0) menu.append(button(t("selectToTop"), selectToTop));
    if (!selected) menu.append(button(t("paste"), () => void pasteClipboard()));
    menu.append(
      button(t("selectAll"), () => {
        term.selectAll();
        hideCallout();
        updateBar();
      }),
    );
    menu.style.position = "absolute";
    menu.style.visibility = "hidden";
    container.append(menu);
    const size = menu.getBoundingClientRect();
    const at = calloutPosition(
      { x: p.x - box.left, y: p.y - box.top },
      { width: size.width, height: size.height },
      { width: box.width, height: box.height },
    );
    menu.style.left = `${at.left}px`;
    menu.style.top = `${at.top}px`;
    menu.style.visibility = "";
    callout = menu;
  };

  const lastTextCell = (): Cell => {
    for (let row = buffer().length - 1; row >= 0; row--) {
      const text = lineCells(row).text.replace(/\s+$/, "");
      if (text) return { row, col: text.length - 1 };
    }
    return { row: 0, col: 0 };
  };

  const selectToBottom = (fromSelection: boolean) => {
    const from =
      fromSelection && anchor && selEnd
        ? anchor.row < selEnd.row || (anchor.row === selEnd.row && anchor.col <= selEnd.col)
          ? anchor
          : selEnd
        : { row: buffer().viewportY, col: 0 };
    anchor = from;
    selEnd = lastTextCell();
    select(from, selEnd);
    hideCallout();
    updateBar();
  };

  const selectToTop = () => {
    const bottomRow = buffer().viewportY + term.rows - 1;
    const text = lineCells(bottomRow).text.replace(/\s+$/, "");
    anchor = { row: 0, col: 0 };
    selEnd = { row: bottomRow, col: Math.max(0, text.length - 1) };
    select(anchor, selEnd);
    hideCallout();
    updateBar();
  };

  const pasteClipboard = async () => {
    hideCallout();
    try {
      const text = await readClipboardText();
      if (!text) throw new Error("empty");
      term.paste(text);
      showToast(t("pasted", { count: [...text].length }), "success");
    } catch {
      showToast(t("pasteFailed"), "error");
    }
  };

  const updateBar = () => {
    const selected = term.hasSelection() ? term.getSelection() : "";
    if (!selected && !selectMode) {
      bar?.remove();
      bar = null;
      return;
    }
    if (!bar) {
      bar = document.createElement("div");
      bar.className = "terminal-sticky-selection-bar";
      container.append(bar);
    }
    const label = document.createElement("span");
    if (selected) {
      const { lines, chars } = selectionCounts(selected);
      label.textContent = lines === 1 ? t("barLine", { chars }) : t("barLines", { lines, chars });
    } else label.textContent = t("dragToSelect");
    bar.replaceChildren(
      label,
      button(t("copy"), () =>
        term.hasSelection() ? copy(term.getSelection()) : showToast(t("nothingSelected"), "info"),
      ),
      button(t("all"), () => {
        term.selectAll();
        updateBar();
      }),
      button(selectMode ? t("exit") : "✕", finishSelection),
    );
  };

  const setSelectMode = (active: boolean) => {
    if (active && mouseReporting()) {
      showToast(t("selectModeRefused"), "info");
      dispatchWindowEvent(SELECT_MODE_CHANGED_EVENT, { active: false });
      return;
    }
    if (selectMode === active) return;
    selectMode = active;
    if (active) showToast(t("selectModeOn"), "info");
    dispatchWindowEvent(SELECT_MODE_CHANGED_EVENT, { active });
    updateBar();
  };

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
  const stopEdge = () => {
    if (edgeTimer) clearInterval(edgeTimer);
    edgeTimer = null;
    edgeSpeed = 0;
  };
  const extendTo = (p: Point) => {
    if (!anchor) return;
    selEnd = clampEnd(cellAt(p));
    select(anchor, selEnd);
    updateBar();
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
    if (term.hasSelection() && anchor) {
      extendTo(start);
    } else if (!selectToken(c)) return;
    selecting = true;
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
    selecting = false;
    e.preventDefault();
    if (selectMode && mouseReporting()) {
      synthetic = true;
      mouse("mousedown", start);
      return;
    }
    if (selectMode) {
      anchor = cellAt(start);
      selEnd = anchor;
      selecting = true;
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
    if (selecting) {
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
    if (term.hasSelection() && anchor && selEnd) {
      const span = selectionSpan(anchor, selEnd, term.cols);
      const at = c.row * term.cols + c.col;
      const from = span.row * term.cols + span.col;
      if (at >= from && at < from + span.length) showCallout(p);
      else {
        selEnd = clampEnd(c);
        select(anchor, selEnd);
        updateBar();
      }
      return;
    }
    if (anchor && c.row !== anchor.row) {
      selEnd = clampEnd(c);
      select(anchor, selEnd);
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
    if (selecting) {
      selecting = false;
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
    callout?.remove();
    bar?.remove();
  };
}
