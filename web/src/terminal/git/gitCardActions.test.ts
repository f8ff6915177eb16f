import { describe, expect, it } from "vitest";
import { focusTarget, type FocusAfter, type Focusable } from "./gitCardActions";

describe("a card's keyboard after an action", () => {
  const place = (disabled: boolean): Focusable => ({ disabled, focus: () => {} });
  const on = place(false);
  const off = place(true);
  const other = place(false);
  it.each<[FocusAfter, Record<FocusAfter, Focusable | null>, Focusable | null]>([
    ["message", { message: on, push: other, branches: other }, on],
    ["message", { message: null, push: on, branches: other }, on],
    ["message", { message: off, push: on, branches: other }, on],
    ["message", { message: null, push: off, branches: other }, null],
    ["push", { message: other, push: on, branches: other }, on],
    ["push", { message: other, push: null, branches: other }, null],
    ["branches", { message: other, push: other, branches: on }, on],
    ["branches", { message: other, push: other, branches: off }, null],
  ])("after %s", (after, places, want) => {
    expect(focusTarget(after, places)).toBe(want);
  });
});
