// Text cuts of the chat. Lengths count code points, so a cut never splits an emoji or a
// character outside the basic plane into a lone surrogate.

export function codePointLength(text: string): number {
  // A UTF-16 length within the limit is a code-point length within it too; only longer texts
  // need counting.
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function cutCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join("");
}

export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/g, " ");
}

export const CLIP_LIMIT = 20_000;

// Long outputs keep their start and, larger, their end, where tools print their verdict.
export function clipMiddle(text: string, limit = CLIP_LIMIT): string {
  if (text.length <= limit) return text;
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  const head = Math.floor(0.4 * limit);
  const cut = chars.length - limit;
  return `${chars.slice(0, head).join("")}\n\n… [${cut} chars truncated] …\n\n${chars.slice(chars.length - (limit - head)).join("")}`;
}

export const TITLE_LIMIT = 60;

// A conversation's title: its first user message with text, on one line.
export function deriveTitle(messages: readonly { role: string; content: string }[]): string {
  const first = messages.find((m) => m.role === "user" && m.content.trim() !== "");
  if (!first) return "";
  const line = collapseWhitespace(first.content).trim();
  return codePointLength(line) > TITLE_LIMIT ? `${cutCodePoints(line, TITLE_LIMIT)}…` : line;
}
