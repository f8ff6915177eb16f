// Which of the list's messages get elements: those in and near the view. The others stand as
// two spacers whose heights come from the heights measured so far, or an estimate for a message
// never drawn, so the scroll bar and the position stay where a fully drawn list would put them.
// The view is held by an anchor (a message and where its top sits in the view) rather than by a
// scroll offset, so older messages put above, or a message measured taller than its estimate,
// do not move what the user looks at.

// The height assumed for a message not yet measured, when nothing has been measured yet.
export const ESTIMATED_ITEM_PX = 96;
// Drawn beyond each edge of the view, in view heights (at least OVERSCAN_MIN_PX): a scroll of
// that much shows drawn messages while the next ones are rendered.
export const OVERSCAN_VIEWS = 1;
export const OVERSCAN_MIN_PX = 400;
// The view height assumed before the list has been laid out.
export const FALLBACK_VIEW_PX = 800;

export interface Anchor {
  id: string;
  // The message's top relative to the view's top (negative: it starts above the view).
  top: number;
}

// The messages' keys for drawing and measuring: their ids, a repeated id (a transcript from
// outside can repeat one) with its occurrence added, so each message keeps one element and one
// height.
export function uniqueKeys(ids: readonly string[]): string[] {
  const used = new Set(ids);
  const seen = new Set<string>();
  return ids.map((id) => {
    if (!seen.has(id)) {
      seen.add(id);
      return id;
    }
    let n = 1;
    while (used.has(`${id}\u001f${n}`)) n++;
    const key = `${id}\u001f${n}`;
    used.add(key);
    return key;
  });
}

// The estimate for messages not yet measured: the mean of those measured, else the constant.
export function estimateHeight(ids: readonly string[], heights: ReadonlyMap<string, number>): number {
  let sum = 0;
  let n = 0;
  for (const id of ids) {
    const h = heights.get(id);
    if (h === undefined) continue;
    sum += h;
    n++;
  }
  return n > 0 ? sum / n : ESTIMATED_ITEM_PX;
}

// offsets[i] is the top of message i in the list's content, offsets[n] the content's height;
// `gap` is the space the list puts between two items.
export function itemOffsets(ids: readonly string[], heights: ReadonlyMap<string, number>, gap: number): number[] {
  const estimate = estimateHeight(ids, heights);
  const offsets = new Array<number>(ids.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < ids.length; i++) offsets[i + 1] = offsets[i] + (heights.get(ids[i]) ?? estimate) + gap;
  return offsets;
}

// The index of the message whose box holds content position y (clamped to the list).
export function indexAt(offsets: readonly number[], y: number): number {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Where the view's top lies in the content: at the bottom while stuck there, else where the
// anchor puts it, else (an anchor no longer in the list) at the bottom.
export function viewTop(
  ids: readonly string[],
  offsets: readonly number[],
  viewHeight: number,
  stuck: boolean,
  anchor: Anchor | null,
): number {
  const bottom = Math.max(0, offsets[ids.length] - viewHeight);
  if (stuck || !anchor) return bottom;
  const i = ids.indexOf(anchor.id);
  if (i < 0) return bottom;
  return Math.min(bottom, Math.max(0, offsets[i] - anchor.top));
}

export interface Range {
  start: number;
  // One past the last drawn message.
  end: number;
}

// Beyond each edge of the view, what is drawn (`extra`) and what must be drawn before the list
// renders again (half of it): a scroll within the margin, or a drawn message measured other
// than its estimate, asks for no render.
export const drawnMargin = (viewHeight: number) => Math.max(OVERSCAN_MIN_PX, OVERSCAN_VIEWS * viewHeight);
export const neededMargin = (viewHeight: number) => drawnMargin(viewHeight) / 2;

// The messages to draw for a view from `top` of `viewHeight` px: from the first whose box
// reaches below the drawn area's top to the last that starts above its bottom.
export function visibleRange(
  offsets: readonly number[],
  top: number,
  viewHeight: number,
  extra = drawnMargin(viewHeight),
): Range {
  const n = offsets.length - 1;
  if (n <= 0) return { start: 0, end: 0 };
  const from = top - extra;
  const to = top + viewHeight + extra;
  const start = from <= 0 ? 0 : Math.min(n - 1, firstAtOrAbove(offsets, 1, from + 1e-9) - 1);
  const end = Math.max(start + 1, firstAtOrAbove(offsets, 0, to));
  return { start, end: Math.min(n, end) };
}

// The smallest k >= lo with offsets[k] >= y (offsets.length when there is none).
function firstAtOrAbove(offsets: readonly number[], lo: number, y: number): number {
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Whether what is drawn holds all that is needed.
export const covers = (drawn: Range, needed: Range) => needed.start >= drawn.start && needed.end <= drawn.end;

// The spacers' heights for a drawn range: what the messages before and after it would take,
// less the one gap the list puts after (before) the spacer itself.
export function spacerHeights(
  offsets: readonly number[],
  range: Range,
  gap: number,
): { before: number; after: number } {
  const n = offsets.length - 1;
  const before = range.start > 0 ? offsets[range.start] - gap : 0;
  const after = range.end < n ? offsets[n] - offsets[range.end] - gap : 0;
  return { before: Math.max(0, before), after: Math.max(0, after) };
}

// The anchor of a view: the first drawn message whose box reaches below the view's top, with
// its top relative to it. `boxes` are the drawn messages' tops and heights in view coordinates.
export function anchorOf(boxes: readonly { id: string; top: number; height: number }[]): Anchor | null {
  for (const b of boxes) if (b.top + b.height > 0) return { id: b.id, top: b.top };
  return boxes.length > 0 ? { id: boxes[boxes.length - 1].id, top: boxes[boxes.length - 1].top } : null;
}

// The tops of the given messages relative to the view's top, from the model's offsets.
export const topsInView = (offsets: readonly number[], indexes: readonly number[], top: number) =>
  indexes.map((i) => offsets[i] - top);
