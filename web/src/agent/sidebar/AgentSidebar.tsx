// The agent mode's left sidebar: brand, navigation, the grouped session list and the footer. It
// holds no sessions of its own; the shell hands them in and takes the user's choices back.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commandKeyLabel } from "../../frame/keyLabel";
import { Modal } from "../../ui/Modal";
import { useControlPanelConfigured } from "../../services/controlPanelConfigured";
import { AgentIcon } from "../shell/AgentIcon";
import { type AgentContentView, type AgentDialog, useAgentLayoutStore } from "../shell/agentLayoutStore";
import { requestFocus, useFocusRequest } from "../shell/focusRequest";
import { isSearchKey } from "../shell/shellLayout";
import {
  canRenameAndDelete,
  drawnRows,
  GROUP_LABEL_KEYS,
  groupSessions,
  hasRowMenu,
  relativeAge,
  rovingTarget,
  shownTitle,
  type SidebarSession,
  subagentName,
  tabbableRow,
} from "./sessions";
import { useRepoContext } from "./repoContext";
import { useSidebarPrefs } from "./sidebarPrefs";
import "./sidebar.css";

export interface AgentSidebarProps {
  sessions: readonly SidebarSession[];
  activeSessionId: string | null;
  onSelectSession(id: string, agent?: string): void;
  onRenameSession(id: string, title: string): void;
  onDeleteSession(id: string): void;
  onNewTask(): void;
  // After any navigation: the shell closes its drawer.
  onNavigate?(): void;
  showSubagentToggle?: boolean;
  loading?: boolean;
  id?: string;
  width?: number;
  className?: string;
  // Cmd/Ctrl+P belongs to the sidebar only while the agent mode is shown.
  shortcutsActive?: boolean;
}

const CONTENT_LINKS: { view: AgentContentView; key: string }[] = [
  { view: "projects", key: "agentic:projects" },
  { view: "review", key: "agentic:review" },
  { view: "git-changes", key: "agentic:gitChanges" },
  { view: "ci", key: "agentic:ciCd" },
  { view: "simulator", key: "agentic:simulator" },
];

