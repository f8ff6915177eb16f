// The control panel as the layout sees it: whether it is configured (asked once per page when
// the activity bar appears, and again when its settings change), and the workspace menu's
// control-panel sources.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { panDrelRequest, readPanDrelConnection } from "../panel/panDrel";

export interface PanelRepo {
  name: string;
  path: string;
}

interface ControlPanelState {
  configured: boolean;
  repos: PanelRepo[];
  terminalsOn: boolean;
  refresh(): Promise<void>;
  refreshSources(): Promise<void>;
}

interface PanelAnswer {
  returnObject?: unknown;
  data?: unknown;
}

const listOf = (a: PanelAnswer | null | undefined): unknown[] =>
  Array.isArray(a?.returnObject) ? a.returnObject : Array.isArray(a?.data) ? a.data : [];

function panelRepo(raw: unknown): PanelRepo | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as { name?: unknown; path?: unknown };
  if (typeof r.path !== "string" || r.path === "") return null;
  return { name: typeof r.name === "string" ? r.name : "", path: r.path };
}

function settingsOf(a: PanelAnswer | null | undefined): Record<string, unknown> {
  const v = a?.returnObject ?? a?.data;
  return typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
}

export const useControlPanel = create<ControlPanelState>()((set) => ({
  configured: false,
  repos: [],
  terminalsOn: true,
  async refresh() {
    try {
      const state = await invoke<{ configured?: boolean } | null>("pandrel_api_key_state", {});
      set({ configured: state?.configured === true });
    } catch {
      set({ configured: false });
    }
  },
  // Asked only with both an address and a key; a failure, or an empty list, keeps what was known.
  async refreshSources() {
    let conn;
    try {
      conn = await readPanDrelConnection();
    } catch {
      return;
    }
    if (!conn.url || !conn.apiKey) return;
    await Promise.all([
      panDrelRequest<PanelAnswer>(conn.url, conn.apiKey, "/api/v2/AICodingChat/GetAvailableRepositories").then(
        (a) => {
          const repos = listOf(a)
            .map(panelRepo)
            .filter((r): r is PanelRepo => r !== null);
          if (repos.length > 0) set({ repos });
        },
        () => undefined,
      ),
      panDrelRequest<PanelAnswer>(conn.url, conn.apiKey, "/api/v2.0/AiCli/GetSettings").then(
        (a) => set({ terminalsOn: settingsOf(a).signalRTerminalEnabled !== false }),
        () => undefined,
      ),
    ]);
  },
}));
