// The "smart token" a long press or a double tap selects: the stretch of a terminal line a finger
// most likely means, tried in a fixed order so that, say, a quoted path wins over its words.

export interface TokenRange {
  start: number; // index of the first character
  end: number; // index after the last one
}

// Each rule: a pattern and the group that is the token (0: the whole match).
const RULES: readonly { re: RegExp; group: number }[] = [
  { re: /<([A-Za-z0-9_./+\- ]{1,32})>/g, group: 1 },
  { re: /`([^`]{1,64})`/g, group: 1 },
  { re: /"([^"]{1,64})"/g, group: 1 },
  { re: /'([^']{1,64})'/g, group: 1 },
  { re: /\[([\p{L}\p{N}_-]+)\]/gu, group: 1 },
  { re: /<([\p{L}\p{N}_-]+)>/gu, group: 1 },
  { re: /https?:\/\/[^\s<>"'`]*[^\s<>"'`.,;:!?)\]}]/g, group: 0 },
  { re: /(?<![\d.])(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?(?:\/\d{1,2})?(?![\d.])/g, group: 0 },
  { re: /(?<![0-9A-Fa-f:-])[0-9A-Fa-f]{2}(?:([:-])[0-9A-Fa-f]{2})(?:\1[0-9A-Fa-f]{2}){4}(?![0-9A-Fa-f:-])/g, group: 0 },
  {
    re: /(?<![0-9A-Fa-f-])[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}(?![0-9A-Fa-f-])/g,
    group: 0,
  },
  { re: /[\p{L}\p{N}_./~+-]+:\d+(?::\d+)?/gu, group: 0 },
  { re: /[\p{L}\p{N}_./:@~+=#-]+/gu, group: 0 },
];

function groupRange(m: RegExpExecArray, group: number): TokenRange | null {
  const text = m[group];
  if (text === undefined) return null;
  const start = group === 0 ? m.index : m.index + m[0].indexOf(text, group === 0 ? 0 : 1);
  return { start, end: start + text.length };
}

function tokenAt(line: string, index: number): TokenRange | null {
  for (const { re, group } of RULES) {
    re.lastIndex = 0;
    for (let m = re.exec(line); m; m = re.exec(line)) {
      const r = groupRange(m, group);
      if (r && index >= r.start && index < r.end) return r;
      if (m[0].length === 0) re.lastIndex++;
    }
  }
  return null;
}

// The token under `index` of `line`. A press beyond the line's end takes the token at the end
// of the line, else the whole line; a press on a space between tokens takes nothing.
export function smartToken(line: string, index: number): TokenRange | null {
  const trimmed = line.replace(/\s+$/, "");
  if (trimmed.length === 0) return null;
  if (index >= trimmed.length) {
    // The last character may close a quote or a bracket: the token it closes is the one meant.
    const end =
      tokenAt(trimmed, trimmed.length - 1) ?? (trimmed.length > 1 ? tokenAt(trimmed, trimmed.length - 2) : null);
    return end ?? { start: line.length - line.trimStart().length, end: trimmed.length };
  }
  return tokenAt(line, index);
}
