// The welcome's suggestion cards: which card is marked, what a click puts into the prompt, and
// when the cards step back because the user typed something of their own.

export interface Suggestion {
  id: "explain" | "fix" | "tests" | "review";
  titleKey: string;
  promptKey: string;
}

export const SUGGESTIONS: readonly Suggestion[] = [
  { id: "explain", titleKey: "agentic:sugExplainTitle", promptKey: "agentic:sugExplainPrompt" },
  { id: "fix", titleKey: "agentic:sugFixTitle", promptKey: "agentic:sugFixPrompt" },
  { id: "tests", titleKey: "agentic:sugTestsTitle", promptKey: "agentic:sugTestsPrompt" },
  { id: "review", titleKey: "agentic:sugReviewTitle", promptKey: "agentic:sugReviewPrompt" },
];

export interface SuggestionClick {
  marked: string | null;
  text: string;
}

// A click on the marked card takes back both the mark and its prompt. While the field holds
// text of the user's own the cards are dimmed and a click changes nothing: a draft is never
// replaced unasked.
export function clickSuggestion(
  mark: string | null,
  card: string,
  prompt: string,
  text: string,
): SuggestionClick | null {
  if (cardsDimmed(text, mark)) return null;
  return mark === card ? { marked: null, text: "" } : { marked: card, text: prompt };
}

// The mark holds only while the field still has that card's prompt: a draft restored on a
// switch of conversation, or an appended dictation, is no longer the card's.
export function shownMark(marked: string | null, text: string, promptOf: (id: string) => string): string | null {
  return marked !== null && text === promptOf(marked) ? marked : null;
}

export function cardsDimmed(text: string, mark: string | null): boolean {
  return text.trim() !== "" && mark === null;
}
