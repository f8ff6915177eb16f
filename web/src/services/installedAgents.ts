// Which agent CLIs this machine has, asked of the core once a page (`cli_capabilities`, which looks
// each up on the user's PATH): the launchers mark the rest "not installed" rather than offering a
// program that is not there. Unknown (undefined) until the answer comes: nothing is marked then.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { AGENT_CATALOG } from "./agentCatalog";

interface InstalledAgentsState {
  installed: Readonly<Record<string, boolean>>;
  load(): Promise<void>;
}

let loading: Promise<void> | null = null;

export const useInstalledAgents = create<InstalledAgentsState>()((set) => ({
  installed: {},
  load() {
    loading ??= Promise.all(
      AGENT_CATALOG.map((a) =>
        invoke<{ installed?: boolean }>("cli_capabilities", { agent: a.key }).then(
          (c) => [a.key, c?.installed === true] as const,
          () => null,
        ),
      ),
    ).then((pairs) => {
      const installed: Record<string, boolean> = {};
      for (const p of pairs) if (p) installed[p[0]] = p[1];
      set({ installed });
    });
    return loading;
  },
}));

// Whether a launcher of `agent` is marked "not installed": only once the core said so.
export function notInstalled(installed: Readonly<Record<string, boolean>>, agent: string): boolean {
  return installed[agent] === false;
}

export function resetInstalledAgentsForTests(): void {
  loading = null;
  useInstalledAgents.setState({ installed: {} });
}
