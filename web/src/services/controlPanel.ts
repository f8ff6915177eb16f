// The control panel as the layout sees it: whether it is configured (asked when the activity
// bar or the bottom bar appears, and again whenever its settings change), and the workspace
// menu's control-panel sources.
import { useEffect, useState } from "react";
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { panDrelRequest, readPanDrelConnection } from "./panDrel";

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

// A newer question wins over one still being answered.
let refreshSerial = 0;

export const useControlPanel = create<ControlPanelState>()((set) => ({
  configured: false,
  repos: [],
  terminalsOn: true,
  async refresh() {
    const serial = ++refreshSerial;
    let configured = false;
    try {
      const state = await invoke<{ configured?: boolean } | null>("pandrel_api_key_state", {});
      configured = state?.configured === true;
    } catch {
      configured = false;
    }
    if (serial === refreshSerial) set({ configured });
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

// Asks now and again whenever the control panel's settings change (a connection made or
// removed in Settings), so the panels that need it come and go without a reload. Returns the
// unsubscribe.
export function followControlPanel(): () => void {
  const ask = () => void useControlPanel.getState().refresh();
  ask();
  window.addEventListener(WINDOW_EVENTS.pandrelSettingsChanged, ask);
  return () => window.removeEventListener(WINDOW_EVENTS.pandrelSettingsChanged, ask);
}

// How many times the control panel's settings changed since the view appeared. A view that
// reads the panel puts it among its effect's inputs, so a connection made or changed in Settings
// is read at once, without a reload.
export function usePanelSettingsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener(WINDOW_EVENTS.pandrelSettingsChanged, bump);
    return () => window.removeEventListener(WINDOW_EVENTS.pandrelSettingsChanged, bump);
  }, []);
  return version;
}
