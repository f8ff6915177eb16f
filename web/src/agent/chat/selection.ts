// What the next turn is started with: agent, model, repository and the composer's modes, kept
// in settings rows. A row that does not parse leaves the built-in value.
import { create } from "zustand";
import {
  loadSetting,
  parseBool,
  parseJsonObject,
  parseText,
  saveSetting,
  type SettingParser,
} from "../../frame/settings";
import { SETTINGS } from "../../frame/settingsKeys";
import { AGENT_ALIASES, AGENT_CATALOG, DEFAULT_AGENTS, isAgentKey } from "../../services/agentCatalog";
import { parseRepoKey } from "./repositories";
import type { ComposerMode } from "./sendPlan";

export type PermissionMode = "default" | "approve" | "full";

export const parsePermissionMode: SettingParser<PermissionMode> = (text) =>
  text === "default" || text === "approve" || text === "full" ? text : undefined;

export const parseAgentKey: SettingParser<string> = (text) => {
  const key = AGENT_ALIASES[text] ?? text;
  return isAgentKey(key) ? key : undefined;
};

export const parseStoredRepoKey: SettingParser<string> = (text) => (parseRepoKey(text) ? text : undefined);

export type Visibility = Record<string, boolean>;

export const parseVisibility: SettingParser<Visibility> = (text) => {
  const raw = parseJsonObject(text);
  if (!raw) return undefined;
  const out: Visibility = {};
  for (const [k, v] of Object.entries(raw)) out[k] = v === true;
  return out;
};

// The agents that may be chosen, in catalogue order; with none allowed, the three defaults.
export function choosableAgents(visibility: Visibility): string[] {
  const on = AGENT_CATALOG.filter((a) => visibility[a.key] === true).map((a) => a.key);
  return on.length > 0 ? on : [...DEFAULT_AGENTS];
}

export interface SelectionState {
  agent: string;
  provider: string;
  model: string;
  variant: string;
  repoKey: string | null;
  freeFirst: boolean;
  permissionMode: PermissionMode;
  chatVisibility: Visibility;
  commitVisibility: Visibility;
  mode: ComposerMode;
  agyProject: string;
  loaded: boolean;
  // Clears model, provider and variant; `saveModel` false leaves their rows alone.
  chooseAgent(agent: string, saveModel?: boolean): void;
  chooseModel(provider: string, model: string, variant: string): void;
  chooseVariant(variant: string): void;
  chooseRepo(key: string | null): void;
  setPermissionMode(mode: PermissionMode): void;
  setFreeFirst(on: boolean): void;
  setMode(mode: ComposerMode): void;
  setVisibility(chat: Visibility | undefined, commit: Visibility | undefined): void;
  load(): Promise<void>;
}

export const useChatSelection = create<SelectionState>()((set, get) => ({
  agent: SETTINGS.aiCodingAgentType.default,
  provider: "",
  model: "",
  variant: "",
  repoKey: null,
  freeFirst: SETTINGS.aiCodingFreeFirst.default,
  permissionMode: SETTINGS.agentPermissionMode.default,
  chatVisibility: { ...SETTINGS.agentChatVisibility.default },
  commitVisibility: { ...SETTINGS.agentCommitVisibility.default },
  mode: "build",
  agyProject: "auto",
  loaded: false,
  chooseAgent(agent, saveModel = true) {
    if (!isAgentKey(agent)) return;
    set({ agent, provider: "", model: "", variant: "" });
    saveSetting("aiCodingAgentType", agent);
    if (!saveModel) return;
    saveSetting("aiCodingProvider", "");
    saveSetting("aiCodingModel", "");
    saveSetting("aiCodingVariant", "");
  },
  chooseModel(provider, model, variant) {
    set({ provider, model, variant });
    saveSetting("aiCodingProvider", provider);
    saveSetting("aiCodingModel", model);
    saveSetting("aiCodingVariant", variant);
  },
  chooseVariant(variant) {
    set({ variant });
    saveSetting("aiCodingVariant", variant);
  },
  chooseRepo(key) {
    if (key !== null && !parseRepoKey(key)) return;
    set({ repoKey: key });
    saveSetting("aiCodingRepo", key ?? "");
  },
  setPermissionMode(mode) {
    set({ permissionMode: mode });
    saveSetting("agentPermissionMode", mode);
  },
  setFreeFirst(on) {
    set({ freeFirst: on });
    saveSetting("aiCodingFreeFirst", on);
  },
  setMode(mode) {
    set({ mode });
  },
  setVisibility(chat, commit) {
    const next: Partial<SelectionState> = {};
    if (chat) next.chatVisibility = chat;
    if (commit) next.commitVisibility = commit;
    set(next);
    const allowed = choosableAgents(get().chatVisibility);
    if (!allowed.includes(get().agent)) get().chooseAgent(allowed[0]);
  },
  async load() {
    const [agent, provider, model, repoKey, freeFirst, variant, permissionMode] = await Promise.all([
      loadSetting("aiCodingAgentType", parseAgentKey, SETTINGS.aiCodingAgentType.default),
      loadSetting("aiCodingProvider", parseText, ""),
      loadSetting("aiCodingModel", parseText, ""),
      loadSetting<string | null>("aiCodingRepo", parseStoredRepoKey, null),
      loadSetting("aiCodingFreeFirst", parseBool, SETTINGS.aiCodingFreeFirst.default),
      loadSetting("aiCodingVariant", parseText, ""),
      loadSetting<PermissionMode>("agentPermissionMode", parsePermissionMode, SETTINGS.agentPermissionMode.default),
    ]);
    set({ agent, provider, model, repoKey, freeFirst, variant, permissionMode });
    const [chat, commit] = await Promise.all([
      loadSetting("agentChatVisibility", parseVisibility, { ...SETTINGS.agentChatVisibility.default }),
      loadSetting("agentCommitVisibility", parseVisibility, { ...SETTINGS.agentCommitVisibility.default }),
    ]);
    set({ loaded: true });
    get().setVisibility(chat, commit);
  },
}));
