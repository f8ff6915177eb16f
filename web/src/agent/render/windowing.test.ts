import { describe, expect, it } from "vitest";
import {
  anchorOf,
  covers,
  neededMargin,
  uniqueKeys,
  ESTIMATED_ITEM_PX,
  estimateHeight,
  indexAt,
  itemOffsets,
  OVERSCAN_MIN_PX,
  spacerHeights,
  topsInView,
  viewTop,
  visibleRange,
} from "./windowing";

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `m${i + from}`);
const measured = (entries: [string, number][]) => new Map(entries);

describe("list windowing", () => {
  it.each([
    ["nothing measured", ids(3), measured([]), ESTIMATED_ITEM_PX],
    [
      "the mean of the measured",
      ids(3),
      measured([
        ["m0", 40],
        ["m1", 60],
      ]),
      50,
    ],
    [
      "heights of messages no longer listed do not count",
      ids(2),
      measured([
        ["m0", 40],
        ["gone", 400],
      ]),
      40,
    ],
  ])("estimates an unmeasured height: %s", (_name, list, heights, want) => {
    expect(estimateHeight(list, heights)).toBe(want);
  });

  it("keys each message apart, a repeated id too", () => {
    expect(uniqueKeys(["a", "b", "a", "a"])).toEqual(["a", "b", "a\u001f1", "a\u001f2"]);
    expect(new Set(uniqueKeys(["a", "a\u001f1", "a"])).size).toBe(3);
  });

  it("lays messages out by measured heights, the estimate elsewhere, a gap after each", () => {
    expect(
      itemOffsets(
        ids(3),
        measured([
          ["m0", 40],
          ["m2", 60],
        ]),
        10,
      ),
    ).toEqual([0, 50, 110, 180]);
    expect(itemOffsets([], measured([]), 10)).toEqual([0]);
  });

  it.each([
    [0, 0],
    [49, 0],
    [50, 1],
    [179, 2],
    [1000, 2],
    [-5, 0],
  ])("finds the message at content position %d", (y, want) => {
    expect(indexAt([0, 50, 110, 180], y)).toBe(want);
  });

  // 100 messages of 100 px each (gaps included): offsets 0, 100, ..., 10000.
  const even = Array.from({ length: 101 }, (_, i) => i * 100);
  it.each([
    ["the bottom of a 600 px view", 9400, 600, { start: 88, end: 100 }],
    ["the top", 0, 600, { start: 0, end: 12 }],
    ["the middle, a view's height beyond each edge", 5000, 800, { start: 42, end: 66 }],
    ["a view not laid out keeps the minimum beyond its edges", 5000, 0, { start: 46, end: 54 }],
  ])("draws the messages near %s", (_name, top, height, want) => {
    expect(visibleRange(even, top, height)).toEqual(want);
    const extra = Math.max(OVERSCAN_MIN_PX, height);
    // Every message touching the view, and its margins, is drawn.
    expect(even[want.start]).toBeLessThanOrEqual(Math.max(0, top - extra));
    expect(even[want.end] >= top + height + extra || want.end === 100).toBe(true);
  });

  it("renders again only when a view moved past half the margin is no longer covered", () => {
    const drawn = visibleRange(even, 5000, 800);
    const needed = (top: number) => visibleRange(even, top, 800, neededMargin(800));
    expect(covers(drawn, needed(5000))).toBe(true);
    expect(covers(drawn, needed(5000 + 350))).toBe(true);
    expect(covers(drawn, needed(5000 - 350))).toBe(true);
    expect(covers(drawn, needed(5000 + 500))).toBe(false);
    expect(covers(drawn, needed(5000 - 500))).toBe(false);
    // A view at the bottom of a list that is all drawn needs nothing more however it moves.
    expect(covers({ start: 0, end: 100 }, needed(9400))).toBe(true);
  });

  it("draws nothing for an empty list, and all of a list of empty messages", () => {
    expect(visibleRange([0], 0, 600)).toEqual({ start: 0, end: 0 });
    expect(visibleRange([0, 0, 0, 0], 0, 600)).toEqual({ start: 0, end: 3 });
  });

  it.each([
    ["a middle range", { start: 2, end: 4 }, { before: 190, after: 190 }],
    ["all drawn", { start: 0, end: 6 }, { before: 0, after: 0 }],
    ["the newest drawn", { start: 3, end: 6 }, { before: 290, after: 0 }],
  ])("spaces out what is not drawn: %s", (_name, range, want) => {
    // Six messages of 90 px with 10 px gaps.
    const offsets = [0, 100, 200, 300, 400, 500, 600];
    expect(spacerHeights(offsets, range, 10)).toEqual(want);
    // A spacer and its gap take what the messages it stands for would.
    if (range.start > 0) expect(want.before + 10).toBe(offsets[range.start]);
  });

  it.each([
    ["stuck: the bottom", true, { id: "m10", top: 0 }, 9400],
    ["no anchor: the bottom", false, null, 9400],
    ["an anchor at the view's top", false, { id: "m10", top: 0 }, 1000],
    ["an anchor partly above the view", false, { id: "m10", top: -30 }, 1030],
    ["an anchor gone from the list", false, { id: "x", top: 0 }, 9400],
    ["never below the bottom", false, { id: "m99", top: 0 }, 9400],
    ["never above the top", false, { id: "m0", top: 50 }, 0],
  ])("puts the view's top where %s", (_name, stuck, anchor, want) => {
    expect(viewTop(ids(100), even, 600, stuck, anchor)).toBe(want);
  });

  it("keeps the view on its message when older messages are put before it or measured anew", () => {
    const anchor = { id: "m10", top: -30 };
    const before = viewTop(ids(100), even, 600, false, anchor);
    // 350 older messages, not yet measured, put in front: the view moves down by their height.
    const longer = [...ids(350, 1000), ...ids(100)];
    const offsets = itemOffsets(longer, measured(ids(100).map((id) => [id, 90])), 10);
    const after = viewTop(longer, offsets, 600, false, anchor);
    expect(after - before).toBe(350 * 100);
    // What sits at the view's top is the same message, the same 30 px into it.
    expect(longer[indexAt(offsets, after)]).toBe("m10");
    expect(after - offsets[longer.indexOf("m10")]).toBe(30);
  });

  it.each([
    [
      "the first reaching into the view",
      [
        { id: "a", top: -200, height: 150 },
        { id: "b", top: -40, height: 100 },
        { id: "c", top: 70, height: 50 },
      ],
      { id: "b", top: -40 },
    ],
    [
      "one starting at the top",
      [
        { id: "a", top: -100, height: 100 },
        { id: "b", top: 0, height: 10 },
      ],
      { id: "b", top: 0 },
    ],
    [
      "all above: the last",
      [
        { id: "a", top: -300, height: 100 },
        { id: "b", top: -150, height: 100 },
      ],
      { id: "b", top: -150 },
    ],
    ["nothing drawn", [], null],
  ])("anchors the view on %s", (_name, boxes, want) => {
    expect(anchorOf(boxes)).toEqual(want);
  });

  it("gives turn tops relative to the view", () => {
    expect(topsInView(even, [0, 5, 12], 400)).toEqual([-400, 100, 800]);
  });
});
