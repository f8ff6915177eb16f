// The agent chat: the active conversation's transcript and the composer. Made once with the
// agent shell and only hidden, so its turns and timers go on in the background.
import { useEffect, useReducer } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../../frame/uiStore";
import { changedFilesOfMessages } from "../render";
import { chatController } from "./chatController";
import { ChatMessages } from "./ChatMessages";
import { useChatSessions } from "./chatSessionStore";
import { startChat } from "./chatSync";
import { Composer } from "../composer/Composer";
import { Suggestions } from "../composer/Suggestions";
import { attachHistory } from "../history";
import { useHistoryStore } from "../history/historyStore";
import { ChildBar, ChildrenDisplays, HistoryLoadingLine, LocalSessionsPanel } from "../history/HistoryViews";
import { AgyNotices } from "../history/AgyNotices";
import { sessionHistory } from "../history";
import { attachComposer, useDragOver } from "../attachments";
// The control panel's conversations.
import { ConnectHint, openPanelSettings, PanelChatView } from "../panel/PanelChatView";
import { panelChat } from "../panel/panelChat";
import { useChatSelection } from "./selection";
import "./chat.css";
import "../history/history.css";

const EMPTY: never[] = [];
const LIVE_TICK_MS = 1_000;

let started: (() => void) | null = null;

function DropOverlay() {
  const { t } = useTranslation();
  return (
    <div className="vk-chat-drop" role="status" data-testid="drop-overlay">
      {t("agentic:dropFilesHint")}
    </div>
  );
}

export function ChatView({ hidden = false }: { hidden?: boolean }) {
  const activeKey = useChatSessions((s) => s.activeKey);
  const messages = useChatSessions((s) => (activeKey ? (s.sessions[activeKey]?.messages ?? EMPTY) : EMPTY));
  const running = useChatSessions((s) => (activeKey ? s.sessions[activeKey]?.running === true : false));
  const agent = useChatSessions((s) => (activeKey ? (s.sessions[activeKey]?.agent ?? null) : null));
  const anyRunning = useChatSessions((s) => Object.values(s.sessions).some((x) => x.running));
  const [, tick] = useReducer((n: number) => n + 1, 0);
  // A control-panel repository shows the panel's conversation instead.
  const repoKey = useChatSelection((s) => s.repoKey);
  // An empty chat's welcome names the agent the next prompt goes to.
  const chosenAgent = useChatSelection((s) => s.agent);
  const panelConnected = panelChat.store((s) => s.connected);
  const panelGenerating = panelChat.store((s) => s.generating);
  const panelRepo = repoKey?.startsWith("pdl:") ? repoKey.slice(4) : null;
  const hasMore = useHistoryStore((s) => (activeKey ? s.pages[activeKey]?.hasMore === true : false));
  const childOpen = useHistoryStore((s) => s.openChild !== null);
  const dragging = useDragOver((s) => s.over);

  useEffect(() => {
    // One start for the page: a second mount (strict mode, a remount of the shell) reuses it.
    // The renderer reads a turn's changed files from its tool messages.
    chatController.findChangedFiles = changedFilesOfMessages;
    if (!started) {
      attachHistory(chatController);
      attachComposer(chatController);
    }
    started ??= startChat(chatController);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || useUiStore.getState().viewMode !== "agentic") return;
      const key = chatController.sessions.getState().activeKey;
      if (key && chatController.sessions.getState().isRunning(key)) void chatController.stop();
      else if (panelChat.state.generating && useChatSelection.getState().repoKey?.startsWith("pdl:"))
        void chatController.stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Live durations move while a turn runs.
  useEffect(() => {
    if (!anyRunning) return;
    const id = setInterval(tick, LIVE_TICK_MS);
    return () => clearInterval(id);
  }, [anyRunning]);

  return (
    <div className="vk-chat" hidden={hidden} data-testid="chat-view">
      <AgyNotices />
      <LocalSessionsPanel />
      <ChildBar />
      <HistoryLoadingLine />
      {panelRepo !== null ? (
        <PanelChatView repoPath={panelRepo} />
      ) : (
        <>
          {repoKey === null && !panelConnected && <ConnectHint onOpenSettings={openPanelSettings} />}
          <ChatMessages
            messages={messages}
            conversationKey={activeKey ?? undefined}
            agent={agent ?? chosenAgent}
            running={running}
            hasMoreHistory={hasMore}
            onLoadOlder={activeKey ? () => void sessionHistory?.loadOlder(activeKey) : undefined}
            suggestions={<Suggestions />}
          />
        </>
      )}
      <ChildrenDisplays />
      {childOpen ? null : <Composer running={panelRepo !== null ? panelGenerating : running} />}
      {dragging ? <DropOverlay /> : null}
    </div>
  );
}
