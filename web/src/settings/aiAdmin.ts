// The control panel's AI administration (providers and models, agents, the agents of each
// purpose) as the three settings tabs show and save it. Every answer is a panel envelope whose
// payload is in `returnObject` or `data`; one that says "isSuccess": false is a failure.
import { panDrelRequest, readPanDrelConnection, type PanDrelRequestOptions } from "../services/panDrel";
import { panelMessage, panelSucceeded } from "../services/panDrel";

export class NotConfigured extends Error {}

// A request on the saved connection; refused before sending when none is saved, and thrown
// when the panel refuses in its envelope.
export async function adminCall(path: string, options?: PanDrelRequestOptions): Promise<unknown> {
  const { url, apiKey } = await readPanDrelConnection();
  if (!url || !apiKey) throw new NotConfigured("Configure Pandrel connection first");
  const answer = await panDrelRequest(url, apiKey, path, options);
  if (!panelSucceeded(answer)) throw new Error(panelMessage(answer) || "the panel refused the request");
  return answer;
}

export const ADMIN_PATHS = {
  providersConfig: "/api/v2/AIProvider/GetProvidersConfig?lang=en",
  aiSettings: "/api/v2/AIProvider/GetAISettings?lang=en",
  fetchModels: "/api/v2/AIProvider/FetchModels?lang=en",
  updateSettings: "/api/v2/AIProvider/UpdateAiSettings?lang=en",
  agents: "/api/v2/Agent/GetAll?page=1&pageSize=100&lang=en",
  agentPost: "/api/v2/Agent/Post?lang=en",
  agentPut: (id: string | number) => `/api/v2/Agent/Put/${encodeURIComponent(String(id))}?lang=en`,
  agentDelete: (id: string | number) => `/api/v2/Agent/delete/${encodeURIComponent(String(id))}?lang=en`,
  agentConfig: "/api/v2/DirectChat/GetAgentConfig",
  saveConfig: "/api/v2/AIAgentConfig/SaveConfig",
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function payloadOf(answer: unknown): unknown {
  if (!isObj(answer)) return undefined;
  return answer.returnObject ?? answer.data;
}

// A list payload, also when the panel pages it as {data: [...]} or {items: [...]}.
export function listPayload(answer: unknown): unknown[] {
  const p = payloadOf(answer);
  if (Array.isArray(p)) return p;
  if (isObj(p)) {
    if (Array.isArray(p.data)) return p.data;
    if (Array.isArray(p.items)) return p.items;
  }
  return [];
}

// ---- providers ----

export interface NestedField {
  name: string;
  label: string;
  type: string;
}
export interface NestedGroup {
  name: string;
  label: string;
  fields: NestedField[];
}
export interface ProviderDescriptor {
  formField: string;
  providerName: string;
  displayName: string;
  nestedGroups: NestedGroup[];
}

export function descriptorsFrom(answer: unknown): ProviderDescriptor[] {
  return listPayload(answer)
    .filter(isObj)
    .map((d) => ({
      formField: str(d.formField),
      providerName: str(d.providerName),
      displayName: str(d.displayName) || str(d.providerName),
      nestedGroups: (Array.isArray(d.nestedGroups) ? d.nestedGroups : []).filter(isObj).map((g) => ({
        name: str(g.name),
        label: str(g.label),
        fields: (Array.isArray(g.fields) ? g.fields : [])
          .filter(isObj)
          .map((f) => ({ name: str(f.name), label: str(f.label), type: str(f.type) })),
      })),
    }))
    .filter((d) => d.providerName !== "");
}

export type ProviderSettings = Obj & { provider?: string; isActive?: boolean; models?: unknown[] };

export function settingsMapFrom(answer: unknown): Record<string, ProviderSettings> {
  const p = payloadOf(answer);
  const out: Record<string, ProviderSettings> = {};
  if (isObj(p)) for (const [k, v] of Object.entries(p)) if (isObj(v)) out[k] = v as ProviderSettings;
  return out;
}

// The settings the tab edits, keyed by provider name: found under the provider's name, else
// under its form key. A provider with neither has none until the user changes something.
export function editableSettings(
  descriptors: readonly ProviderDescriptor[],
  stored: Record<string, ProviderSettings>,
): Record<string, ProviderSettings> {
  const out: Record<string, ProviderSettings> = {};
  for (const d of descriptors) {
    const found = stored[d.providerName] ?? (d.formField ? stored[d.formField] : undefined);
    if (found) out[d.providerName] = found;
  }
  return out;
}

export function settingsOrDefault(edited: Record<string, ProviderSettings>, d: ProviderDescriptor): ProviderSettings {
  return edited[d.providerName] ?? { provider: d.providerName, isActive: false, models: [] };
}

export interface ProviderEntry {
  key: string;
  providerName: string;
  label: string;
  active: boolean;
}

export function providerEntries(
  descriptors: readonly ProviderDescriptor[],
  edited: Record<string, ProviderSettings>,
  hideInactive: boolean,
): ProviderEntry[] {
  const all = descriptors.map((d) => ({
    key: d.formField || d.providerName,
    providerName: d.providerName,
    label: d.displayName,
    active: edited[d.providerName]?.isActive === true,
  }));
  const sorted = [...all.filter((e) => e.active), ...all.filter((e) => !e.active)];
  return hideInactive ? sorted.filter((e) => e.active) : sorted;
}

// The selection stays while it is listed; otherwise the first listed provider, or none.
export function keptSelection(selected: string | null, entries: readonly ProviderEntry[]): string | null {
  if (selected && entries.some((e) => e.providerName === selected)) return selected;
  return entries[0]?.providerName ?? null;
}

export const MODEL_TYPES: Record<number, string> = {
  1: "Text",
  2: "Chat",
  3: "Image",
  4: "Embedding",
  5: "Audio",
  6: "Realtime",
};

export const COST_FIELDS = [
  "textInputCost",
  "cachedTextInputCost",
  "audioInputCost",
  "cachedAudioInputCost",
  "textOutputCost",
  "audioOutputCost",
] as const;

export const zeroCosts = (): Record<string, number> => Object.fromEntries(COST_FIELDS.map((c) => [c, 0]));

export interface Model extends Obj {
  id: string;
  name: string;
  types: number[];
  hidden: boolean;
}

export function normalizeModel(raw: unknown): Model | null {
  if (!isObj(raw)) return null;
  const id = str(raw.id);
  const name = str(raw.name);
  if (!id && !name) return null;
  const types = Array.isArray(raw.types) ? raw.types.filter((t): t is number => typeof t === "number") : [];
  return { ...raw, name: name || id, id: id || name, types: types.length ? types : [2], hidden: raw.hidden === true };
}

export function modelsOf(s: ProviderSettings): Model[] {
  return (Array.isArray(s.models) ? s.models : [])
    .map((m) => (isObj(m) ? ({ types: [2], hidden: false, id: "", name: "", ...m } as Model) : null))
    .filter((m): m is Model => m !== null);
}

export const newModel = (): Model => ({ id: "", name: "", apiKey: "", endpoint: "", types: [2], hidden: false });

export const modelTypeLabels = (m: Model): string =>
  (m.types.length ? m.types : [2]).map((t) => MODEL_TYPES[t] ?? String(t)).join(",");

export const modelMatches = (m: Model, query: string): boolean => {
  const q = query.trim().toLowerCase();
  return !q || m.name.toLowerCase().includes(q) || m.id.toLowerCase().includes(q);
};

// The body of UpdateAiSettings: every provider that has settings, under its provider name; a
// model's id is its name (its id when the name is blank), with types and costs filled in.
export function settingsSaveBody(
  descriptors: readonly ProviderDescriptor[],
  edited: Record<string, ProviderSettings>,
): Record<string, ProviderSettings> {
  const body: Record<string, ProviderSettings> = {};
  for (const d of descriptors) {
    const s = edited[d.providerName];
    if (!s) continue;
    body[d.providerName] = {
      ...s,
      provider: d.providerName,
      models: modelsOf(s).map((m) => ({
        ...m,
        id: m.name || m.id,
        types: m.types.length ? m.types : [2],
        cost: isObj(m.cost) ? m.cost : zeroCosts(),
      })),
    };
  }
  return body;
}

export const fieldIsMasked = (name: string): boolean => name.toLowerCase().includes("key");

export const fieldText = (v: unknown): string =>
  v === undefined || v === null ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);