export function AgentSidebar(props: AgentSidebarProps) {
  const {
    sessions,
    activeSessionId,
    onNavigate,
    showSubagentToggle = true,
    loading = false,
    shortcutsActive = true,
  } = props;
  const { t } = useTranslation();
  const prefs = useSidebarPrefs();
  const contentView = useAgentLayoutStore((s) => s.contentView);
  const configured = useControlPanelConfigured();
  const context = useRepoContext((s) => s.context);
  const [search, setSearch] = useState("");
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const root = useRef<HTMLElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const now = Date.now();

  useEffect(() => {
    void useSidebarPrefs.getState().load();
  }, []);

  const { groups, hiddenSubagentCount } = useMemo(
    () =>
      groupSessions({
        sessions,
        activeId: activeSessionId,
        search,
        hideSubagents: prefs.hideSubagents,
        pinned: prefs.pinned,
        hidden: prefs.hidden,
        now,
      }),
    // `now` moves every render; the grouping follows the inputs that matter.
    [sessions, activeSessionId, search, prefs.hideSubagents, prefs.pinned, prefs.hidden],
  );
  const rows = drawnRows(groups, prefs.collapsed);
  const rowIds = rows.map((r) => r.id);
  const tabbable = tabbableRow(rowIds, focusedId, activeSessionId);

  useEffect(() => {
    if (!shortcutsActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchKey(e) || !searchField.current) return;
      e.preventDefault();
      searchField.current.focus();
      searchField.current.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcutsActive]);

  // Shown again by the user's toggle: the keyboard comes into the list.
  const wantFocus = useFocusRequest((s) => s.target === "sidebar");
  useEffect(() => {
    if (!wantFocus || !root.current) return;
    const el =
      root.current.querySelector<HTMLElement>('[data-session-id][tabindex="0"]') ??
      root.current.querySelector<HTMLElement>("[data-new-task]");
    if (!el) return;
    el.focus();
    useFocusRequest.setState({ target: null });
  });

  // Ids come from outside: compared as values, never put into a selector.
  const rowElement = (id: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>("[data-session-id]") ?? [])].find(
      (el) => el.dataset.sessionId === id,
    ) ?? null;
  const focusRow = (id: string) => {
    setFocusedId(id);
    rowElement(id)?.focus();
  };

  const select = (s: SidebarSession) => {
    props.onSelectSession(s.id, s.agent);
    onNavigate?.();
  };
  const navigateTo = (view: AgentContentView) => {
    useAgentLayoutStore.getState().setContentView(view);
    onNavigate?.();
  };
  const openDialog = (name: AgentDialog) => {
    useAgentLayoutStore.getState().openDialog(name);
    onNavigate?.();
  };
  const hideSidebar = () => {
    useAgentLayoutStore.getState().setSidebarVisible(false);
    requestFocus("header");
  };

  const onRowKey = (e: React.KeyboardEvent, s: SidebarSession) => {
    if (renaming === s.id) return;
    if ((e.shiftKey && e.key === "F10") || e.key === "ContextMenu") {
      e.preventDefault();
      if (hasRowMenu(s.id)) setMenuFor(s.id);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      select(s);
      return;
    }
    const next = rovingTarget(rowIds, s.id, e.key);
    if (next !== null) {
      e.preventDefault();
      focusRow(next);
    }
  };

  // A pin or a hide moves the row to another group, where it is drawn anew: the keyboard
  // follows it once it is there.
  const refocus = useRef<string | null>(null);
  useEffect(() => {
    if (refocus.current === null) return;
    const el = rowElement(refocus.current);
    refocus.current = null;
    el?.focus();
  });
  const closeMenu = (id: string) => {
    setMenuFor(null);
    rowElement(id)?.focus();
  };

  const cancelDelete = () => {
    const id = deleting;
    // The row is still behind the dialog: it takes the keyboard before the dialog goes.
    if (id) rowElement(id)?.focus();
    setDeleting(null);
  };
  const confirmDelete = () => {
    const id = deleting;
    setDeleting(null);
    if (!id) return;
    // The row goes: the keyboard moves to the one after it (else before it), not to the page.
    const at = rowIds.indexOf(id);
    const neighbour = rowIds[at + 1] ?? rowIds[at - 1] ?? null;
    if (neighbour !== null) {
      setFocusedId(neighbour);
      refocus.current = neighbour;
    }
    props.onDeleteSession(id);
  };

  // Enter commits and the field then goes, which blurs it: one commit only.
  const renameOpen = useRef(false);
  useEffect(() => {
    renameOpen.current = renaming !== null;
  }, [renaming]);
  const commitRename = (s: SidebarSession, value: string) => {
    if (!renameOpen.current) return;
    renameOpen.current = false;
    setRenaming(null);
    const title = value.trim();
    if (title !== "" && title !== s.title) props.onRenameSession(s.id, title);
  };

  const ageText = (s: SidebarSession) => {
    const age = relativeAge(s.updatedAt, now);
    if (!age) return "";
    if (age.unit === "now") return t("agentic:ageNow");
    return t(age.unit === "m" ? "agentic:ageMinutes" : age.unit === "h" ? "agentic:ageHours" : "agentic:ageDays", {
      n: age.n,
    });
  };

  const hostTip = context?.repoPath
    ? t("agentic:hostScopeTipPath", { path: context.repoPath })
    : t("agentic:hostScopeTip");
  const newTaskCurrent = contentView === "chat" && !activeSessionId;
  const hiddenIds = new Set(prefs.hidden);

  return (
    <aside
      ref={root}
      id={props.id}
      className={`vk-agent-sidebar${props.className ? ` ${props.className}` : ""}`}
      style={props.width ? { width: props.width } : undefined}
      data-testid="agent-sidebar"
    >
      <div className="vk-agent-brand">
        <img src="/favicon.svg" width={20} height={20} alt="" aria-hidden="true" />
        <span className="vk-agent-brand-name">Tarnix</span>
        <span className="vk-agent-beta">{t("agentic:beta")}</span>
        <span className="vk-header-fill" />
        <button
          type="button"
          className="vk-icon-button"
          title={t("agentic:hideSidebar")}
          aria-label={t("agentic:hideSidebar")}
          onClick={hideSidebar}
        >
          ⇤
        </button>
      </div>

      <nav className="vk-agent-nav" aria-label={t("agentic:agenticActions")}>
        <button
          type="button"
          className={newTaskCurrent ? "vk-agent-nav-item current" : "vk-agent-nav-item"}
          aria-current={newTaskCurrent ? "page" : undefined}
          title={t("agentic:newTaskHint")}
          data-new-task
          onClick={() => {
            props.onNewTask();
            onNavigate?.();
          }}
        >
          <span>{t("agentic:newTask")}</span>
          <kbd className="vk-agent-key-hint">{commandKeyLabel("n")}</kbd>
        </button>
        {CONTENT_LINKS.map((l) => (
          <button
            type="button"
            key={l.view}
            className="vk-agent-nav-item"
            data-view={l.view}
            onClick={() => navigateTo(l.view)}
          >
            {t(l.key)}
          </button>
        ))}
        <button
          type="button"
          className="vk-agent-nav-item"
          aria-expanded={prefs.moreOpen}
          onClick={() => prefs.setMoreOpen(!prefs.moreOpen)}
        >
          {t("agentic:more")}
        </button>
        {prefs.moreOpen && (
          <div className="vk-agent-nav-more">
            <button
              type="button"
              className="vk-agent-nav-item"
              data-view="marketplace"
              onClick={() => navigateTo("marketplace")}
            >
              {t("agentic:marketplace")}
            </button>
            <button type="button" className="vk-agent-nav-item" data-dialog="mcp" onClick={() => openDialog("mcp")}>
              {t("agentic:mcp")}
            </button>
            {configured && (
              <>
                <button
                  type="button"
                  className="vk-agent-nav-item"
                  data-dialog="scheduled-tasks"
                  onClick={() => openDialog("scheduled-tasks")}
                >
                  {t("agentic:scheduledTasks")}
                </button>
                <button
                  type="button"
                  className="vk-agent-nav-item"
                  data-dialog="remote-access"
                  onClick={() => openDialog("remote-access")}
                >
                  {t("agentic:remoteAccess")}
                </button>
              </>
            )}
            <button
              type="button"
              className="vk-agent-nav-item"
              data-dialog="workspaces"
              onClick={() => openDialog("workspaces")}
            >
              {t("agentic:workspaces")}
            </button>
          </div>
        )}
      </nav>

      <div className="vk-agent-search">
        <input
          ref={searchField}
          type="search"
          data-session-search
          value={search}
          placeholder={t("agentic:searchPlaceholder")}
          title={t("agentic:searchSessionsHint", { shortcut: commandKeyLabel("p") })}
          aria-label={t("agentic:searchPlaceholder")}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      {prefs.loaded && showSubagentToggle && (
        <button
          type="button"
          className="vk-agent-subagent-switch"
          aria-pressed={prefs.hideSubagents}
          title={t("agentic:hideSubagentsTip")}
          onClick={() => prefs.setHideSubagents(!prefs.hideSubagents)}
        >
          {prefs.hideSubagents
            ? t("agentic:subagentsHiddenToggle", { n: hiddenSubagentCount })
            : t("agentic:showingSubagents")}
        </button>
      )}

      <div className="vk-agent-sessions">
        {loading && <div className="vk-agent-list-state">{t("agentic:loadingSessions")}</div>}
        {!loading && sessions.length === 0 && <div className="vk-agent-list-state">{t("agentic:noSessions")}</div>}
        {groups.map((g) => {
          const open = !prefs.collapsed[g.key] || g.forcedOpen;
          return (
            <section key={g.key} className="vk-agent-group" data-group={g.key}>
              <button
                type="button"
                className="vk-agent-group-head"
                aria-expanded={open}
                onClick={() => prefs.toggleGroup(g.key)}
              >
                <span>{t(GROUP_LABEL_KEYS[g.key])}</span>
                <span className="vk-agent-group-count">{g.sessions.length}</span>
              </button>
              {open && (
                <ul className="vk-agent-rows">
                  {g.sessions.map((s) => {
                    const title = shownTitle(s.title) || t("agentic:untitled");
                    const tag = subagentName(s.title);
                    const renamable = canRenameAndDelete(s.id);
                    const hover = renamable ? `${s.title} — ${t("agentic:doubleClickRename")}` : s.title;
                    const pinned = prefs.pinned.includes(s.id);
                    const hidden = hiddenIds.has(s.id);
                    return (
                      <li key={s.id} className="vk-agent-row-item">
                        {renaming === s.id ? (
                          <input
                            className="vk-agent-rename"
                            defaultValue={s.title}
                            aria-label={t("agentic:renameSession")}
                            autoFocus
                            onKeyDown={(e) => {
                              if (e.key === "Enter") {
                                commitRename(s, e.currentTarget.value);
                                // The keyboard goes back to the renamed row, not to the page.
                                requestAnimationFrame(() => rowElement(s.id)?.focus());
                              } else if (e.key === "Escape") {
                                e.stopPropagation();
                                renameOpen.current = false;
                                setRenaming(null);
                                requestAnimationFrame(() => rowElement(s.id)?.focus());
                              }
                            }}
                            onBlur={(e) => commitRename(s, e.currentTarget.value)}
                          />
                        ) : (
                          <div
                            role="button"
                            className={s.id === activeSessionId ? "vk-agent-row active" : "vk-agent-row"}
                            aria-current={s.id === activeSessionId ? "true" : undefined}
                            tabIndex={s.id === tabbable ? 0 : -1}
                            title={hover}
                            data-session-id={s.id}
                            onFocus={() => setFocusedId(s.id)}
                            onClick={() => select(s)}
                            onDoubleClick={() => renamable && setRenaming(s.id)}
                            onKeyDown={(e) => onRowKey(e, s)}
                            onContextMenu={(e) => {
                              if (!hasRowMenu(s.id)) return;
                              e.preventDefault();
                              setMenuFor(s.id);
                            }}
                          >
                            {s.running ? (
                              <span className="vk-agent-spinner" role="img" aria-label={t("agentic:statusRunning")} />
                            ) : (
                              <span className="vk-agent-idle" role="img" aria-label={t("agentic:statusIdle")} />
                            )}
                            {tag ? <span className="vk-agent-tag">{tag}</span> : <AgentIcon agent={s.agent} />}
                            <span className="vk-agent-row-title">{title}</span>
                            <span className="vk-agent-row-time">{ageText(s)}</span>
                          </div>
                        )}
                        {hidden && (
                          <button
                            type="button"
                            tabIndex={-1}
                            className="vk-agent-row-action"
                            onClick={() => prefs.unhide(s.id)}
                          >
                            {t("agentic:unhide")}
                          </button>
                        )}
                        {hasRowMenu(s.id) && (
                          <button
                            type="button"
                            tabIndex={-1}
                            className="vk-agent-row-more"
                            aria-label={t("agentic:moreControls")}
                            title={t("agentic:moreControls")}
                            aria-haspopup="menu"
                            aria-expanded={menuFor === s.id}
                            onClick={() => setMenuFor(menuFor === s.id ? null : s.id)}
                          >
                            ⋯
                          </button>
                        )}
                        {menuFor === s.id && (
                          <RowMenu
                            onClose={() => closeMenu(s.id)}
                            items={[
                              ...(renamable
                                ? [{ key: "rename", label: t("agentic:renameSession"), run: () => setRenaming(s.id) }]
                                : []),
                              pinned
                                ? { key: "unpin", label: t("agentic:unpin"), run: () => prefs.unpin(s.id) }
                                : { key: "pin", label: t("agentic:pin"), run: () => prefs.pin(s.id) },
                              hidden
                                ? { key: "unhide", label: t("agentic:unhide"), run: () => prefs.unhide(s.id) }
                                : { key: "hide", label: t("agentic:hideFromList"), run: () => prefs.hide(s.id) },
                              ...(renamable
                                ? [{ key: "delete", label: t("agentic:deleteSession"), run: () => setDeleting(s.id) }]
                                : []),
                            ]}
                            onChosen={(item) => {
                              if (item.key !== "rename" && item.key !== "delete") refocus.current = s.id;
                              setMenuFor(null);
                              item.run();
                            }}
                          />
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>
          );
        })}
      </div>

      <footer className="vk-agent-footer">
        <button type="button" className="vk-agent-scope" title={hostTip} onClick={() => openDialog("settings")}>
          <span aria-hidden="true">{context?.repoMode === "ssh" ? "⇄" : "▣"}</span>
          <span className="vk-agent-scope-text">
            <span className="vk-agent-scope-name">{context?.repoName || t("agentic:localWorkspace")}</span>
            <span className="vk-agent-scope-kind">
              {context?.repoMode ? t("agentic:hostScopeMode", { mode: context.repoMode }) : t("agentic:hostScope")}
            </span>
          </span>
        </button>
        <button
          type="button"
          className="vk-icon-button"
          title={t("sidebar:settings")}
          aria-label={t("sidebar:settings")}
          onClick={() => openDialog("settings")}
        >
          ⚙
        </button>
      </footer>

      <Modal
        open={deleting !== null}
        title={t("agentic:confirmDeleteSession")}
        onClose={cancelDelete}
        testId="delete-session-dialog"
        actions={
          <>
            <button type="button" className="vk-button" onClick={cancelDelete}>
              {t("common:cancel")}
            </button>
            <button type="button" className="vk-button primary" onClick={confirmDelete}>
              {t("common:delete")}
            </button>
          </>
        }
      />
    </aside>
  );
}

interface MenuItem {
  key: string;
  label: string;
  run(): void;
}

function RowMenu({ items, onClose, onChosen }: { items: MenuItem[]; onClose(): void; onChosen(item: MenuItem): void }) {
  const list = useRef<HTMLUListElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    list.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
    const onDown = (e: MouseEvent) => {
      if (!list.current?.contains(e.target as Node)) close.current();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    const entries = [...(list.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = (at + (e.key === "ArrowDown" ? 1 : entries.length - 1)) % entries.length;
      entries[next]?.focus();
    } else if (e.key === "Tab") {
      onClose();
    }
  };
  return (
    <ul ref={list} className="vk-menu vk-agent-row-menu" role="menu" onKeyDown={onKey}>
      {items.map((item) => (
        <li
          key={item.key}
          role="menuitem"
          tabIndex={-1}
          data-item={item.key}
          onClick={() => onChosen(item)}
          onKeyDown={(e) => e.key === "Enter" && onChosen(item)}
        >
          {item.label}
        </li>
      ))}
    </ul>
  );
}
