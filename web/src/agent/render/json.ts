// JSON as the output views show it: pretty-printed when it parses, and split into coloured
// tokens by a tokenizer of its own, so no markup is ever produced from the text.

export type JsonTokenType = "key" | "string" | "number" | "boolean" | "null" | "punct" | "space" | "other";

export interface JsonToken {
  type: JsonTokenType;
  text: string;
}

const NUMBER = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/;

export function tokenizeJson(text: string): JsonToken[] {
  const out: JsonToken[] = [];
  let i = 0;
  const push = (type: JsonTokenType, t: string) => {
    const last = out[out.length - 1];
    if (last && last.type === type && (type === "other" || type === "space")) last.text += t;
    else out.push({ type, text: t });
  };
  while (i < text.length) {
    const c = text[i];
    if (c === " " || c === "\t" || c === "\n" || c === "\r") {
      push("space", c);
      i++;
    } else if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"' && text[j] !== "\n") j += text[j] === "\\" ? 2 : 1;
      const str = text.slice(i, Math.min(j + 1, text.length));
      let k = j + 1;
      while (k < text.length && (text[k] === " " || text[k] === "\t")) k++;
      push(text[k] === ":" ? "key" : "string", str);
      i = j + 1;
    } else if ("{}[],:".includes(c)) {
      push("punct", c);
      i++;
    } else {
      const rest = text.slice(i);
      const num = NUMBER.exec(rest);
      const word = /^(true|false|null)\b/.exec(rest);
      if (num) {
        push("number", num[0]);
        i += num[0].length;
      } else if (word) {
        push(word[1] === "null" ? "null" : "boolean", word[1]);
        i += word[1].length;
      } else {
        push("other", c);
        i++;
      }
    }
  }
  return out;
}

export function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

// Indented JSON, or the raw text when it does not parse.
export function prettyJson(text: string): string {
  const parsed = parseJson(text);
  return parsed.ok ? JSON.stringify(parsed.value, null, 2) : text;
}

export function parseJsonObject(text: string): Record<string, unknown> | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return null;
  const parsed = parseJson(trimmed);
  return parsed.ok && isPlainObject(parsed.value) ? parsed.value : null;
}

// The first brace-enclosed block of a text, braces inside strings not counted.
export function firstBraceBlock(text: string): string | null {
  const start = text.indexOf("{");
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return text.slice(start, i + 1);
  }
  return null;
}

// Lines of a text for the numbered views: a final line break ends the last line.
export const viewLines = (text: string) => (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");

export const VIEW_MAX_LINES = 400;
export const JSON_OPEN_MAX_LINES = 24;

export type KvValue =
  { kind: "inline"; text: string } | { kind: "block"; text: string } | { kind: "json"; text: string };

// How the key/value view shows one value.
export function kvValue(value: unknown): KvValue {
  if (value === null) return { kind: "inline", text: "null" };
  if (typeof value === "boolean" || typeof value === "number") return { kind: "inline", text: String(value) };
  if (typeof value === "string") {
    return value.includes("\n") || [...value].length > 70
      ? { kind: "block", text: value }
      : { kind: "inline", text: value };
  }
  return { kind: "json", text: JSON.stringify(value, null, 2) ?? String(value) };
}
