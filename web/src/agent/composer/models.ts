// The model list of the composer's picker, the effort folding, the model rule that transcripts
// and sessions apply, context limits and compact numbers. The history, the SSH browser and the
// commands use these same functions, so a model id reads the same everywhere.
import { modelPillLabel } from "../render/formats";

export interface LocalModel {
  id: string;
  name?: string;
  provider?: string;
  context_limit?: number;
  variants?: string[];
}

export interface PanelProvider {
  provider?: string;
  models?: { id?: string; name?: string }[];
  Models?: { id?: string; name?: string }[];
}

export interface ModelGroup {
  provider: string;
  realProvider: string;
  models: { id: string; displayName: string }[];
}

export const EFFORTS = ["low", "medium", "high"] as const;
export type Effort = (typeof EFFORTS)[number];

export interface ModelEntry {
  base: string;
  label: string;
  efforts: Effort[];
  byEffort: Partial<Record<Effort, string>>;
  singleId?: string;
}

const PREFIXES = /^(opencode-go\/|opencode\/|clinepass\/)/;
export const stripModelPrefix = (id: string) => id.replace(PREFIXES, "");

const PROVIDER_LABELS: Record<string, string> = {
  opencode: "OpenCode Zen",
  "opencode-go": "OpenCode Go",
  clinepass: "ClinePass",
  anthropic: "Claude Code",
  "github-copilot": "GitHub Copilot",
};
const OWN_LOCAL = ["opencode", "opencode-go", "clinepass"];
const OWN_LABELS = ["OpenCode Zen", "OpenCode Go", "ClinePass"];

const byName = (a: { displayName: string }, b: { displayName: string }) => a.displayName.localeCompare(b.displayName);
const isFree = (name: string) => name.toLowerCase().includes("free");

function panelGroups(providers: readonly PanelProvider[]): ModelGroup[] {
  const out: ModelGroup[] = [];
  for (const p of providers) {
    const list = (p.models ?? p.Models ?? [])
      .map((m) => m.id || m.name || "")
      .filter((id) => id !== "")
      .map((id) => ({ id, displayName: modelPillLabel(id) }));
    if (list.length === 0) continue;
    const name = p.provider ?? "";
    if (name === "opencode") {
      const go = list.filter((m) => m.id.includes("opencode-go") || m.id.startsWith("go/")).sort(byName);
      const zen = list.filter((m) => !(m.id.includes("opencode-go") || m.id.startsWith("go/"))).sort(byName);
      if (go.length) out.push({ provider: "OpenCode Go", realProvider: "opencode", models: go });
      if (zen.length) out.push({ provider: "OpenCode Zen", realProvider: "opencode", models: zen });
      continue;
    }
    const sorted = [...list].sort(
      (a, b) => Number(isFree(b.displayName)) - Number(isFree(a.displayName)) || byName(a, b),
    );
    out.push({ provider: name, realProvider: name, models: sorted });
  }
  return out;
}

function localGroups(models: readonly LocalModel[]): ModelGroup[] {
  const groups = new Map<string, ModelGroup>();
  for (const m of models) {
    const real = m.provider ?? "";
    let g = groups.get(real);
    if (!g) {
      g = { provider: PROVIDER_LABELS[real] ?? real, realProvider: real, models: [] };
      groups.set(real, g);
    }
    g.models.push({ id: m.id, displayName: modelPillLabel(stripModelPrefix(m.name || m.id)) });
  }
  return [...groups.values()];
}

