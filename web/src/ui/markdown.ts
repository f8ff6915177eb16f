// The agents' markdown, read into a small tree that Markdown.tsx turns into elements. Only what
// agents actually write is understood: fences, pipe tables, headings, lists, quotes, inline
// code, bold and links. Everything else stays the literal text it was, markup included.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; children: Inline[] }
  | { kind: "link"; label: string; url: string };

export type Block =
  | { kind: "code"; lang: string; body: string }
  | { kind: "table"; header: string[]; rows: string[][] }
  | { kind: "heading"; level: 1 | 2 | 3 | 4; inlines: Inline[] }
  | { kind: "list"; ordered: boolean; start: number; items: Inline[][] }
  | { kind: "quote"; lines: Inline[][] }
  | { kind: "paragraph"; lines: Inline[][] };

const FENCE = "```";

// Only an absolute http(s) address may leave the page; anything else (javascript:, file:, the
// app's own pairing links, relative paths) answers null and its label stays text.
export function safeLinkUrl(address: string): string | null {
  if (!/^https?:\/\//i.test(address)) return null;
  try {
    const url = new URL(address);
    if ((url.protocol !== "http:" && url.protocol !== "https:") || !url.hostname) return null;
    return address;
  } catch {
    return null;
  }
}

// An address may hold one level of parentheses ("javascript:alert(1)", a wiki page's "_(x)").
const LINK = /^\[([^\]\n]*)\]\(((?:[^()\s]|\([^()\s]*\))*)\)/;

export function parseInline(text: string, allowBold = true): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  const flush = () => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch === "`") {
      const end = text.indexOf("`", i + 1);
      if (end > i + 1) {
        flush();
        out.push({ kind: "code", text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    } else if (allowBold && ch === "*" && text[i + 1] === "*") {
      const end = text.indexOf("**", i + 2);
      if (end > i + 2) {
        flush();
        out.push({ kind: "bold", children: parseInline(text.slice(i + 2, end), false) });
        i = end + 2;
        continue;
      }
    } else if (ch === "[") {
      const m = LINK.exec(text.slice(i));
      if (m) {
        flush();
        out.push({ kind: "link", label: m[1], url: m[2] });
        i += m[0].length;
        continue;
      }
    }
    plain += ch;
    i++;
  }
  flush();
  return out;
}

// Splits a table row at the pipes that are not escaped; "\|" is a pipe inside a cell.
export function tableCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map((c) => c.replace(/\\\|/g, "|").trim());
}

// The separator under a table's header. Blanks around the pipes are allowed, as agents write them.
function isTableRule(line: string | undefined): boolean {
  if (line === undefined) return false;
  const s = line.replace(/[ \t]/g, "");
  return s.length >= 3 && /^[-:|]+$/.test(s) && s.includes("-");
}

const HEADING = /^(#{1,4}) (.*)$/;
const BULLET = /^[-*] (.*)$/;
const NUMBERED = /^(\d+)\. (.*)$/;
const QUOTE = /^> ?(.*)$/;

function startsBlock(line: string, next: string | undefined): boolean {
  return (
    HEADING.test(line) ||
    BULLET.test(line) ||
    NUMBERED.test(line) ||
    line.startsWith("> ") ||
    (line.startsWith("|") && isTableRule(next))
  );
}

function parseLines(lines: string[], blocks: Block[]): void {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === "") {
      i++;
      continue;
    }
    if (line.startsWith("|") && isTableRule(lines[i + 1])) {
      const header = tableCells(line);
      const rows: string[][] = [];
      let j = i + 2;
      while (j < lines.length && lines[j].startsWith("|")) {
        const cells = tableCells(lines[j]).slice(0, header.length);
        while (cells.length < header.length) cells.push("");
        rows.push(cells);
        j++;
      }
      if (rows.length > 0) {
        blocks.push({ kind: "table", header, rows });
        i = j;
        continue;
      }
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3 | 4, inlines: parseInline(heading[2]) });
      i++;
      continue;
    }
    if (BULLET.test(line) || NUMBERED.test(line)) {
      const ordered = NUMBERED.test(line);
      const pattern = ordered ? NUMBERED : BULLET;
      const items: Inline[][] = [];
      const start = ordered ? Number(NUMBERED.exec(line)![1]) : 1;
      while (i < lines.length) {
        const m = pattern.exec(lines[i]);
        if (!m) break;
        items.push(parseInline(ordered ? m[2] : m[1]));
        i++;
      }
      blocks.push({ kind: "list", ordered, start, items });
      continue;
    }
    if (line.startsWith("> ")) {
      const quoted: Inline[][] = [];
      while (i < lines.length && lines[i].startsWith("> ")) {
        quoted.push(parseInline(QUOTE.exec(lines[i])![1]));
        i++;
      }
      blocks.push({ kind: "quote", lines: quoted });
      continue;
    }
    const para: Inline[][] = [];
    while (i < lines.length && lines[i].trim() !== "" && (para.length === 0 || !startsBlock(lines[i], lines[i + 1]))) {
      para.push(parseInline(lines[i].replace(/^[ \t]+/, "")));
      i++;
    }
    blocks.push({ kind: "paragraph", lines: para });
  }
}

export function parseMarkdown(text: string): Block[] {
  const blocks: Block[] = [];
  let rest = text.replace(/\r\n?/g, "\n");
  while (rest.length > 0) {
    const open = rest.indexOf(FENCE);
    if (open < 0) {
      parseLines(rest.split("\n"), blocks);
      break;
    }
    parseLines(rest.slice(0, open).split("\n"), blocks);
    const afterOpen = rest.slice(open + FENCE.length);
    const close = afterOpen.indexOf(FENCE);
    const inner = close < 0 ? afterOpen : afterOpen.slice(0, close);
    const nl = inner.indexOf("\n");
    const lang = (nl < 0 ? inner : inner.slice(0, nl)).trim();
    let body = nl < 0 ? "" : inner.slice(nl + 1);
    if (body.endsWith("\n")) body = body.slice(0, -1);
    blocks.push({ kind: "code", lang, body });
    rest = close < 0 ? "" : afterOpen.slice(close + FENCE.length);
  }
  return blocks;
}

// A table as the clipboard takes it into a spreadsheet: one line per row, cells between tabs.
export function tableAsTsv(header: string[], rows: string[][]): string {
  return [header, ...rows].map((r) => r.join("\t")).join("\n");
}

// Splits the text at blank lines outside fences. No block spans such a line, so the chunks
// parse to the same blocks as the whole text; a streaming answer then only re-reads its last
// chunk, the earlier ones keep their parse.
export function markdownChunks(text: string): string[] {
  const src = text.replace(/\r\n?/g, "\n");
  const chunks: string[] = [];
  let start = 0;
  let inFence = false;
  let i = 0;
  while (i < src.length) {
    if (src.startsWith(FENCE, i)) {
      inFence = !inFence;
      i += FENCE.length;
      continue;
    }
    if (!inFence && src[i] === "\n") {
      let j = i + 1;
      while (j < src.length && (src[j] === " " || src[j] === "\t")) j++;
      if (src[j] === "\n") {
        chunks.push(src.slice(start, i));
        start = j + 1;
        i = j + 1;
        continue;
      }
    }
    i++;
  }
  chunks.push(src.slice(start));
  return chunks.filter((c) => c.trim() !== "");
}