export const isUnauthorizedText = (text: string): boolean => /401|Unauthorized|403/.test(text);

export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const cut = (text: string, n = 200): string => (text.length > n ? text.slice(0, n) : text);

// ---- agents ----

export const AGENT_TYPES = [
  { value: "task", label: "Task" },
  { value: "chat", label: "Chat" },
  { value: "coding", label: "Coding" },
  { value: "support", label: "Support" },
  { value: "other", label: "Other" },
] as const;

export interface LlmConfig extends Obj {
  provider: string;
  model: string;
  maxOutputTokens: number;
}

export interface PanelAgent extends Obj {
  id?: string | number;
  name: string;
  description: string;
  type: string;
  isPublic: boolean;
  disabled: boolean;
  profiles: unknown[];
  instruction: string;
  llmConfig: LlmConfig;
}

export const DEFAULT_MAX_TOKENS = 4096;

export function newAgent(): PanelAgent {
  return {
    name: "",
    description: "",
    type: "task",
    isPublic: false,
    disabled: false,
    profiles: [],
    instruction: "",
    llmConfig: { provider: "", model: "", maxOutputTokens: DEFAULT_MAX_TOKENS },
  };
}

export function normalizeAgent(raw: unknown): PanelAgent | null {
  if (!isObj(raw)) return null;
  const llm = isObj(raw.llmConfig) ? raw.llmConfig : {};
  const max =
    typeof llm.maxOutputTokens === "number" && llm.maxOutputTokens > 0 ? llm.maxOutputTokens : DEFAULT_MAX_TOKENS;
  return {
    ...raw,
    id: typeof raw.id === "number" || typeof raw.id === "string" ? raw.id : undefined,
    name: str(raw.name),
    description: str(raw.description),
    type: str(raw.type) || "task",
    isPublic: raw.isPublic === true,
    disabled: raw.disabled === true,
    profiles: Array.isArray(raw.profiles) ? raw.profiles : [],
    instruction: str(raw.instruction),
    llmConfig: { ...llm, provider: str(llm.provider), model: str(llm.model), maxOutputTokens: max },
  };
}