export function modelGroups(
  local: readonly LocalModel[],
  providers: readonly PanelProvider[],
  freeFirst: boolean,
  search = "",
): ModelGroup[] {
  const panel = panelGroups(providers);
  let groups: ModelGroup[];
  if (local.length === 0) groups = panel;
  else {
    const mine = localGroups(local);
    if (mine.some((g) => OWN_LOCAL.includes(g.realProvider))) {
      groups = [
        ...mine.map((g) => ({ ...g, models: [...g.models].sort(byName) })),
        ...panel.filter((g) => !OWN_LABELS.includes(g.provider)),
      ];
    } else {
      groups = panel.map((g) => ({ ...g, models: [...g.models] }));
      const known = new Set(panel.flatMap((g) => g.models.map((m) => m.id)));
      for (const g of mine) {
        const extra = g.models.filter((m) => !known.has(m.id));
        if (extra.length === 0) continue;
        const into = groups.find((x) => x.provider === g.provider || x.realProvider === g.realProvider);
        if (into) {
          const ids = new Set(into.models.map((m) => m.id));
          into.models = [...into.models, ...extra.filter((m) => !ids.has(m.id))].sort(byName);
        } else groups.push({ ...g, models: [...extra] });
      }
    }
  }
  if (freeFirst)
    groups = groups.map((g) => ({
      ...g,
      models: [...g.models.filter((m) => isFree(m.displayName)), ...g.models.filter((m) => !isFree(m.displayName))],
    }));
  const q = search.trim().toLowerCase();
  if (q === "") return groups;
  return groups
    .map((g) => {
      const groupHit = g.provider.toLowerCase().includes(q) || g.realProvider.toLowerCase().includes(q);
      return {
        ...g,
        models: groupHit
          ? g.models
          : g.models.filter((m) => m.displayName.toLowerCase().includes(q) || m.id.toLowerCase().includes(q)),
      };
    })
    .filter((g) => g.models.length > 0);
}

const EFFORT_END = /-(low|medium|high)$/i;
const EFFORT_WORD = /\s*\((high|medium|low|thinking)\)\s*$/i;

export function foldByEffort(models: readonly { id: string; displayName: string }[]): ModelEntry[] {
  const entries = new Map<string, { label: string; ids: [Effort | null, string][] }>();
  for (const m of models) {
    const hit = EFFORT_END.exec(m.id);
    const base = hit ? m.id.slice(0, hit.index) : m.id;
    const effort = hit ? (hit[1].toLowerCase() as Effort) : null;
    const e = entries.get(base) ?? { label: m.displayName.replace(EFFORT_WORD, ""), ids: [] };
    e.ids.push([effort, m.id]);
    entries.set(base, e);
  }
  return [...entries].map(([base, e]) => {
    const efforts = EFFORTS.filter((x) => e.ids.some(([f]) => f === x));
    if (efforts.length <= 1) return { base, label: e.label, efforts: [], byEffort: {}, singleId: e.ids[0][1] };
    const byEffort: Partial<Record<Effort, string>> = {};
    for (const [f, id] of e.ids) if (f) byEffort[f] = id;
    return { base, label: e.label, efforts, byEffort };
  });
}

// What choosing an entry saves.
export function chooseEntry(entry: ModelEntry, currentVariant: string): { model: string; variant: string } {
  if (entry.efforts.length === 0) return { model: entry.singleId ?? entry.base, variant: "" };
  const cur = currentVariant as Effort;
  const variant = entry.efforts.includes(cur) ? cur : entry.efforts.includes("medium") ? "medium" : entry.efforts[0];
  return { model: entry.base, variant };
}

// A typed id (or one from a transcript) ending in an effort is split only when nothing says the
// whole text is a model of its own.
export function splitTypedModel(typed: string, knownIds: readonly string[]): { model: string; variant: string | null } {
  const text = typed.trim();
  const hit = EFFORT_END.exec(text);
  if (!hit || !(knownIds.length === 0 || knownIds.includes(text))) return { model: text, variant: null };
  return { model: text.slice(0, hit.index), variant: hit[1].toLowerCase() };
}

// The model rule: a session's or transcript's model id found in the agent's list.
export function matchModel<T extends { id: string }>(name: string, models: readonly T[], provider?: string): T | null {
  const id = name.trim();
  if (id === "") return null;
  const exact = models.find((m) => m.id === id);
  if (exact) return exact;
  if (provider) {
    const withProvider = models.find((m) => m.id === `${provider}/${id}`);
    if (withProvider) return withProvider;
  }
  const plain = stripModelPrefix(id).toLowerCase();
  const same = models.find((m) => stripModelPrefix(m.id).toLowerCase() === plain);
  if (same) return same;
  const lower = id.toLowerCase();
  return models.find((m) => m.id.toLowerCase().endsWith(`/${lower}`)) ?? null;
}

