// Contrast as WCAG 2 computes it, for text drawn on a colour that is not the theme's own (an
// agent's badge colour, for instance).

function channels(hex: string): [number, number, number] {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  const n = m ? Number.parseInt(m[1], 16) : 0;
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function luminance(hex: string): number {
  const f = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = channels(hex);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}

// Between 1 and 21; "#rrggbb" colours only.
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export const LIGHT_TEXT = "#ffffff";
export const DARK_TEXT = "#000000";

// White or near-black, whichever reads better on the colour; one of the two always reaches 4.5:1.
export function textOn(background: string): string {
  return contrastRatio(LIGHT_TEXT, background) >= contrastRatio(DARK_TEXT, background) ? LIGHT_TEXT : DARK_TEXT;
}

function mix(a: string, b: string, t: number): string {
  const [x, y] = [channels(a), channels(b)];
  const hex = (i: number) =>
    Math.round(x[i] + (y[i] - x[i]) * t)
      .toString(16)
      .padStart(2, "0");
  return `#${hex(0)}${hex(1)}${hex(2)}`;
}

// A colour as text on each of the backgrounds: itself where it reads at 4.5:1 on all of them,
// else moved toward white (on dark backgrounds) or black (on light ones) by the least step that
// does. Keeps an agent's or a state's own hue while its name stays readable in every theme.
export function readableOn(colour: string, backgrounds: readonly string[]): string {
  const worst = (c: string) => Math.min(...backgrounds.map((b) => contrastRatio(c, b)));
  if (backgrounds.length === 0 || worst(colour) >= 4.5) return colour;
  const dark = backgrounds.every((b) => luminance(b) < 0.18);
  const toward = dark ? LIGHT_TEXT : DARK_TEXT;
  for (let step = 1; step <= 20; step++) {
    const c = mix(colour, toward, step / 20);
    if (worst(c) >= 4.5) return c;
  }
  return toward;
}
