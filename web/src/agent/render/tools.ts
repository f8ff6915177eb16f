// What a tool call is, from its name and output: its label, colour, kind (MCP, ask, subagent,
// to-do, edit) and how its row opens.
import { readableOn } from "../../theme/contrast";
import { firstBraceBlock, isPlainObject, parseJson, parseJsonObject } from "./json";
import { cutCodePoints } from "./text";
import type { AskOption, AskQuestion, TodoItem } from "./types";

const capital = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);
const words = (s: string) =>
  s
    .split(/[_\-.\s]+/)
    .filter(Boolean)
    .map(capital)
    .join(" ");

export function isMcpTool(name: string): boolean {
  return /(^|[-_.])mcp($|[-_.])/i.test(name);
}

export function toolLabel(name: string): string {
  if (!name) return "Tool";
  if (name.toLowerCase() === "mcp") return "MCP";
  const parts = name.split("__");
  if (parts.length >= 3 && parts[0].toLowerCase() === "mcp") return `MCP · ${words(parts.slice(2).join("_"))}`;
  const inner = /^.*?[-_.]mcp[-_.](.+)$/i.exec(name) ?? /^mcp[-_.](.+)$/i.exec(name);
  if (inner) return `MCP · ${words(inner[1])}`;
  return capital(name);
}

export function isAskTool(name: string | undefined | null): boolean {
  if (!name) return false;
  const n = name.toLowerCase();
  return /question|ask_user|askuser/.test(n) || n === "ask";
}

export function isSubagentTool(name: string): boolean {
  const n = name.toLowerCase();
  return /task|subagent|spawn_agent/.test(n) || n === "agent" || n === "team";
}

export const isTodoTool = (name: string) => name.toLowerCase().includes("todo");
export const isEditLikeTool = (name: string) => /edit|write|patch|apply/i.test(name);

const TOOL_COLOURS: [string[], string][] = [
  [["read_file", "read_output", "list_files", "lsp"], "#3b82f6"],
  [["search_files", "search_content"], "#8b5cf6"],
  [["write_file"], "#f59e0b"],
  [["edit_file", "notebook_edit"], "#f97316"],
  [["delete_file", "kill_process"], "#dc2626"],
  [["run_command"], "#ef4444"],
  [["web_fetch", "web_search"], "#06b6d4"],
  [["task", "ask_user"], "#22c55e"],
  [["mcp"], "#14b8a6"],
  [["todo_write", "todo_read", "memory", "skill", "exit_plan"], "#6b7280"],
];

export function toolColour(name: string): string {
  return TOOL_COLOURS.find(([names]) => names.includes(name))?.[1] ?? "#6b7280";
}

const AGENT_COLOURS: Record<string, string> = { claude: "#7c3aed", copilot: "#22c55e", opencode: "#3b82f6" };

// The agent's colour for the working indicator; others take the foreground colour.
export const agentColour = (agent: string | undefined): string | undefined =>
  agent ? AGENT_COLOURS[agent] : undefined;

// The agent's colour for its name as text on the theme's backgrounds, lightened or darkened as
// far as it must be to read at 4.5:1.
export const agentNameColour = (agent: string | undefined, backgrounds: readonly string[]): string | undefined => {
  const c = agentColour(agent);
  return c ? readableOn(c, backgrounds) : undefined;
};
export const WORKING_ORB_COLOUR = "#3b82f6";

// Output that only removes lines: a deletion, which does not open by itself.
export function isDeletionOnlyDiff(output: string): boolean {
  const lines = output.split("\n");
  return lines.some((l) => l.startsWith("-")) && !lines.some((l) => l.startsWith("+") && !l.startsWith("+++"));
}

export interface ToolRowFacts {
  name: string;
  description: string;
  output?: string;
  parameters?: Record<string, unknown>;
}

export function toolCanOpen(t: ToolRowFacts): boolean {
  const n = t.name.toLowerCase();
  return (
    (!!t.parameters && Object.keys(t.parameters).length > 0) ||
    (!!t.output && t.output !== t.description) ||
    isMcpTool(t.name) ||
    (n !== "read" && n !== "view")
  );
}

export function toolStartsOpen(t: ToolRowFacts): boolean {
  if (isMcpTool(t.name)) return true;
  return isEditLikeTool(t.name) && !!t.output && !isDeletionOnlyDiff(t.output);
}

// "exit <code>" for output that is a JSON object with a non-empty exit.
export function exitCode(output: string | undefined): string | null {
  const obj = output ? parseJsonObject(output) : null;
  if (!obj || obj.exit === undefined || obj.exit === null || obj.exit === "") return null;
  return String(obj.exit);
}

export function parseTodos(text: string | undefined): TodoItem[] | null {
  if (!text) return null;
  const parsed = parseJson(text.trim());
  if (!parsed.ok || !Array.isArray(parsed.value)) return null;
  const items: TodoItem[] = [];
  for (const raw of parsed.value) {
    if (!isPlainObject(raw)) continue;
    const t = raw.content ?? raw.title ?? raw.text;
    if (typeof t !== "string") continue;
    items.push({
      text: t,
      status: typeof raw.status === "string" ? raw.status : "pending",
      priority: typeof raw.priority === "string" ? raw.priority : undefined,
    });
  }
  return items;
}

