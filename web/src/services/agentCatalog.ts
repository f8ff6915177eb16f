// The agent CLIs the interface knows, in display order: one row per agent kind holds every fact
// the page keeps of it. The key is the agent id used by every command and setting; `command` is
// the program the agent's CLI is started as. What differs between agents is a field of the row,
// read where it is used: no view compares agent names of its own.

// The picture that stands for an agent: a logo of public/ with a version for each theme type, one
// logo (Copilot's is drawn black and turned white on a dark theme), or one vector path.
export type AgentIcon =
  | { light: string; dark: string }
  | { src: string; invertOnDark?: boolean }
  | { path: string; fill: string; darkFill?: string };

// What an agent's entry of the marketplace may do with an installed item.
export type MarketAction = "toggle" | "update" | "uninstall";

export interface AgentMarket {
  // Its place in the marketplace's list of agents.
  rank: number;
  actions?: readonly MarketAction[];
  // The marketplace's own catalogue: the agent it opens on when the chat's is not offered, and
  // whose empty list means nothing matched rather than no catalogue.
  home?: true;
}

// What the page does for some agents only.
export interface AgentFeatures {
  // The composer's auto-approve switch, sent with each local turn.
  autoApprove?: true;
  // Runs name a project of the agent's own, chosen in the composer and sent with a local turn.
  projects?: true;
  // Signs in with accounts the core rotates: the chat says when none is signed in.
  accounts?: true;
  // Answers its remaining quota, shown in the header and the context gauge.
  quota?: true;
  // The core compacts a local session on request.
  compact?: true;
  // Its session list is read again while the chat shows it; its sessions have child sessions.
  liveSessions?: true;
  // Runs without sessions: a follow-up carries the conversation so far.
  replaysHistory?: true;
}

export interface AgentInfo {
  key: string;
  name: string;
  color: string;
  command: string;
  defaultArgs: string[];
  // Older names some users still type or store.
  aliases: readonly string[];
  icon?: AgentIcon;
  // The name on the CLI Tools page when it is not `name`; null: the page shows the key.
  toolName?: string | null;
  // The control panel's name for the agent's CLI.
  panelCli?: string;
  market?: AgentMarket;
  // Its place among the agents shown before the user chose any.
  byDefault?: number;
  // Command lines of more than one word that start it ("gh copilot").
  typedForms?: readonly string[];
  features: AgentFeatures;
}

type Row = Omit<AgentInfo, "key" | "name" | "color" | "command" | "defaultArgs" | "aliases" | "features"> & {
  aliases?: readonly string[];
  features?: AgentFeatures;
};

const entry = (key: string, name: string, color: string, command: string, row: Row = {}): AgentInfo => ({
  key,
  name,
  color,
  command,
  defaultArgs: [],
  ...row,
  aliases: row.aliases ?? [],
  features: row.features ?? {},
});

const CLINE_PATH =
  "M12 2a3 3 0 0 1 3 3h2a4 4 0 0 1 4 4v3l1.5 3-1.5 3v1a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4v-1l-1.5-3L3 12V9a4 4 0 0 1 4-4h2" +
  "a3 3 0 0 1 3-3zM9 12a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3zm6 0a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z";
const CRUSH_PATH = "M12 2l2.9 6.3 7.1 1-5 4.9 1.2 7L12 17.8l-6.2 3.4 1.2-7-5-4.9 7.1-1z";

