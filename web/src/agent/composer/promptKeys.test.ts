import { describe, expect, it } from "vitest";
import { promptKeyAction } from "./promptKeys";

const key = (k: string, shift = false, composing = false) => ({ key: k, shift, composing });

describe("prompt keys", () => {
  it.each([
    [key("ArrowDown"), 2, false, 0, "down"],
    [key("ArrowUp"), 2, false, 0, "up"],
    [key("Escape"), 1, false, 0, "clear"],
    [key("Enter"), 1, false, 0, "run"],
    [key("Enter", true), 1, false, 0, null],
    [key("Enter", false, true), 1, false, 0, null],
    [key("ArrowDown"), 0, false, 0, null],
    [key("Escape"), 0, false, 0, null],
    [key("Enter"), 0, false, 0, "send"],
    [key("Enter"), 0, true, 0, "send"],
    [key("Enter"), 0, true, 2, "queued"],
    [key("Enter"), 0, false, 2, "send"],
    [key("Enter", true), 0, true, 2, null],
    [key("a"), 0, false, 0, null],
  ])("%j with %i commands, empty %s, %i queued: %s", (k, commands, empty, queued, action) =>
    expect(promptKeyAction(k, commands, empty, queued)).toBe(action),
  );
});
