// The bottom bar of phones and tablets, hidden while a terminal session fills the screen.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { DeviceInfo } from "../frame/device";
import { useUiStore } from "../frame/uiStore";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { useTabStore } from "../services/tabStore";
import { followControlPanel, useControlPanel } from "../services/controlPanel";
import { showAgentChat, showTerminal } from "../services/navigation";

interface Item {
  id: string;
  labelKey: string;
  icon: string;
  run(): void;
}

function centre(view: string) {
  return () => {
    const ui = useUiStore.getState();
    if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
    ui.setActivePanel(view);
  };
}

export function bottomBarItems(tablet: boolean, controlPanel: boolean): Item[] {
  const terminal: Item = { id: "terminal", labelKey: "sidebar:terminal", icon: ">_", run: showTerminal };
  const ssh: Item = { id: "ssh", labelKey: "sidebar:ssh", icon: "⇄", run: centre("ssh") };
  const sessions: Item = {
    id: "ssh-sessions",
    labelKey: "sidebar:sshSessions",
    icon: "☰",
    run: centre("ssh-sessions"),
  };
  const settings: Item = { id: "settings", labelKey: "sidebar:settings", icon: "⚙", run: centre("settings") };
  const agentic: Item = { id: "agentic", labelKey: "agentic:agenticView", icon: "✦", run: showAgentChat };
  if (!tablet) return [terminal, ssh, sessions, settings, agentic];
  const items: Item[] = [
    terminal,
    ssh,
    sessions,
    { id: "ftp", labelKey: "sidebar:sftp", icon: "⇅", run: centre("ftp") },
    { id: "git", labelKey: "sidebar:git", icon: "⎇", run: centre("git") },
  ];
  if (controlPanel) items.push({ id: "cross-ai", labelKey: "sidebar:crossAi", icon: "✣", run: centre("cross-ai") });
  return [...items, settings, agentic];
}

export function BottomBar({ device }: { device: DeviceInfo }) {
  const { t } = useTranslation();
  const configured = useControlPanel((s) => s.configured);
  const viewMode = useUiStore((s) => s.viewMode);
  const active = useUiStore((s) => s.activePanel);
  const tabCount = useTabStore((s) => s.tabs.length);
  const [sshChat, setSshChat] = useState(false);
  useEffect(followControlPanel, []);
  useEffect(() => {
    const onChat = (e: Event) => setSshChat(Boolean((e as CustomEvent<unknown>).detail));
    window.addEventListener(WINDOW_EVENTS.sshChatActive, onChat);
    return () => window.removeEventListener(WINDOW_EVENTS.sshChatActive, onChat);
  }, []);
  const fullScreenSession =
    (viewMode === "terminal" && active === "terminal" && tabCount > 0) || (active === "ssh-sessions" && sshChat);
  if (fullScreenSession) return null;
  const current = viewMode === "agentic" ? "agentic" : active;
  return (
    <nav className={device.isTablet ? "vk-bottom-bar tablet" : "vk-bottom-bar phone"} data-testid="bottom-bar">
      {bottomBarItems(device.isTablet, configured).map((item) => (
        <button type="button" key={item.id} className={current === item.id ? "active" : ""} onClick={item.run}>
          <span aria-hidden="true" className="vk-glyph">
            {item.icon}
          </span>
          <span>{t(item.labelKey)}</span>
        </button>
      ))}
    </nav>
  );
}