export interface McpArg {
  key: string;
  value: string;
  kind: string;
}

export interface McpCall {
  server: string;
  method: string;
  args: McpArg[];
}

export interface McpRequest {
  calls: McpCall[];
  code: string;
}

const MCP_MAX_CALLS = 6;
const MCP_MAX_ARGS = 20;
const str = (v: unknown) =>
  typeof v === "string"
    ? v
    : v === undefined || v === null
      ? ""
      : typeof v === "object"
        ? JSON.stringify(v)
        : String(v);

export function parseMcpRequest(description: string): McpRequest | null {
  const lines = description.split("\n");
  const at = lines.findIndex((l) => l.startsWith("MCPREQ "));
  if (at < 0) return null;
  const parsed = parseJson(lines[at].slice("MCPREQ ".length));
  if (!parsed.ok || !Array.isArray(parsed.value)) return null;
  const calls = parsed.value
    .filter(isPlainObject)
    .slice(0, MCP_MAX_CALLS)
    .map((c) => ({
      server: str(c.server),
      method: str(c.method),
      args: (Array.isArray(c.args) ? c.args : [])
        .filter(isPlainObject)
        .slice(0, MCP_MAX_ARGS)
        .map((a) => ({ key: str(a.key), value: str(a.value), kind: a.kind === "text" ? "text" : "scalar" })),
    }));
  return {
    calls,
    code: lines
      .slice(at + 1)
      .join("\n")
      .trim(),
  };
}

export const ASK_DEFAULT_QUESTION = "The agent needs your input.";

function options(list: unknown, labelKeys: string[]): AskOption[] {
  if (!Array.isArray(list)) return [];
  const out: AskOption[] = [];
  for (const o of list) {
    if (typeof o === "string") {
      if (o.trim() !== "") out.push({ label: o });
    } else if (isPlainObject(o)) {
      const label = firstText(o, labelKeys);
      if (label !== undefined)
        out.push(
          typeof o.description === "string" && o.description !== "" ? { label, description: o.description } : { label },
        );
    }
  }
  return out;
}

// The first of `keys` whose value is a text with more than blanks.
const firstText = (o: Record<string, unknown>, keys: string[]) =>
  keys.map((k) => o[k]).find((v) => typeof v === "string" && v.trim() !== "") as string | undefined;

const firstList = (o: Record<string, unknown>, keys: string[]): unknown[] =>
  keys.map((k) => o[k]).find(Array.isArray) ?? [];

function objectOf(text: string): Record<string, unknown> | null {
  const whole = parseJson(text.trim());
  if (whole.ok && isPlainObject(whole.value)) return whole.value;
  const block = firstBraceBlock(text);
  if (!block) return null;
  const parsed = parseJson(block);
  return parsed.ok && isPlainObject(parsed.value) ? parsed.value : null;
}

// A question an agent asks, from a step's delta or a transcript's tool message; `fallback` is
// the question shown when it has options but no text.
export function parseQuestion(text: string | undefined | null, fallback = ASK_DEFAULT_QUESTION): AskQuestion | null {
  if (!text) return null;
  const obj = objectOf(text);
  if (!obj) return null;
  let question: string | undefined;
  let opts: AskOption[];
  const first = Array.isArray(obj.questions) && isPlainObject(obj.questions[0]) ? obj.questions[0] : null;
  if (first) {
    question = firstText(first, ["question", "header", "text"]);
    opts = options(firstList(first, ["options", "choices"]), ["label", "value", "title"]);
  } else {
    question = firstText(obj, ["question", "text", "message", "prompt", "header"]);
    opts = options(firstList(obj, ["options", "choices", "answers"]), ["label", "value", "title"]);
  }
  if (!question && opts.length === 0) return null;
  return { question: question || fallback, options: opts };
}

// The question form of an open ask: needs both a question and options.
export function parseQuestionForm(text: string | undefined): AskQuestion | null {
  if (!text) return null;
  const block = firstBraceBlock(text) ?? text;
  const parsed = parseJson(block);
  if (!parsed.ok || !isPlainObject(parsed.value)) return null;
  const obj = parsed.value;
  const q = Array.isArray(obj.questions) ? obj.questions[0] : obj;
  if (!isPlainObject(q)) return null;
  const question = firstText(q, ["question", "header", "text"]);
  const opts = options(q.options, ["label"]);
  return question && opts.length > 0 ? { question, options: opts } : null;
}

export const isRiskyAnswer = (answer: string) =>
  /commit|push|force|reset|rebase|merge|delete|remove|rm -rf|deploy/i.test(answer);

export const ANSWER_MAX = 200;
export const shownAnswer = (answer: string) => cutCodePoints(answer, ANSWER_MAX);

export const SUBAGENT_TITLE_MAX = 60;

// A subagent's title without the "@name (subagent)" mention its prompt carries.
export function subagentTitle(title: string): string {
  const cleaned = title
    .replace(/@[\w.-]+\s*\(subagent\)/gi, "")
    .replace(/\s+/g, " ")
    .trim();
  return cutCodePoints(cleaned, SUBAGENT_TITLE_MAX);
}
