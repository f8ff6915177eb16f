// The bar of terminal tabs: titles, renaming, reordering by dragging, the context menu and the
// "+" button.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { agentInfo, isAgentKey } from "../services/agentCatalog";
import type { TerminalTab } from "../services/tabStore";
import { paneCountBadge } from "./paneTree";
import { refocusIfLost } from "../services/terminalHosts";

export interface TabBarProps {
  tabs: TerminalTab[];
  activeTabId: string | null;
  paneCounts: Record<string, number>;
  onActivate(id: string): void;
  onClose(ids: string[]): void;
  onRename(id: string, title: string | undefined): void;
  onReorder(from: number, to: number): void;
  onNewPane(id: string): void;
  onPlus(): void;
  // Phones and tablets: back to the SSH sessions.
  onBack?: () => void;
}

function TabIcon({ tab }: { tab: TerminalTab }) {
  const first = tab.command?.trim().split(/\s+/)[0];
  const agent = tab.type === "agent" || isAgentKey(first) ? agentInfo(first) : undefined;
  if (agent) {
    return (
      <span className="vk-tab-icon vk-tab-agent" style={{ background: agent.color }} aria-hidden>
        {agent.name.charAt(0)}
      </span>
    );
  }
  return (
    <span className="vk-glyph vk-tab-icon" aria-hidden>
      {">_"}
    </span>
  );
}

interface Menu {
  tabId: string;
  x: number;
  y: number;
}

export function TabBar(p: TabBarProps) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [menu, setMenu] = useState<Menu | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const dragFrom = useRef<number | null>(null);
  const editDone = useRef(false);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [menu]);

  // The menu stays 10 px inside the window.
  useEffect(() => {
    const el = menuRef.current;
    if (!menu || !el) return;
    const r = el.getBoundingClientRect();
    const x = Math.max(10, Math.min(menu.x, window.innerWidth - r.width - 10));
    const y = Math.max(10, Math.min(menu.y, window.innerHeight - r.height - 10));
    if (x !== menu.x || y !== menu.y) setMenu({ ...menu, x, y });
  }, [menu]);

  const startRename = (tab: TerminalTab) => {
    editDone.current = false;
    setText(tab.customTitle ?? tab.title);
    setEditing(tab.id);
  };
  const saveRename = (id: string) => {
    if (editDone.current) return;
    editDone.current = true;
    setEditing(null);
    p.onRename(id, text.trim() === "" ? undefined : text.trim());
  };

  const menuTab = menu ? p.tabs.findIndex((x) => x.id === menu.tabId) : -1;
  const act = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };

  return (
    <div className="vk-tabbar" role="tablist">
      {p.onBack && (
        <button type="button" className="vk-tab-back" aria-label={t("terminal:back", "Back")} onClick={p.onBack}>
          ‹
        </button>
      )}
      {p.tabs.map((tab, index) => {
        const panes = p.paneCounts[tab.id] ?? 1;
        const badge = paneCountBadge(tab.customTitle ?? tab.title, panes);
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.id === p.activeTabId}
            className={`vk-tab${tab.id === p.activeTabId ? " vk-tab-active" : ""}`}
            data-tab-id={tab.id}
            draggable={editing !== tab.id}
            onClick={() => p.onActivate(tab.id)}
            onDoubleClick={() => startRename(tab)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
            }}
            onDragStart={(e) => {
              if (e.button !== 0) return;
              dragFrom.current = index;
              e.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(e) => dragFrom.current !== null && e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (dragFrom.current !== null) p.onReorder(dragFrom.current, index);
              dragFrom.current = null;
            }}
            onDragEnd={() => (dragFrom.current = null)}
          >
            <TabIcon tab={tab} />
            {editing === tab.id ? (
              <input
                className="vk-tab-edit"
                autoFocus
                aria-label={t("terminal:renameTab", "Rename Tab")}
                value={text}
                onChange={(e) => setText(e.target.value)}
                onBlur={() => saveRename(tab.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") saveRename(tab.id);
                  if (e.key === "Escape") {
                    editDone.current = true;
                    setEditing(null);
                    refocusIfLost();
                  }
                }}
              />
            ) : (
              <span className="vk-tab-title" dir="auto">
                {tab.customTitle ?? tab.title}
              </span>
            )}
            {tab.titleFlash && <span className="vk-tab-flash">{tab.titleFlash}</span>}
            {badge && <span className="vk-tab-panes">{badge}</span>}
            <button
              type="button"
              className="vk-tab-close"
              aria-label={t("terminal:close", "Close")}
              onClick={(e) => {
                e.stopPropagation();
                p.onClose([tab.id]);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
      <button
        type="button"
        className="vk-tab-plus"
        title={t("terminal:newTerminal", "New Terminal")}
        aria-label={t("terminal:newTerminal", "New Terminal")}
        onClick={p.onPlus}
      >
        +
      </button>
      {menu && menuTab >= 0 && (
        <div ref={menuRef} className="vk-tab-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          <button type="button" role="menuitem" onClick={act(() => startRename(p.tabs[menuTab]))}>
            {t("terminal:renameTab", "Rename Tab")}
          </button>
          <button type="button" role="menuitem" onClick={act(() => p.onClose([menu.tabId]))}>
            {t("terminal:close", "Close")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => p.onClose(p.tabs.filter((x) => x.id !== menu.tabId).map((x) => x.id)))}
          >
            {t("terminal:closeOthers", "Close Others")}
          </button>
          <button
            type="button"
            role="menuitem"
            disabled={menuTab === p.tabs.length - 1}
            onClick={act(() => p.onClose(p.tabs.slice(menuTab + 1).map((x) => x.id)))}
          >
            {t("terminal:closeToTheRight", "Close to the Right")}
          </button>
          <button type="button" role="menuitem" onClick={act(() => p.onClose(p.tabs.map((x) => x.id)))}>
            {t("terminal:closeAll", "Close All")}
          </button>
          <button type="button" role="menuitem" onClick={act(() => p.onNewPane(menu.tabId))}>
            {t("terminal:newPane", "New Pane")}
          </button>
        </div>
      )}
    </div>
  );
}
