// The numbers of the touch controller and the geometry it decides by, kept apart from the DOM.

export const TAP_MAX_MS = 340;
export const LONG_PRESS_MS = 240;
export const DRAG_SLOP_PX = 14;
export const DOUBLE_TAP_MS = 300;
export const DOUBLE_TAP_PX = 32;
export const EDGE_SCROLL_MS = 30;
export const MOUSE_MOVE_MS = 16;
export const MAX_WHEEL_PER_MOVE = 25;
export const BUTTON_REPEAT_MS = 300;
export const ATTACH_POLL_MS = 30;
export const ATTACH_TRIES = 60;
export const CALLOUT_GAP_PX = 12;
export const CALLOUT_MARGIN_PX = 8;

// One line of finger scrolling, in pixels.
export function linePixels(fontSize: number | undefined, lineHeight: number | undefined): number {
  return Math.max(8, (fontSize || 13) * (lineHeight || 1));
}

// Whole lines for a finger's move plus what was left over before; the rest carries over.
export function scrollStep(remainder: number, dy: number, line: number): { lines: number; remainder: number } {
  const total = remainder + dy;
  const lines = Math.trunc(total / line);
  return { lines, remainder: total - lines * line };
}

// Lines per tick while a selecting finger is near an edge: negative upwards, 0 away from both.
export function edgeScrollSpeed(y: number, top: number, bottom: number): number {
  const height = bottom - top;
  const zone = Math.max(80, height / 4);
  const speed = (depth: number) => (depth < 0 || depth < zone - 80 ? 3 : depth < zone - 40 ? 2 : 1);
  const fromBottom = bottom - y;
  const fromTop = y - top;
  if (fromBottom < zone && fromBottom <= fromTop) return speed(fromBottom);
  if (fromTop < zone) return -speed(fromTop);
  return 0;
}

// Where the callout goes: centred above the point with a gap, below it when there is no room,
// kept inside the terminal by a margin.
export function calloutPosition(
  point: { x: number; y: number },
  size: { width: number; height: number },
  box: { width: number; height: number },
): { left: number; top: number } {
  let top = point.y - CALLOUT_GAP_PX - size.height;
  if (top < CALLOUT_MARGIN_PX) top = point.y + CALLOUT_GAP_PX;
  top = Math.max(CALLOUT_MARGIN_PX, Math.min(top, box.height - size.height - CALLOUT_MARGIN_PX));
  let left = point.x - size.width / 2;
  left = Math.max(CALLOUT_MARGIN_PX, Math.min(left, box.width - size.width - CALLOUT_MARGIN_PX));
  return { left, top };
}

export interface Cell {
  col: number;
  row: number; // buffer row
}

// The selection between two cells, in reading order, as the widget's select(col, row, length) takes it.
export function selectionSpan(a: Cell, b: Cell, cols: number): { col: number; row: number; length: number } {
  const [first, last] = a.row < b.row || (a.row === b.row && a.col <= b.col) ? [a, b] : [b, a];
  return { col: first.col, row: first.row, length: (last.row - first.row) * cols + last.col - first.col + 1 };
}

// "n lines (m chars)" counts of a selected text.
export function selectionCounts(text: string): { lines: number; chars: number } {
  return { lines: text === "" ? 0 : text.split("\n").length, chars: [...text].length };
}
