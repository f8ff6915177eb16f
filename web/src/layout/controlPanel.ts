// Whether the control panel is configured: asked once per page when the activity bar appears,
// and again when its settings change.
import { create } from "zustand";
import { invoke } from "../frame/bridge";

interface ControlPanelState {
  configured: boolean;
  refresh(): Promise<void>;
}

export const useControlPanel = create<ControlPanelState>()((set) => ({
  configured: false,
  async refresh() {
    try {
      const state = await invoke<{ configured?: boolean } | null>("pandrel_api_key_state", {});
      set({ configured: state?.configured === true });
    } catch {
      set({ configured: false });
    }
  },
}));
