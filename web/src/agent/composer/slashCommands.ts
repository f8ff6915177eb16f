// The prompt field's slash commands: which the typed word lists, and the text once one runs.

export const SLASH_COMMANDS = [
  "compact",
  "new",
  "undo",
  "export",
  "cost",
  "init",
  "model",
  "plan",
  "build",
  "review",
  "git",
  "workspaces",
  "sessions",
  "terminal",
  "mcp",
  "settings",
] as const;
export type SlashCommand = (typeof SLASH_COMMANDS)[number];

const WORD = /(^|\s)\/([A-Za-z-]*)$/;

// The slash word at the end of the text, at its start or after a blank; null without one.
export function slashWord(text: string): { word: string; start: number } | null {
  const m = WORD.exec(text);
  if (!m) return null;
  return { word: m[2], start: m.index + m[1].length };
}

export function matchingCommands(text: string): SlashCommand[] {
  const w = slashWord(text);
  if (!w) return [];
  const prefix = w.word.toLowerCase();
  return SLASH_COMMANDS.filter((c) => c.startsWith(prefix));
}

export function withoutSlashWord(text: string): string {
  const w = slashWord(text);
  return w ? text.slice(0, w.start).replace(/\s+$/, "") : text;
}

export const moveHighlight = (at: number, by: number, count: number) => (count === 0 ? 0 : (at + by + count) % count);

export const cmdLabelKey = (c: SlashCommand) => `agentic:cmd${c[0].toUpperCase()}${c.slice(1)}`;
export const cmdDescKey = (c: SlashCommand) => `${cmdLabelKey(c)}Desc`;

export const INIT_PROMPT =
  "Analyze this project and create or update an AGENTS.md file covering: repo layout, build/test/lint commands, architecture and conventions.";
