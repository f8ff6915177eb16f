// Which agents get a launch button in the header, kept in `agentHeaderVisibility`.
import { create } from "zustand";
import { loadSetting, parseJsonObject } from "../frame/settings";
import { SETTINGS } from "../frame/settingsKeys";

type Visibility = Record<string, boolean>;

function toVisibility(raw: Record<string, unknown>): Visibility {
  const out: Visibility = {};
  for (const [k, v] of Object.entries(raw)) out[k] = v === true;
  return out;
}

interface AgentVisibilityState {
  header: Visibility;
  commit: Visibility;
  load(): Promise<void>;
}

export const useAgentVisibility = create<AgentVisibilityState>()((set) => ({
  header: { ...SETTINGS.agentHeaderVisibility.default },
  commit: { ...SETTINGS.agentCommitVisibility.default },
  async load() {
    const header = await loadSetting("agentHeaderVisibility", parseJsonObject, SETTINGS.agentHeaderVisibility.default);
    const commit = await loadSetting("agentCommitVisibility", parseJsonObject, SETTINGS.agentCommitVisibility.default);
    set({ header: toVisibility(header), commit: toVisibility(commit) });
  },
}));
