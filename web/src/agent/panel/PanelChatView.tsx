// The chat's face for a control-panel repository: the panel conversation's transcript, the CLI
// output, the approval card and, when asked for, the panel's git changes.
import { useEffect, useState } from "react";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { useUiStore } from "../../frame/uiStore";
import { openSettings } from "../../services/navigation";
import { AGENT_CATALOG } from "../../services/agentCatalog";
import { chatController } from "../chat/chatController";
import { ChatMessages } from "../chat/ChatMessages";
import { useChatSelection } from "../chat/selection";
import { panelChat } from "./panelChat";
import { ApprovalCard, CliOutputBox, ConnectHint, GitBox } from "./PanelChatParts";
import "./panel.css";

export function PanelChatView({ repoPath }: { repoPath: string }) {
  const messages = panelChat.store((s) => s.messages);
  const active = panelChat.store((s) => s.active);
  const generating = panelChat.store((s) => s.generating);
  const connected = panelChat.store((s) => s.connected);
  const agent = useChatSelection((s) => s.agent);
  const commitVisibility = useChatSelection((s) => s.commitVisibility);
  const chatVisibility = useChatSelection((s) => s.chatVisibility);
  const [gitOpen, setGitOpen] = useState(false);

  useEffect(() => {
    const toggle = () => setGitOpen((o) => !o);
    window.addEventListener(WINDOW_EVENTS.agenticToggleGitChanges, toggle);
    return () => window.removeEventListener(WINDOW_EVENTS.agenticToggleGitChanges, toggle);
  }, []);

  const agents = AGENT_CATALOG.filter((a) => chatVisibility[a.key] !== false && commitVisibility[a.key] !== false).map(
    (a) => ({ key: a.key, name: a.name }),
  );
  const prompt = (text: string, commitAgent?: string) => {
    if (commitAgent && commitAgent !== useChatSelection.getState().agent)
      useChatSelection.getState().chooseAgent(commitAgent, false);
    void chatController.send({ text });
  };

  return (
    <>
      {!connected && <ConnectHint onOpenSettings={() => openPanelSettings()} />}
      <ChatMessages
        messages={messages}
        conversationKey={`pdl:${active?.id ?? ""}`}
        agent={agent}
        running={generating}
      />
      <div className="vk-panel-boxes">
        <CliOutputBox chat={panelChat} />
        <ApprovalCard chat={panelChat} />
        {gitOpen && connected && (
          <GitBox chat={panelChat} dir={repoPath} agents={agents} onClose={() => setGitOpen(false)} onPrompt={prompt} />
        )}
      </div>
    </>
  );
}

export function openPanelSettings(): void {
  useUiStore.getState().setSettingsTab("ai-agents");
  openSettings();
}

export { ConnectHint };
