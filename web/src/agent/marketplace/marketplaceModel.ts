// The marketplace view's rules: the agents offered, what each may show, the tab counts, and the
// actions of an entry; answers to older choices are recognised and dropped.
import { AGENT_CATALOG, agentRow } from "../../services/agentCatalog";

export type MarketTab = "all" | "skill" | "mcp" | "plugin";
export type EntryKind = "skill" | "mcp" | "plugin";

export interface CliCapabilities {
  skills: boolean;
  mcp: boolean;
  plugins: boolean;
  installed: boolean;
}

export interface MarketplaceEntry {
  id: string;
  kind: EntryKind | string;
  name: string;
  tagline?: string;
  description?: string;
  author?: string;
  tags?: string[];
  verified?: boolean;
  installed?: boolean;
  enabled?: boolean | null;
  command?: string | null;
  repo?: string | null;
}

// The catalogue's agents that have a marketplace, in the marketplace's order.
export const MARKET_AGENTS: readonly string[] = AGENT_CATALOG.filter((a) => a.market)
  .sort((a, b) => a.market!.rank - b.market!.rank)
  .map((a) => a.key);
export const INITIAL_AGENT = AGENT_CATALOG.find((a) => a.market?.home)!.key;

// Whether the agent's marketplace is the page's own catalogue.
export const isHomeMarket = (agent: string) => agentRow(agent)?.market?.home === true;

// The agent the view opens on: the chat's own when the marketplace offers it (the user has it),
// else the first of the chat's choosable agents it offers, else cline.
export function startingAgent(chatAgent: string, choosable: readonly string[]): string {
  if (MARKET_AGENTS.includes(chatAgent)) return chatAgent;
  return choosable.find((a) => MARKET_AGENTS.includes(a)) ?? INITIAL_AGENT;
}

export const TABS: readonly { id: MarketTab; label: string }[] = [
  { id: "all", label: "All" },
  { id: "skill", label: "Skills" },
  { id: "mcp", label: "MCP" },
  { id: "plugin", label: "Plugins" },
];

export const NO_CAPABILITIES: CliCapabilities = { skills: false, mcp: false, plugins: false, installed: false };

export function readCapabilities(v: unknown): CliCapabilities {
  const c = (v ?? {}) as Partial<CliCapabilities>;
  return {
    skills: c.skills === true,
    mcp: c.mcp === true,
    plugins: c.plugins === true,
    installed: c.installed === true,
  };
}

export function tabSupported(tab: MarketTab, caps: CliCapabilities | null): boolean {
  if (tab === "all") return true;
  if (!caps) return false;
  return tab === "skill" ? caps.skills : tab === "mcp" ? caps.mcp : caps.plugins;
}

// What the note above the list says: "checking" while the capabilities are still asked for,
// "missing" once they say the agent's program is not installed, nothing when it is.
export function cliNote(caps: CliCapabilities | null): "checking" | "missing" | null {
  if (!caps) return "checking";
  return caps.installed ? null : "missing";
}

// A tab the agent cannot show goes back to "all"; while the capabilities load the tab stays.
export function fallbackTab(tab: MarketTab, caps: CliCapabilities | null): MarketTab {
  return caps && !tabSupported(tab, caps) ? "all" : tab;
}

export function tabCounts(entries: readonly MarketplaceEntry[]): Record<EntryKind, number> {
  const counts: Record<EntryKind, number> = { skill: 0, mcp: 0, plugin: 0 };
  for (const e of entries) if (e.kind === "skill" || e.kind === "mcp" || e.kind === "plugin") counts[e.kind]++;
  return counts;
}

export function entriesOf(answer: unknown): MarketplaceEntry[] {
  return Array.isArray(answer)
    ? (answer.filter((e) => e && typeof e === "object" && typeof e.id === "string") as MarketplaceEntry[])
    : [];
}

export type EntryAction = "install" | "enable" | "disable" | "update" | "uninstall";

export function entryActions(agent: string, e: MarketplaceEntry): EntryAction[] {
  const out: EntryAction[] = [];
  if (e.command) out.push("install");
  if (e.installed) {
    const can = agentRow(agent)?.market?.actions ?? [];
    if (can.includes("toggle")) out.push(e.enabled === false ? "enable" : "disable");
    if (can.includes("update")) out.push("update");
    if (can.includes("uninstall")) out.push("uninstall");
  }
  return out;
}

export const KIND_BADGE: Readonly<Record<string, string>> = { mcp: "MCP", skill: "Skill", plugin: "Plugin" };

// Each read takes a ticket; only the newest ticket's answer is taken.
export function latestOnly() {
  let current = 0;
  return {
    take: () => ++current,
    isCurrent: (ticket: number) => ticket === current,
  };
}