// What the model rule saves for a matched entry: provider, model and variant.
export function modelRuleChoice(
  entryId: string,
  knownIds: readonly string[],
  givenProvider: string,
): { provider: string; model: string; variant: string | null } {
  const slash = entryId.indexOf("/");
  const provider = slash > 0 ? entryId.slice(0, slash) : givenProvider;
  const { model, variant } = splitTypedModel(entryId, knownIds);
  return { provider, model, variant };
}

export function shownModelLabel(chosen: string, groups: readonly ModelGroup[], noneLabel: string): string {
  if (!chosen) return noneLabel;
  for (const g of groups) {
    for (const e of foldByEffort(g.models)) {
      if (e.base === chosen || e.singleId === chosen || Object.values(e.byEffort).includes(chosen)) return e.label;
    }
  }
  for (const g of groups) {
    const m = g.models.find((x) => x.id === chosen);
    if (m) return m.displayName;
  }
  return chosen;
}

export function offeredVariants(chosen: string, local: readonly LocalModel[], groups: readonly ModelGroup[]): string[] {
  const m = local.find((x) => x.id === chosen);
  if (m?.variants && m.variants.length > 0) return [...m.variants];
  for (const g of groups) {
    for (const e of foldByEffort(g.models))
      if (e.efforts.length > 0 && (e.base === chosen || e.singleId === chosen)) return [...e.efforts];
  }
  return [];
}

const MILLION_WORDS = [
  "gemini",
  "gpt-4.1",
  "gpt-5",
  "o4",
  "kimi",
  "mimo",
  "qwen",
  "glm-4",
  "grok",
  "hy3",
  "hy4",
  "minimax",
  "nemotron",
  "laguna",
  "muse",
  "union",
];

export function estimateContextLimit(name: string): number | null {
  const n = name.toLowerCase();
  if (n === "") return null;
  if (/(^|[^0-9])1m([^0-9]|$)/.test(n) || n.includes("1000000") || MILLION_WORDS.some((w) => n.includes(w)))
    return 1_000_000;
  if (["claude", "sonnet", "opus", "haiku"].some((w) => n.includes(w))) return 200_000;
  if (["gpt-4o", "o3", "deepseek", "llama", "mistral"].some((w) => n.includes(w))) return 128_000;
  return 200_000;
}

export function contextLimit(chosen: string, local: readonly LocalModel[], usageModel?: string): number | null {
  const own = local.find((m) => m.id === chosen)?.context_limit;
  if (typeof own === "number" && own > 0) return own;
  const est = estimateContextLimit(chosen);
  if (est !== null) return est;
  if (!usageModel) return null;
  const exact = local.find((m) => m.id === usageModel);
  const tail = usageModel.slice(usageModel.lastIndexOf("/") + 1);
  const ending = exact ?? local.find((m) => m.id.endsWith(`/${tail}`));
  if (ending && typeof ending.context_limit === "number" && ending.context_limit > 0) return ending.context_limit;
  return estimateContextLimit(usageModel);
}

const oneDecimal = (v: number) => {
  const s = (Math.round(v * 10) / 10).toFixed(1);
  return s.endsWith(".0") ? s.slice(0, -2) : s;
};

export function compactNumber(n: number): string {
  if (n >= 1_000_000) return `${oneDecimal(n / 1_000_000)}M`;
  if (n >= 100_000) return `${oneDecimal(n / 1000)}K`;
  if (n >= 1000) return `${Math.round(n / 1000)}K`;
  return String(n);
}

export interface Gauge {
  pct: number | null;
  color: string;
}

export const ACCENT = "var(--accent)";
export const MUTED = "var(--muted-foreground)";

export function gauge(used: number | null, limit: number | null): Gauge {
  if (used === null) return { pct: null, color: MUTED };
  const pct = limit ? Math.min(100, Math.round((used / Math.max(limit, 1)) * 100)) : 0;
  const color = pct >= 85 ? "#ef4444" : pct >= 60 ? "#f59e0b" : pct > 0 ? ACCENT : MUTED;
  return { pct, color };
}