export const AGENT_CATALOG: readonly AgentInfo[] = [
  entry("claude", "Claude Code", "#7c3aed", "claude", {
    icon: { src: "/claude.svg" },
    panelCli: "ClaudeCodeCLI",
    market: { rank: 1, actions: ["toggle", "uninstall"] },
    byDefault: 1,
  }),
  entry("copilot", "GitHub Copilot", "#22c55e", "copilot", {
    icon: { src: "/copilot.svg", invertOnDark: true },
    toolName: "Copilot",
    panelCli: "CopilotCLI",
    market: { rank: 3 },
    byDefault: 3,
    typedForms: ["gh copilot"],
  }),
  entry("opencode", "OpenCode", "#3b82f6", "opencode", {
    icon: { light: "/opencode-logo-light.svg", dark: "/opencode-logo-dark.svg" },
    panelCli: "OpenCodeCLI",
    market: { rank: 2 },
    byDefault: 2,
    features: { compact: true, liveSessions: true },
  }),
  entry("codex", "Codex", "#171717", "codex", {
    icon: { src: "/codex.svg" },
    market: { rank: 4, actions: ["uninstall"] },
  }),
  entry("gemini", "Gemini CLI", "#4285f4", "gemini", {
    icon: { src: "/gemini.svg" },
    market: { rank: 5, actions: ["toggle", "update", "uninstall"] },
  }),
  entry("cursor", "Cursor Agent", "#6366f1", "agent", {
    aliases: ["cursor-agent"],
    icon: { light: "/cursor.svg", dark: "/cursor-dark.svg" },
    market: { rank: 6 },
  }),
  entry("crush", "Crush", "#f43f5e", "crush", {
    icon: { path: CRUSH_PATH, fill: "#F43F5E" },
    market: { rank: 7 },
  }),
  entry("amp", "Amp", "#f59e0b", "amp", {
    icon: { light: "/amp.svg", dark: "/amp-dark.svg" },
    market: { rank: 8 },
  }),
  entry("aider", "Aider", "#10b981", "aider", {
    icon: { src: "/aider.svg" },
    market: { rank: 9 },
  }),
  entry("goose", "Goose", "#14b8a6", "goose", {
    icon: { light: "/goose-light.png", dark: "/goose-dark.png" },
    market: { rank: 10 },
  }),
  entry("cline", "Cline", "#3b82f6", "cline", {
    icon: { path: CLINE_PATH, fill: "#18181B", darkFill: "#FFFFFF" },
    market: { rank: 11, home: true },
    features: { replaysHistory: true },
  }),
  entry("pi", "Pi", "#71717a", "pi", {
    icon: { light: "/pi.svg", dark: "/pi-dark.svg" },
    market: { rank: 12 },
  }),
  entry("kilo", "Kilo", "#facc15", "kilo", {
    aliases: ["kilocode"],
    icon: { src: "/kilo.svg" },
    market: { rank: 13 },
  }),
  entry("mimo", "MiMo Code", "#6366f1", "mimo", {
    icon: { src: "/mimo.svg" },
    market: { rank: 14 },
  }),
  entry("antigravity", "Antigravity", "#e8710a", "agy", {
    icon: { src: "/engines/antigravity/icon-512.png" },
    toolName: null,
    features: { autoApprove: true, projects: true, accounts: true, quota: true },
  }),
  entry("muse", "Muse Code", "#14b8a6", "muse", {
    icon: { src: "/muse.svg" },
    market: { rank: 15 },
  }),
];

// Older names some users still type or store, and the key each stands for.
export const AGENT_ALIASES: Readonly<Record<string, string>> = Object.fromEntries(
  AGENT_CATALOG.flatMap((a) => a.aliases.map((alias) => [alias, a.key])),
);

const byKey = new Map(AGENT_CATALOG.map((a) => [a.key, a]));

// The row of a key or of one of its aliases.
export function agentInfo(key: string | undefined | null): AgentInfo | undefined {
  if (!key) return undefined;
  return byKey.get(key) ?? byKey.get(AGENT_ALIASES[key] ?? "");
}

// The row of a key as it is, aliases not followed.
export function agentRow(key: string | undefined | null): AgentInfo | undefined {
  return key ? byKey.get(key) : undefined;
}

export function isAgentKey(key: string | undefined | null): boolean {
  return !!key && byKey.has(key);
}

export function agentDisplayName(key: string): string {
  return agentInfo(key)?.name ?? key;
}

// Whether the agent of this key (as it is) has a feature of the page.
export function agentHas(key: string | undefined | null, feature: keyof AgentFeatures): boolean {
  return agentRow(key)?.features[feature] === true;
}

// The first agent with a feature: the one a view that serves one such agent stands for.
export function agentWith(feature: keyof AgentFeatures): string {
  const row = AGENT_CATALOG.find((a) => a.features[feature] === true);
  if (!row) throw new Error(`no agent has ${feature}`);
  return row.key;
}

// The agents shown before the user chose any, in their order.
export const DEFAULT_AGENTS: readonly string[] = AGENT_CATALOG.filter((a) => a.byDefault !== undefined)
  .sort((a, b) => a.byDefault! - b.byDefault!)
  .map((a) => a.key);

// The agent a command line's first words start when they are one of its many-word forms.
export function agentOfTypedForm(words: readonly string[]): string | null {
  for (const a of AGENT_CATALOG) {
    for (const form of a.typedForms ?? []) {
      const parts = form.split(" ");
      if (parts.every((p, i) => words[i] === p)) return a.key;
    }
  }
  return null;
}
