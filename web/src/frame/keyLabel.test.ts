import { describe, expect, it } from "vitest";
import { commandKeyLabel } from "./keyLabel";

describe("the command key's label", () => {
  it.each([
    ["n", "Linux x86_64", "Ctrl+N"],
    ["N", "Win32", "Ctrl+N"],
    ["p", "", "Ctrl+P"],
    ["n", "MacIntel", "⌘N"],
    ["p", "iPad", "⌘P"],
    ["Enter", "Linux aarch64", "Ctrl+Enter"],
    [",", "MacIntel", "⌘,"],
  ])("%j on %j reads %s", (key, platform, label) => {
    expect(commandKeyLabel(key, platform)).toBe(label);
  });
});
