import { describe, expect, it } from "vitest";
import { textToCopy } from "./selectionCopy";

describe("what the copy key copies", () => {
  const now = 100_000;
  it.each<[string, Parameters<typeof textToCopy>[0], string]>([
    ["the selection on the screen", { shown: true, current: "word", last: "word", lastAt: now - 1000, now }, "word"],
    [
      "nothing once the selection was cleared, however recent",
      { shown: false, current: "", last: "word", lastAt: now - 500, now },
      "",
    ],
    [
      "the recent selection while one is drawn but reads empty",
      { shown: true, current: "", last: "word", lastAt: now - 15_000, now },
      "word",
    ],
    [
      "nothing when that selection is older than 15 s",
      { shown: true, current: "", last: "word", lastAt: now - 15_001, now },
      "",
    ],
    ["nothing without any selection", { shown: false, current: "", last: "", lastAt: 0, now }, ""],
  ])("%s", (_, state, text) => {
    expect(textToCopy(state)).toBe(text);
  });
});
