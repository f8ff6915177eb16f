// Lengths and cuts of outside text count code points, so a cut never splits an emoji or any
// other character outside the basic plane into a lone surrogate.

export function codePointLength(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}

// The first `max` code points of the text.
export function cutCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  let n = 0;
  let i = 0;
  while (i < text.length && n < max) {
    const c = text.charCodeAt(i);
    const pair = c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    i += pair ? 2 : 1;
    n++;
  }
  return text.slice(0, i);
}

// Cut with "…" appended when something was cut off.
export function ellipsize(text: string, max: number): string {
  const cut = cutCodePoints(text, max);
  return cut.length < text.length ? `${cut}…` : cut;
}

export const collapseWhitespace = (text: string) => text.replace(/\s+/g, " ").trim();
