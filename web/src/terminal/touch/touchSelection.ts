// A touch selection in a terminal widget: its ends, the select mode, the callout menu over it
// (copy, clear, select to the bottom or the top, paste, select all) and the sticky bar under it.
import type { Terminal } from "@xterm/xterm";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import { i18n } from "../../i18n";
import { copyWithToast, readClipboardText } from "../../services/clipboard";
import { BUTTON_REPEAT_MS, calloutPosition, type Cell, selectionCounts } from "./gestures";
import { smartToken } from "./smartToken";
import type { Point, ScreenCells } from "./touchCells";

export const SELECT_MODE_TOGGLE_EVENT = "terminal-toggle-select-mode";
export const SELECT_MODE_CHANGED_EVENT = "terminal-select-mode-changed";

const t = (key: string, options?: Record<string, unknown>) => i18n.t(`touch:${key}`, options ?? {});

function copiedText(text: string): string {
  const { lines, chars } = selectionCounts(text);
  return t("copied", { lines, chars });
}

function button(label: string, action: () => void): HTMLButtonElement {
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
}

export interface SelectionState {
  anchor: Cell | null;
  selEnd: Cell | null;
  selecting: boolean;
  selectMode: boolean;
}

export function createSelection(term: Terminal, container: HTMLElement, cells: ScreenCells) {
  const { buffer, atBottom, mouseReporting, lineCells, select, clampEnd, lastTextCell } = cells;
  const state: SelectionState = { anchor: null, selEnd: null, selecting: false, selectMode: false };
  let callout: HTMLElement | null = null;
  let bar: HTMLElement | null = null;

  const selectToken = (c: Cell): boolean => {
    const { text, colOf, indexOf } = lineCells(c.row);
    const index = c.col > (colOf.at(-1) ?? -1) ? text.length : indexOf(c.col);
    const range = smartToken(text, index >= text.replace(/\s+$/, "").length ? text.length : index);
    if (!range) return false;
    const first = { row: c.row, col: colOf[range.start] ?? 0 };
    const end = { row: c.row, col: colOf[range.end - 1] ?? 0 };
    state.anchor = first;
    state.selEnd = end;
    select(first, end);
    return true;
  };

  const hideCallout = () => {
    callout?.remove();
    callout = null;
  };

  const finishSelection = () => {
    term.clearSelection();
    state.anchor = null;
    state.selEnd = null;
    state.selecting = false;
    hideCallout();
    if (state.selectMode) setSelectMode(false);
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

  const selectToBottom = (fromSelection: boolean) => {
    const from =
      fromSelection && state.anchor && state.selEnd
        ? state.anchor.row < state.selEnd.row ||
          (state.anchor.row === state.selEnd.row && state.anchor.col <= state.selEnd.col)
          ? state.anchor
          : state.selEnd
        : { row: buffer().viewportY, col: 0 };
    state.anchor = from;
    state.selEnd = lastTextCell();
    select(from, state.selEnd);
    hideCallout();
    updateBar();
  };

  const selectToTop = () => {
    const bottomRow = buffer().viewportY + term.rows - 1;
    const text = lineCells(bottomRow).text.replace(/\s+$/, "");
    state.anchor = { row: 0, col: 0 };
    state.selEnd = { row: bottomRow, col: Math.max(0, text.length - 1) };
    select(state.anchor, state.selEnd);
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
    if (!selected && !state.selectMode) {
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
      button(state.selectMode ? t("exit") : "✕", finishSelection),
    );
  };

  const setSelectMode = (active: boolean) => {
    if (active && mouseReporting()) {
      showToast(t("selectModeRefused"), "info");
      dispatchWindowEvent(SELECT_MODE_CHANGED_EVENT, { active: false });
      return;
    }
    if (state.selectMode === active) return;
    state.selectMode = active;
    if (active) showToast(t("selectModeOn"), "info");
    dispatchWindowEvent(SELECT_MODE_CHANGED_EVENT, { active });
    updateBar();
  };

  const extendTo = (c: Cell) => {
    if (!state.anchor) return;
    state.selEnd = clampEnd(c);
    select(state.anchor, state.selEnd);
    updateBar();
  };

  const dispose = () => {
    callout?.remove();
    bar?.remove();
  };
  return { state, selectToken, hideCallout, showCallout, updateBar, setSelectMode, extendTo, dispose };
}
