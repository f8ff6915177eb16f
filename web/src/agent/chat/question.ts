// Questions an agent asks through its ask tool, read from a step's delta or a tool message.

export interface AskOption {
  label: string;
  description?: string;
}

export interface AskQuestion {
  question: string;
  options: AskOption[];
}

export function isAskTool(name: string | undefined | null): boolean {
  if (!name) return false;
  const n = name.toLowerCase();
  return n === "ask" || n.includes("question") || n.includes("ask_user") || n.includes("askuser");
}

// The first balanced {...} of a text, braces inside JSON strings not counted.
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

function parseObject(text: string): Record<string, unknown> | null {
  const tryParse = (t: string): unknown => {
    try {
      return JSON.parse(t);
    } catch {
      return undefined;
    }
  };
  let v = tryParse(text.trim());
  if (typeof v !== "object" || v === null || Array.isArray(v)) {
    const block = firstBraceBlock(text);
    v = block === null ? undefined : tryParse(block);
  }
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

const firstText = (o: Record<string, unknown>, keys: string[]): string => {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return "";
};

const firstList = (o: Record<string, unknown>, keys: string[]): unknown[] => {
  for (const k of keys) if (Array.isArray(o[k])) return o[k] as unknown[];
  return [];
};

function readOption(raw: unknown): AskOption | null {
  if (typeof raw === "string") return raw.trim() === "" ? null : { label: raw };
  if (typeof raw !== "object" || raw === null) return null;
  const o = raw as Record<string, unknown>;
  const label = firstText(o, ["label", "value", "title"]);
  if (!label) return null;
  const description = typeof o.description === "string" && o.description !== "" ? o.description : undefined;
  return description === undefined ? { label } : { label, description };
}

export function parseQuestion(text: string | undefined | null, fallback = ""): AskQuestion | null {
  if (!text) return null;
  const obj = parseObject(text);
  if (!obj) return null;
  let question: string;
  let options: unknown[];
  const first = Array.isArray(obj.questions) ? (obj.questions as unknown[])[0] : undefined;
  if (typeof first === "object" && first !== null && !Array.isArray(first)) {
    const q = first as Record<string, unknown>;
    question = firstText(q, ["question", "header", "text"]);
    options = firstList(q, ["options", "choices"]);
  } else {
    question = firstText(obj, ["question", "text", "message", "prompt", "header"]);
    options = firstList(obj, ["options", "choices", "answers"]);
  }
  const read = options.map(readOption).filter((o): o is AskOption => o !== null);
  if (!question && read.length === 0) return null;
  return { question: question || fallback, options: read };
}
