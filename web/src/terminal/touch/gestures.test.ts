import { describe, expect, it } from "vitest";
import { calloutPosition, edgeScrollSpeed, linePixels, scrollStep, selectionCounts, selectionSpan } from "./gestures";

describe("edge scrolling", () => {
  // A terminal from y 100 to 500 (400 px: the zone is 100 px, a quarter of it).
  it.each([
    [300, 0],
    [399, 0],
    [401, 1],
    [439, 1],
    [441, 2],
    [461, 2],
    [481, 3],
    [499, 3],
    [600, 3],
    [199, -1],
    [130, -2],
    [110, -3],
    [20, -3],
  ])("a finger at y %i scrolls %i lines", (y, lines) => {
    expect(edgeScrollSpeed(y, 100, 500)).toBe(lines);
  });

  it("a small terminal still has an 80 px zone", () => {
    expect(edgeScrollSpeed(150, 100, 260)).toBe(-1);
    expect(edgeScrollSpeed(125, 100, 260)).toBe(-2);
    expect(edgeScrollSpeed(300, 100, 260)).toBe(3);
  });
});

describe("finger scrolling", () => {
  it("moves whole lines of at least 8 px and carries the rest", () => {
    expect(linePixels(undefined, undefined)).toBe(13);
    expect(linePixels(14, 1.2)).toBeCloseTo(16.8);
    expect(linePixels(5, 1)).toBe(8);
    expect(scrollStep(0, 30, 13)).toEqual({ lines: 2, remainder: 4 });
    expect(scrollStep(4, 10, 13)).toEqual({ lines: 1, remainder: 1 });
    expect(scrollStep(0, -20, 13)).toEqual({ lines: -1, remainder: -7 });
  });
});

describe("callout placement", () => {
  const box = { width: 390, height: 600 };
  const size = { width: 200, height: 40 };
  it.each([
    [
      { x: 195, y: 300 },
      { left: 95, top: 248 },
    ],
    [
      { x: 195, y: 30 },
      { left: 95, top: 42 },
    ],
    [
      { x: 10, y: 300 },
      { left: 8, top: 248 },
    ],
    [
      { x: 385, y: 300 },
      { left: 182, top: 248 },
    ],
    [
      { x: 195, y: 599 },
      { left: 95, top: 547 },
    ],
  ])("for a press at %j it goes to %j", (point, at) => {
    expect(calloutPosition(point, size, box)).toEqual(at);
  });
});

it("spans a selection in reading order and counts its lines", () => {
  expect(selectionSpan({ col: 5, row: 3 }, { col: 2, row: 1 }, 80)).toEqual({ col: 2, row: 1, length: 164 });
  expect(selectionSpan({ col: 2, row: 1 }, { col: 6, row: 1 }, 80)).toEqual({ col: 2, row: 1, length: 5 });
  expect(selectionCounts("a\nbc")).toEqual({ lines: 2, chars: 4 });
  expect(selectionCounts("")).toEqual({ lines: 0, chars: 0 });
});
