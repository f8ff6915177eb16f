// The control panel's side of the chat's own actions: the prompt of a "pdl:" repository, and the
// agent-terminal action for a panel repository (a tab that asks the panel for the agent's CLI;
// the panel's terminal replaces it once it has started).
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { i18n } from "../../i18n";
import { agentInfo } from "../../services/agentCatalog";
import { useTabStore } from "../../services/tabStore";
import type { RepoTarget } from "../chat/chatTypes";
import { useChatSelection } from "../chat/selection";
import type { PanelPrompt } from "./panelChat";
import { panelAgentType } from "./panelStream";

export function panelPrompt(text: string, repo: RepoTarget | null): PanelPrompt {
  const sel = useChatSelection.getState();
  return {
    text,
    agent: sel.agent,
    agentName: agentInfo(sel.agent)?.name ?? sel.agent,
    providerId: sel.provider,
    modelId: sel.model,
    workingDirectory: repo?.mode === "pandrel" ? repo.path : "",
  };
}

// The tab a panel terminal is asked from.
export function panelTerminalTab(agent: string, path: string, providerId: string, modelId: string, now: number) {
  return {
    id: `signalr-cli-${now}`,
    title: `${agentInfo(agent)?.name ?? agent} (Pandrel)`,
    cwd: path || "~",
    type: "local" as const,
    command: `signalr-cli:${panelAgentType(agent)}`,
    ...(providerId ? { providerId } : {}),
    ...(modelId ? { modelId } : {}),
  };
}

export function openPanelTerminal(agent: string, path: string, providerId: string, modelId: string): void {
  const tab = panelTerminalTab(agent, path, providerId, modelId, Date.now());
  useTabStore.getState().addTab(tab);
  const ui = useUiStore.getState();
  ui.setActivePanel("terminal");
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  showToast(i18n.t("agentic:pandrelTerminalRequested"), "success");
}
