// Where the keyboard goes when a turn ends or is stopped: back to the prompt, so the next task
// can be typed at once, unless the user has put it somewhere else in the meantime. Stop and the
// other composer buttons count as the prompt's own place (Stop is gone once the turn is), and so
// does nothing at all (the page's body, where a removed button leaves the keyboard).
export function promptTakesFocusBack(active: Element | null, composer: Element | null, body: Element | null): boolean {
  if (!active || active === body) return true;
  return composer !== null && composer.contains(active);
}

// The chat's prompt field, when one is drawn.
export const promptField = (): HTMLTextAreaElement | null =>
  document.querySelector<HTMLTextAreaElement>(".vk-chat-prompt");
