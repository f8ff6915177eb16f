import { describe, expect, it } from "vitest";
import { nextMenuItem } from "./repoMenu";

describe("the repository menu's arrows", () => {
  it.each<[number, "ArrowDown" | "ArrowUp", number, number]>([
    [-1, "ArrowDown", 3, 0],
    [0, "ArrowDown", 3, 1],
    [2, "ArrowDown", 3, 0],
    [-1, "ArrowUp", 3, 1],
    [0, "ArrowUp", 3, 2],
    [2, "ArrowUp", 3, 1],
    [0, "ArrowDown", 1, 0],
  ])("from %i, %s among %i goes to %i", (at, key, count, want) => {
    expect(nextMenuItem(at, key, count)).toBe(want);
  });
});
