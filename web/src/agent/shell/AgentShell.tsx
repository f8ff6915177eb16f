// The frame of agent mode: the session sidebar (beside the main area, or over it as a drawer on
// narrow windows, phones and tablets), the main area with the chat or one content view, and the
// mode's dialogs. Created once and only hidden while the terminal mode is shown.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { ChatHeader } from "../composer/ChatHeader";
import { AgentSidebar } from "../sidebar/AgentSidebar";
import { listenRepoContext } from "../sidebar/repoContext";
import { AgentContent } from "./AgentContent";
import { AgentDialogHost } from "./AgentDialogHost";
import { useAgentLayoutStore } from "./agentLayoutStore";
import { requestFocus, useTakeFocus } from "./focusRequest";
import { listenSessionFeed, useSessionFeed } from "./sessionFeed";
import { clampSidebarWidth, isNewTaskKey, sidebarIsDrawer } from "./shellLayout";
import "./shell.css";

export const AGENT_SIDEBAR_ID = "agent-sidebar";

// The chat header's button that brings the sidebar back; it takes the keyboard when the sidebar
// was hidden from inside it.
export function SidebarToggle() {
  const { t } = useTranslation();
  const ref = useRef<HTMLButtonElement>(null);
  useTakeFocus("header", ref);
  return (
    <button
      ref={ref}
      type="button"
      className="vk-icon-button vk-agent-sidebar-toggle"
      title={t("agentic:showSidebar")}
      aria-label={t("agentic:showSidebar")}
      aria-controls={AGENT_SIDEBAR_ID}
      data-testid="agent-sidebar-toggle"
      onClick={() => requestFocus(useAgentLayoutStore.getState().toggleSidebar())}
    >
      ☰
    </button>
  );
}

export function AgentShell({ hidden, chat }: { hidden: boolean; chat: ReactNode }) {
  const { t } = useTranslation();
  const device = useDeviceInfo();
  const drawer = sidebarIsDrawer(device);
  const sidebarVisible = useAgentLayoutStore((s) => s.sidebarVisible);
  const contentView = useAgentLayoutStore((s) => s.contentView);
  const storedWidth = useUiStore((s) => s.agenticSidebarWidth);
  const feed = useSessionFeed();
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  const width = clampSidebarWidth(liveWidth ?? storedWidth, device.width);

  useEffect(() => {
    const stopFeed = listenSessionFeed();
    const stopContext = listenRepoContext();
    return () => {
      stopFeed();
      stopContext();
    };
  }, []);
  useEffect(() => {
    void useAgentLayoutStore.getState().hydrateSidebarVisible();
  }, []);

  const closeDrawer = useCallback(() => {
    useAgentLayoutStore.getState().setSidebarVisible(false);
    requestFocus("header");
  }, []);
  const afterNavigation = useCallback(() => {
    if (drawer) closeDrawer();
  }, [drawer, closeDrawer]);

  const newTask = useCallback(() => {
    useAgentLayoutStore.getState().setContentView("chat");
    dispatchWindowEvent(WINDOW_EVENTS.agenticClearConversation);
    afterNavigation();
  }, [afterNavigation]);

  useEffect(() => {
    const openMcp = () => useAgentLayoutStore.getState().openDialog("mcp");
    window.addEventListener(WINDOW_EVENTS.agenticNewTask, newTask);
    window.addEventListener(WINDOW_EVENTS.openDialogMcp, openMcp);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.agenticNewTask, newTask);
      window.removeEventListener(WINDOW_EVENTS.openDialogMcp, openMcp);
    };
  }, [newTask]);

  useEffect(() => {
    if (hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if (isNewTaskKey(e, e.target instanceof Element ? e.target : document.activeElement)) {
        e.preventDefault();
        newTask();
        return;
      }
      const layout = useAgentLayoutStore.getState();
      if (e.key === "Escape" && drawer && layout.sidebarVisible && layout.dialog === "none") closeDrawer();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hidden, drawer, newTask, closeDrawer]);

  const onResizeStart = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    const rtl = document.documentElement.dir === "rtl";
    const at = (ev: MouseEvent) =>
      clampSidebarWidth(startWidth + (ev.clientX - startX) * (rtl ? -1 : 1), window.innerWidth);
    const move = (ev: MouseEvent) => setLiveWidth(at(ev));
    const up = (ev: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      setLiveWidth(null);
      useUiStore.getState().setAgenticSidebarWidth(at(ev));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const select = (id: string, agent?: string) => {
    useAgentLayoutStore.getState().setContentView("chat");
    dispatchWindowEvent(WINDOW_EVENTS.agenticSelectSession, { id, agent });
  };
  const rename = (id: string, title: string) => {
    useSessionFeed.getState().renameEntry(id, title);
    dispatchWindowEvent(WINDOW_EVENTS.agenticRenameSession, { id, title });
  };
  const remove = (id: string) => {
    useSessionFeed.getState().removeEntry(id);
    dispatchWindowEvent(WINDOW_EVENTS.agenticDeleteSession, id);
  };

  return (
    <div className={drawer ? "vk-agent-shell drawer-mode" : "vk-agent-shell"} hidden={hidden} data-testid="agent-shell">
      {/* Gone at once when the drawer closes, so the next click reaches what it covered. */}
      {sidebarVisible && drawer && (
        <div className="vk-agent-backdrop" data-testid="agent-drawer-backdrop" onClick={closeDrawer} />
      )}
      {sidebarVisible && (
        <div className={drawer ? "vk-agent-sidebar-slot drawer" : "vk-agent-sidebar-slot"} style={{ width }}>
          <AgentSidebar
            id={AGENT_SIDEBAR_ID}
            sessions={feed.sessions}
            activeSessionId={feed.activeId}
            loading={feed.loading}
            onSelectSession={select}
            onRenameSession={rename}
            onDeleteSession={remove}
            onNewTask={newTask}
            onNavigate={afterNavigation}
            shortcutsActive={!hidden}
          />
          {!drawer && (
            <div
              className="vk-agent-resize"
              role="separator"
              aria-orientation="vertical"
              aria-label={t("agentic:resizeSidebar")}
              title={t("agentic:resizeSidebar")}
              data-testid="agent-sidebar-resize"
              onMouseDown={onResizeStart}
            />
          )}
        </div>
      )}
      <main className="vk-agent-main">
        <div className="vk-agent-chat-slot" hidden={contentView !== "chat"}>
          {/* -- the chat header (agent/composer) */}
          <ChatHeader sidebarButton={sidebarVisible ? null : <SidebarToggle />} />
          {/* -- end chat header */}
          {chat}
        </div>
        {contentView !== "chat" && <AgentContent view={contentView} />}
      </main>
      <AgentDialogHost />
    </div>
  );
}
