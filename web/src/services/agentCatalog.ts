// The agent CLIs the interface knows, in display order. The key is the agent id used by every
// command and setting; `command` is the program the agent's CLI is started as.
export interface AgentInfo {
  key: string;
  name: string;
  color: string;
  command: string;
  defaultArgs: string[];
}

const entry = (key: string, name: string, color: string, command: string): AgentInfo => ({
  key,
  name,
  color,
  command,
  defaultArgs: [],
});

export const AGENT_CATALOG: readonly AgentInfo[] = [
  entry("claude", "Claude Code", "#7c3aed", "claude"),
  entry("copilot", "GitHub Copilot", "#22c55e", "copilot"),
  entry("opencode", "OpenCode", "#3b82f6", "opencode"),
  entry("codex", "Codex", "#171717", "codex"),
  entry("gemini", "Gemini CLI", "#4285f4", "gemini"),
  entry("cursor", "Cursor Agent", "#6366f1", "agent"),
  entry("crush", "Crush", "#f43f5e", "crush"),
  entry("amp", "Amp", "#f59e0b", "amp"),
  entry("aider", "Aider", "#10b981", "aider"),
  entry("goose", "Goose", "#14b8a6", "goose"),
  entry("cline", "Cline", "#3b82f6", "cline"),
  entry("pi", "Pi", "#71717a", "pi"),
  entry("kilo", "Kilo", "#facc15", "kilo"),
  entry("mimo", "MiMo Code", "#6366f1", "mimo"),
  entry("antigravity", "Antigravity", "#e8710a", "agy"),
  entry("muse", "Muse Code", "#14b8a6", "muse"),
];

// Older names some users still type or store.
export const AGENT_ALIASES: Readonly<Record<string, string>> = { "cursor-agent": "cursor", kilocode: "kilo" };

const byKey = new Map(AGENT_CATALOG.map((a) => [a.key, a]));

export function agentInfo(key: string | undefined | null): AgentInfo | undefined {
  if (!key) return undefined;
  return byKey.get(key) ?? byKey.get(AGENT_ALIASES[key] ?? "");
}

export function isAgentKey(key: string | undefined | null): boolean {
  return !!key && byKey.has(key);
}

export function agentDisplayName(key: string): string {
  return agentInfo(key)?.name ?? key;
}
