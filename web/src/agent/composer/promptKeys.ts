// What a key in the prompt field does: with slash commands offered, Up and Down walk them, Escape
// clears the field and Enter runs the highlighted one; otherwise Enter sends (Shift+Enter and a
// composing input method write a new line), and on an empty field with prompts queued it asks
// for a second Enter that sends the first of them.
export type PromptKeyAction = "up" | "down" | "clear" | "run" | "queued" | "send" | null;

export interface PromptKey {
  key: string;
  shift: boolean;
  composing: boolean;
}

export function promptKeyAction(k: PromptKey, commands: number, empty: boolean, queued: number): PromptKeyAction {
  const enter = k.key === "Enter" && !k.shift && !k.composing;
  if (commands > 0) {
    if (k.key === "ArrowDown") return "down";
    if (k.key === "ArrowUp") return "up";
    if (k.key === "Escape") return "clear";
    if (enter) return "run";
  }
  if (!enter) return null;
  return empty && queued > 0 ? "queued" : "send";
}
