import { describe, expect, it } from "vitest";
import { cardsDimmed, clickSuggestion, shownMark, SUGGESTIONS } from "./suggestions";

const promptOf = (id: string) => `prompt of ${id}`;

describe("the welcome's suggestion cards", () => {
  it("come in the order explain, fix, tests, review", () => {
    expect(SUGGESTIONS.map((s) => s.id)).toEqual(["explain", "fix", "tests", "review"]);
    expect(SUGGESTIONS.map((s) => s.titleKey)).toEqual([
      "agentic:sugExplainTitle",
      "agentic:sugFixTitle",
      "agentic:sugTestsTitle",
      "agentic:sugReviewTitle",
    ]);
  });

  it.each([
    // A click fills and marks; another card replaces; the marked card takes both back.
    [null, "", "fix", { marked: "fix", text: "prompt of fix" }],
    [null, "  ", "fix", { marked: "fix", text: "prompt of fix" }],
    ["fix", "prompt of fix", "tests", { marked: "tests", text: "prompt of tests" }],
    ["fix", "prompt of fix", "fix", { marked: null, text: "" }],
    // The user's own text stays: the click is refused.
    [null, "my draft", "fix", null],
    [null, "prompt of fix", "fix", null],
  ])("mark %s over %j, click %s", (mark, text, card, next) => {
    expect(clickSuggestion(mark, card, promptOf(card), text)).toEqual(next);
  });

  it.each([
    // The mark lasts only while the field holds the card's prompt.
    ["fix", "prompt of fix", "fix", false],
    ["fix", "prompt of fix and more", null, true],
    ["fix", "", null, false],
    [null, "", null, false],
    [null, "   ", null, false],
    [null, "my own task", null, true],
    [null, "prompt of fix", null, true],
  ])("marked %s with %j: shown mark %s, dimmed %s", (marked, text, mark, dimmed) => {
    expect(shownMark(marked, text, promptOf)).toBe(mark);
    expect(cardsDimmed(text, shownMark(marked, text, promptOf))).toBe(dimmed);
  });
});