export const agentsFrom = (answer: unknown): PanelAgent[] =>
  listPayload(answer)
    .map(normalizeAgent)
    .filter((a): a is PanelAgent => a !== null);

// The max-tokens field's text: a positive whole number, else the default.
export function maxTokensOf(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return DEFAULT_MAX_TOKENS;
  const n = Number(t);
  return Number.isSafeInteger(n) && n > 0 ? n : DEFAULT_MAX_TOKENS;
}

export const agentTypeLabel = (type: string): string => AGENT_TYPES.find((t) => t.value === type)?.label ?? type;

export function agentMatches(a: PanelAgent, query: string): boolean {
  const q = query.trim().toLowerCase();
  return !q || [a.name, a.description, a.type, agentTypeLabel(a.type)].some((f) => f.toLowerCase().includes(q));
}

export function agentCounters(agents: readonly PanelAgent[]) {
  return {
    total: agents.length,
    active: agents.filter((a) => !a.disabled).length,
    public: agents.filter((a) => a.isPublic).length,
    disabled: agents.filter((a) => a.disabled).length,
  };
}

export function agentSubtitle(a: PanelAgent): string {
  const lead = a.description || a.llmConfig.provider || "—";
  return a.llmConfig.model ? `${lead} · ${a.llmConfig.model}` : lead;
}

// What Save sends, and where: PUT for an agent the panel knows, else POST.
export function agentSave(a: PanelAgent): { method: "PUT" | "POST"; path: string; body: PanelAgent } {
  if (a.id !== undefined && a.id !== "") return { method: "PUT", path: ADMIN_PATHS.agentPut(a.id), body: a };
  const { id: _id, ...rest } = a;
  return { method: "POST", path: ADMIN_PATHS.agentPost, body: rest as PanelAgent };
}

// ---- purposes ----

export const PURPOSES = [
  { key: "defaultAgentId", label: "Default Agent", description: "Fallback when no specific agent is configured" },
  { key: "ticketAgentId", label: "Ticket Agent", description: "Automated replies for support tickets" },
  { key: "liveChatAgentId", label: "LiveChat Agent", description: "Website live chat conversations" },
  { key: "contactAgentId", label: "Contact Agent", description: "Contact form submissions" },
  { key: "localizerAgentId", label: "Localizer Agent", description: "AI translation for Language Management" },
  { key: "codingAgentId", label: "Coding Agent", description: "AI Coding Agent system tasks" },
  { key: "newsSummaryAgentId", label: "News Summary Agent", description: "Daily news briefings" },
  { key: "stockAgentId", label: "Stock Analysis Agent", description: "Market trends and trading signals" },
  { key: "agenticTradingAgentId", label: "Agentic Trading Agent", description: "Multi-agent trading / portfolio" },
  { key: "browserAgentId", label: "Browser Automation Agent", description: "Scraping and navigation" },
  { key: "emailReportAgentId", label: "Email Report Agent", description: "Scheduled AI email reports" },
] as const;

export interface AgentChoice {
  id: string;
  name: string;
}

export const agentChoices = (agents: readonly PanelAgent[]): AgentChoice[] =>
  agents.filter((a) => a.id !== undefined).map((a) => ({ id: String(a.id), name: a.name || String(a.id) }));

export function configFrom(answer: unknown): Record<string, unknown> {
  const p = payloadOf(answer);
  return isObj(p) ? { ...p } : {};
}
