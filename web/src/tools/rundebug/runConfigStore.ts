// The run-and-debug panel's shared state: where configurations come from, the list, favourites
// and start-up commands.
import { create } from "zustand";
import { invoke } from "../../frame/bridge";
import { loadSetting, saveSetting } from "../../frame/settings";
import type { SavedConnection } from "../../services/sshConnections";
import { normalizeConfig, parseStartupCmds, startupRecord, type RunConfig } from "./runConfigs";

export type SourceMode = "explorer" | "workspace" | "ssh";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export interface RunConfigState {
  sourceMode: SourceMode;
  configs: RunConfig[];
  loading: boolean;
  error: string | null;
  runningId: string | null;
  searchPath: string | null;
  sshConnections: SavedConnection[];
  selectedSSHId: number | null;
  selectedSSHPath: string;
  favorites: Set<string>;
  startupCmds: Set<string>;
  startupRecords: RunConfig[];

  setSourceMode(mode: SourceMode): void;
  detect(path: string): Promise<void>;
  setConfigs(configs: RunConfig[]): void;
  setLoading(loading: boolean): void;
  setError(error: string | null): void;
  markRunning(id: string | null): void;
  setSshConnections(list: SavedConnection[]): void;
  selectSsh(id: number | null, path?: string): void;
  setSshPath(path: string): void;
  clearError(): void;
  toggleFavorite(id: string): void;
  loadFavorites(): Promise<void>;
  toggleStartup(id: string, pool: RunConfig[]): void;
  loadStartup(): Promise<void>;
}

export const useRunConfigStore = create<RunConfigState>()((set, get) => ({
  sourceMode: "explorer",
  configs: [],
  loading: false,
  error: null,
  runningId: null,
  searchPath: null,
  sshConnections: [],
  selectedSSHId: null,
  selectedSSHPath: "/",
  favorites: new Set(),
  startupCmds: new Set(),
  startupRecords: [],

  setSourceMode(mode) {
    set({ sourceMode: mode, configs: [], error: null });
  },
  async detect(path) {
    set({ loading: true, searchPath: path, error: null });
    try {
      const list = await invoke<Record<string, unknown>[]>("detect_run_configs", { path });
      if (get().searchPath === path) set({ configs: (Array.isArray(list) ? list : []).map(normalizeConfig) });
    } catch (err) {
      if (get().searchPath === path) set({ configs: [], error: errorText(err) });
    } finally {
      if (get().searchPath === path) set({ loading: false });
    }
  },
  setConfigs(configs) {
    set({ configs });
  },
  setLoading(loading) {
    set({ loading });
  },
  setError(error) {
    set({ error });
  },
  markRunning(id) {
    set({ runningId: id });
  },
  setSshConnections(list) {
    set({ sshConnections: list });
  },
  selectSsh(id, path) {
    set({ selectedSSHId: id, selectedSSHPath: path ?? "/" });
  },
  setSshPath(path) {
    set({ selectedSSHPath: path });
  },
  clearError() {
    set({ error: null });
  },
  toggleFavorite(id) {
    const next = new Set(get().favorites);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    set({ favorites: next });
    saveSetting("runDebugFavorites", [...next]);
  },
  async loadFavorites() {
    const ids = await loadSetting<string[]>(
      "runDebugFavorites",
      (t) => {
        const v = JSON.parse(t) as unknown;
        return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined;
      },
      [],
    );
    set({ favorites: new Set(ids) });
  },
  toggleStartup(id, pool) {
    const next = new Set(get().startupCmds);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    // An entry saved from another folder keeps its record though it is not listed now.
    const record = startupRecord([...next], [...pool, ...get().startupRecords]);
    set({ startupCmds: next, startupRecords: record.configs });
    saveSetting("runDebugStartupCmds", record);
  },
  async loadStartup() {
    const text = await loadSetting<string>("runDebugStartupCmds", (t) => t, "");
    let records: RunConfig[] = [];
    try {
      const v = JSON.parse(text) as { configs?: unknown };
      if (v && !Array.isArray(v) && Array.isArray(v.configs))
        records = v.configs
          .filter((x) => x && typeof x === "object")
          .map((x) => normalizeConfig(x as Record<string, unknown>));
    } catch {
      // nothing stored
    }
    set({ startupCmds: new Set(parseStartupCmds(text)), startupRecords: records });
  },
}));
