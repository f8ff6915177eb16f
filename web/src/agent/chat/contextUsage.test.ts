import { describe, expect, it } from "vitest";
import { parseContextUsage, usageFromHistory } from "./contextUsage";

describe("context usage", () => {
  it.each([
    [
      "both spellings add up",
      {
        input: 1,
        input_tokens: 2,
        output: 3,
        output_tokens: 4,
        reasoning: 5,
        cache: { read: 6, write: 7 },
        cache_read_input_tokens: 8,
        cache_creation_input_tokens: 9,
      },
      { used: 45, input: 3, output: 7, reasoning: 5, cacheRead: 14, cacheWrite: 16 },
    ],
    [
      "cost and model are kept",
      { input_tokens: 10, cost: 0.25, model: "sonnet" },
      { used: 10, input: 10, output: 0, reasoning: 0, cacheRead: 0, cacheWrite: 0, cost: 0.25, model: "sonnet" },
    ],
    [
      "counts that are not numbers count 0",
      { input_tokens: "10", output_tokens: 2, cost: "1" },
      { used: 2, input: 0, output: 2, reasoning: 0, cacheRead: 0, cacheWrite: 0 },
    ],
    ["a total of 0 is no usage", { input_tokens: 0 }, null],
    ["a negative total is no usage", { input_tokens: -5 }, null],
    ["a list is no usage", [1, 2], null],
  ])("%s", (_, value, expected) => {
    expect(parseContextUsage(JSON.stringify(value))).toEqual(expected);
  });

  it.each(["", "{", "null", "42"])("%j is no usage", (text) => {
    expect(parseContextUsage(text)).toBeNull();
  });

  it("reads a history answer's usage record", () => {
    expect(
      usageFromHistory({ tokens_in: 100, tokens_out: 20, reasoning: 3, cache_read: 50, cache_write: 7, model: "m" }),
    ).toEqual({
      used: 180,
      input: 100,
      output: 20,
      reasoning: 3,
      cacheRead: 50,
      cacheWrite: 7,
      model: "m",
    });
  });
});
